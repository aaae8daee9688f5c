#include "measure/measure_judge.h"

#include <utility>

namespace measure {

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

MeasureJudge::MeasureJudge(MeasureSpec spec) : m_spec(std::move(spec)), m_finder(m_spec.compiled) {}

Judgement MeasureJudge::Judge(std::string_view reply) const {
    Judgement judgement;
    if (!m_spec.name.empty()) {
        Measurement measurement{m_spec.name, std::nullopt, m_spec.low,  m_spec.high,
                                m_spec.unit, false,        std::nullopt};
        FoundNumber found = m_finder.Find(reply);
        measurement.value = found.value;
        if (!found.matched) {
            measurement.reason = m_spec.name + (m_spec.pattern ? ": PATTERN found nothing"
                                                               : ": no number in the reply");
        } else if (!found.value) {
            measurement.reason = m_spec.name + ": \"" + found.text + "\" is not a number";
        } else if (m_spec.low && *found.value < *m_spec.low) {
            measurement.reason = m_spec.name + " " + NumberText(*found.value) + " below LOW " +
                                 NumberText(*m_spec.low);
        } else if (m_spec.high && *found.value > *m_spec.high) {
            measurement.reason = m_spec.name + " " + NumberText(*found.value) + " above HIGH " +
                                 NumberText(*m_spec.high);
        } else {
            measurement.passed = true;
        }
        judgement.measurement = std::move(measurement);
    }
    if (m_spec.check) {
        judgement.check = CheckIdentity(*m_spec.check, reply);
    }
    return judgement;
}

}  // namespace measure
