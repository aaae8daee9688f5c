#include "results/common/pass_stats.h"

#include <algorithm>
#include <tuple>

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
    const std::int64_t lowerIndex = total % 2 == 0 ? upperIndex - 1 : upperIndex;
    std::optional<std::int64_t> lower;
    std::int64_t seen = 0;
    for (const auto& [value, count] : counts) {
        if (!lower && lowerIndex < seen + count) {
            lower = value;
        }
        if (upperIndex < seen + count) {
            return *lower + (value - *lower) / 2;
        }
        seen += count;
    }
    return std::nullopt;
}

std::int64_t StatsTally::CardNumber(std::string_view imei) {
    // An IMEI of up to 17 digits is its own number, with its length in front so that leading
    // zeros count; anything else is numbered above all of those.
    constexpr std::size_t kDigits = 17;
    constexpr std::int64_t kLengthUnit = 100'000'000'000'000'000;  // 10^17
    constexpr std::int64_t kOthers = 20 * kLengthUnit;
    if (!imei.empty() && imei.size() <= kDigits &&
        imei.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t number = 0;
        for (char digit : imei) {
            number = number * 10 + (digit - '0');
        }
        return static_cast<std::int64_t>(imei.size()) * kLengthUnit + number;
    }
    auto [entry, added] = m_otherImeis.try_emplace(
        std::string(imei), kOthers + static_cast<std::int64_t>(m_otherImeis.size()));
    return entry->second;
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

    std::int64_t hour = m_calendar.HourStart(pass.startedAtMs);
    if (!pass.card) {
        m_hourCards.emplace_back(hour, -pass.seq);
        return;
    }
    std::int64_t card = CardNumber(*pass.card);
    m_hourCards.emplace_back(hour, card);
    m_cardPasses.push_back({card, pass.startedAtMs, pass.seq, pass.verdict});
}

std::vector<std::int64_t> StatsTally::FailedSteps() const {
    std::vector<std::int64_t> steps;
    for (const auto& [step, count] : m_failsByStep) {
        steps.push_back(step);
    }
    return steps;
}

PassStats StatsTally::Finish(const std::map<std::int64_t, StepName>& stepNames) {
    PassStats stats = m_stats;
    stats.passRate = Yield(stats.passed, stats.failed);

    CountCards(stats);

    // Steps of different plans that read the same are one failure.
    std::map<StepName, std::int64_t> fails;
    for (const auto& [step, count] : m_failsByStep) {
        auto name = stepNames.find(step);
        fails[name == stepNames.end() ? StepName() : name->second] += count;
    }
    for (const auto& [reason, count] : m_failsByReason) {
        fails[StepName("", reason)] += count;
    }
    stats.topFailures = TopFailures(fails, stats.failed);

    if (!m_durations.empty()) {
        std::size_t middle = m_durations.size() / 2;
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

    FindBusiestHour(stats);
    return stats;
}

void StatsTally::CountCards(PassStats& stats) {
    // Each card's passes together, earliest first.
    std::sort(m_cardPasses.begin(), m_cardPasses.end(), [](const CardPass& a, const CardPass& b) {
        return std::tie(a.card, a.startedAtMs, a.seq) < std::tie(b.card, b.startedAtMs, b.seq);
    });
    std::int64_t judged = 0;
    std::int64_t passedFirst = 0;
    for (std::size_t i = 0; i < m_cardPasses.size();) {
        std::size_t end = i;
        std::optional<Verdict> first;
        for (; end < m_cardPasses.size() && m_cardPasses[end].card == m_cardPasses[i].card; ++end) {
            if (!first && m_cardPasses[end].verdict != Verdict::kNone) {
                first = m_cardPasses[end].verdict;
            }
        }
        ++stats.cards;
        stats.cardsRetested += end - i > 1 ? 1 : 0;
        judged += first ? 1 : 0;
        passedFirst += first == Verdict::kPass ? 1 : 0;
        i = end;
    }
    if (judged > 0) {
        stats.firstPassYield = static_cast<double>(passedFirst) / static_cast<double>(judged);
    }
}

void StatsTally::FindBusiestHour(PassStats& stats) {
    std::sort(m_hourCards.begin(), m_hourCards.end());
    m_hourCards.erase(std::unique(m_hourCards.begin(), m_hourCards.end()), m_hourCards.end());
    for (std::size_t i = 0; i < m_hourCards.size();) {
        std::size_t end = i;
        while (end < m_hourCards.size() && m_hourCards[end].first == m_hourCards[i].first) {
            ++end;
        }
        auto cards = static_cast<std::int64_t>(end - i);
        // Hours come in order, so a tie keeps the earliest.
        if (cards > stats.busiestHourCards) {
            stats.busiestHourCards = cards;
            stats.busiestHourStartMs = m_hourCards[i].first;
        }
        i = end;
    }
}

}  // namespace results
