/*
 * Applies a MeasureRule to a reply. Judge fills in a measurement if the rule has a name and an
 * identity check if it asks for one; Passed and Reason then combine the two parts.
 */
#include "measure/measure_judge.h"

#include <utility>

namespace measure {

// A part that is absent counts as passed, so a judgement with neither part passes.
bool Judgement::Passed() const {
    return (!measurement || measurement->passed) && (!check || check->passed);
}

std::string Judgement::Reason() const {
    std::string reason;
    auto add = [&reason](const std::optional<std::string>& part) {
        if (part) {
            reason += (reason.empty() ? "" : "; ") + *part;
        }
    };
    if (measurement) {
        add(measurement->reason);
    }
    if (check) {
        add(check->reason);
    }
    return reason;
}

// The finder is built from m_rule, not from the moved-from parameter, so m_rule must stay declared
// before m_finder.
MeasureJudge::MeasureJudge(MeasureRule rule) : m_rule(std::move(rule)), m_finder(m_rule.compiled) {}

Judgement MeasureJudge::Judge(std::string_view reply) const {
    Judgement judgement;
    if (!m_rule.name.empty()) {
        Measurement measurement{m_rule.name, std::nullopt, m_rule.low,  m_rule.high,
                                m_rule.unit, false,        std::nullopt};
        FoundNumber found = m_finder.Find(reply);
        measurement.value = found.value;
        if (!found.matched) {
            measurement.reason = m_rule.name + (m_rule.pattern ? ": PATTERN found nothing"
                                                               : ": no number in the reply");
        } else if (!found.value) {
            // Both limits are inclusive: with LOW 10, a value of 10 passes and 9 fails.
            measurement.reason = m_rule.name + ": \"" + found.text + "\" is not a number";
        } else if (m_rule.low && *found.value < *m_rule.low) {
            measurement.reason = m_rule.name + " " + NumberText(*found.value) + " below LOW " +
                                 NumberText(*m_rule.low);
        } else if (m_rule.high && *found.value > *m_rule.high) {
            measurement.reason = m_rule.name + " " + NumberText(*found.value) + " above HIGH " +
                                 NumberText(*m_rule.high);
        } else {
            measurement.passed = true;
        }
        judgement.measurement = std::move(measurement);
    }
    // Runs even after a failed measurement, so Reason can give both causes, joined by "; ".
    if (m_rule.check) {
        judgement.check = CheckIdentity(*m_rule.check, reply);
    }
    return judgement;
}

}  // namespace measure
