/*
 * Sorts pass counts by verdict and derives the rates from them, with nullopt where an hourly rate
 * has no hours to divide by.
 */
#include "tools/results/report_figures.h"

#include "results/common/pass_stats.h"

namespace {

std::optional<double> PerHour(std::int64_t cards, std::int64_t hours) {
    if (hours == 0) {
        return std::nullopt;
    }
    // Both counts become double first, or 90 cards in 4 hours would give 22 and not 22.5.
    return static_cast<double>(cards) / static_cast<double>(hours);
}

}  // namespace

void VerdictCounts::Add(results::Verdict verdict, std::int64_t count) {
    // Counted for whichever verdict, so passes stays the sum of the three below.
    passes += count;
    switch (verdict) {
        case results::Verdict::kPass:
            passed += count;
            break;
        case results::Verdict::kFail:
            failed += count;
            break;
        case results::Verdict::kNone:
            none += count;
            break;
    }
}

std::optional<double> VerdictCounts::Yield() const {
    return results::Yield(passed, failed);
}

std::optional<double> SocketFigures::CardsPerHour() const {
    return PerHour(cards, hours);
}

std::optional<double> ReportFigures::CardsPerHour() const {
    return PerHour(stats.cards, hoursWithPasses);
}
