/*
 * Works out pass statistics in two ways that share the same helpers. StatsTally takes passes one
 * at a time through Add, then gives the step ids whose names the caller must look up, and Finish
 * turns the tally and those names into PassStats. Yield, TopFailures and MedianOfCounts work on
 * counts alone, so figures can also be made from sums without the passes.
 */
#include "results/common/pass_stats.h"

#include <algorithm>

namespace results {
namespace {

constexpr std::size_t kTopFailures = 10;

}  // namespace

std::optional<double> Yield(std::int64_t passed, std::int64_t failed) {
    if (passed + failed == 0) {
        return std::nullopt;
    }
    return static_cast<double>(passed) / static_cast<double>(passed + failed);
}

std::vector<CommandFailureCount> TopFailures(const std::map<StepName, std::int64_t>& fails,
                                             std::int64_t failed) {
    std::vector<CommandFailureCount> top;
    for (const auto& [name, count] : fails) {
        top.push_back({name.first, name.second, count,
                       static_cast<double>(count) / static_cast<double>(failed)});
    }
    // The map hands over names by section, then description; a stable sort keeps that order among
    // equal counts, which also decides who stays when the list is cut to ten.
    std::stable_sort(top.begin(), top.end(),
                     [](const CommandFailureCount& a, const CommandFailureCount& b) {
                         return a.count > b.count;
                     });
    if (top.size() > kTopFailures) {
        top.resize(kTopFailures);
    }
    return top;
}

std::optional<std::int64_t> MedianOfCounts(const std::map<std::int64_t, std::int64_t>& counts) {
    std::int64_t total = 0;
    for (const auto& [value, count] : counts) {
        total += count;
    }
    if (total == 0) {
        return std::nullopt;
    }
    // As StatsTally: the value at index total / 2 and, of an even number, the one before it.
    const std::int64_t upperIndex = total / 2;
    // Of {10: 2, 20: 2} the total is 4, so the indexes are 1 and 2; the first falls among the 10s,
    // the second among the 20s, and the median is 15.
    const std::int64_t lowerIndex = total % 2 == 0 ? upperIndex - 1 : upperIndex;
    std::optional<std::int64_t> lower;
    std::int64_t seen = 0;
    for (const auto& [value, count] : counts) {
        if (!lower && lowerIndex < seen + count) {
            lower = value;
        }
        if (upperIndex < seen + count) {
            // The lower value is set by now, since its index is never above the upper one. Adding
            // half the difference avoids the overflow that summing both values could bring.
            return *lower + (value - *lower) / 2;
        }
        seen += count;
    }
    return std::nullopt;
}

void StatsTally::Add(const PassFacts& pass) {
    ++m_stats.passes;
    switch (pass.verdict) {
        case Verdict::kPass:
            ++m_stats.passed;
            break;
        case Verdict::kFail:
            ++m_stats.failed;
            if (pass.failedStep) {
                ++m_failsByStep[*pass.failedStep];
            } else {
                std::string_view reason = pass.reason.value_or("");
                // The map's std::less<> allows a look-up by view; a string is built only for a
                // reason not met before.
                auto found = m_failsByReason.find(reason);
                if (found == m_failsByReason.end()) {
                    found = m_failsByReason.emplace(std::string(reason), 0).first;
                }
                ++found->second;
            }
            break;
        case Verdict::kNone:
            ++m_stats.none;
            break;
    }
    m_durations.push_back(pass.durationMs);
    // A pass without a card counts as a card of its own here, though not in the card figures
    // below; a card's later passes add nothing to any hour.
    if (!pass.card || pass.firstOfCard) {
        ++m_hourCards[m_calendar.HourStart(pass.startedAtMs)];
    }
    if (pass.card && pass.firstOfCard) {
        ++m_stats.cards;
        m_stats.cardsRetested += pass.cardRetested ? 1 : 0;
    }
    // May be another pass than the card's first: after NONE then PASS, the first counts the card
    // and the second its yield.
    if (pass.card && pass.firstJudgedOfCard) {
        ++m_judgedCards;
        m_passedFirstCards += pass.verdict == Verdict::kPass ? 1 : 0;
    }
}

std::vector<std::int64_t> StatsTally::FailedSteps() const {
    std::vector<std::int64_t> steps;
    for (const auto& [step, count] : m_failsByStep) {
        steps.push_back(step);
    }
    return steps;
}

// Partly reorders the collected durations but keeps their values, so the tally itself is
// unchanged.
PassStats StatsTally::Finish(const std::map<std::int64_t, StepName>& stepNames) {
    PassStats stats = m_stats;
    stats.passRate = Yield(stats.passed, stats.failed);

    if (m_judgedCards > 0) {
        stats.firstPassYield =
            static_cast<double>(m_passedFirstCards) / static_cast<double>(m_judgedCards);
    }

    // Steps of different plans that read the same are one failure.
    std::map<StepName, std::int64_t> fails;
    for (const auto& [step, count] : m_failsByStep) {
        auto name = stepNames.find(step);
        // A step without an entry in stepNames still counts, under an empty section and
        // description, so the shares keep their total.
        fails[name == stepNames.end() ? StepName() : name->second] += count;
    }
    for (const auto& [reason, count] : m_failsByReason) {
        fails[StepName("", reason)] += count;
    }
    stats.topFailures = TopFailures(fails, stats.failed);

    if (!m_durations.empty()) {
        std::size_t middle = m_durations.size() / 2;
        // Puts the upper middle in its place with nothing larger before it, without a full sort.
        // The lower middle is then the largest of the front part: {40, 10, 30, 20} gives 30 and
        // 20, so 25.
        std::nth_element(m_durations.begin(), m_durations.begin() + middle, m_durations.end());
        std::int64_t upper = m_durations[middle];
        std::int64_t median = upper;
        if (m_durations.size() % 2 == 0) {
            std::int64_t lower =
                *std::max_element(m_durations.begin(), m_durations.begin() + middle);
            median = lower + (upper - lower) / 2;
        }
        stats.medianDurationMs = median;
    }

    // Hours in order, so that of equal ones the earliest stays.
    for (const auto& [hour, cards] : m_hourCards) {
        if (cards > stats.busiestHourCards) {
            stats.busiestHourCards = cards;
            stats.busiestHourStartMs = hour;
        }
    }
    return stats;
}

}  // namespace results
