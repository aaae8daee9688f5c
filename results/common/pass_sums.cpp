/*
 * Builds PassStats from sums kept by hour instead of from single passes. The sums count by UTC
 * hour while the busiest hour is a local one, so they serve only where the two kinds of hour begin
 * together; otherwise the caller's function works the figures out from the passes.
 */
#include "results/common/pass_sums.h"

#include "platform/local_calendar.h"

namespace results {
namespace {

constexpr std::int64_t kSumHourMs = 3'600'000;

}  // namespace

bool LocalHoursAreUtcHours(const PassSums& sums) {
    platform::LocalCalendar calendar;
    for (const auto& [hour, cards] : sums.hourCards) {
        // At an offset of 5:30, 01:00 UTC is 06:30 local, whose hour began at 00:30 UTC, so the
        // sums cannot be used. Only hours that hold cards are tested; with none the answer is
        // true.
        if (calendar.HourStart(hour * kSumHourMs) != hour * kSumHourMs) {
            return false;
        }
    }
    return true;
}

std::optional<PassStats> StatsOfSums(const PassSums& sums) {
    if (!LocalHoursAreUtcHours(sums)) {
        return std::nullopt;
    }
    PassStats stats;
    for (const PassSums::HourPasses& row : sums.hours) {
        stats.passes += row.passes;
        switch (row.verdict) {
            case Verdict::kPass:
                stats.passed += row.passes;
                break;
            case Verdict::kFail:
                stats.failed += row.passes;
                break;
            case Verdict::kNone:
                stats.none += row.passes;
                break;
        }
    }
    stats.passRate = Yield(stats.passed, stats.failed);
    stats.cards = sums.cards;
    stats.cardsRetested = sums.cardsRetested;
    if (sums.judgedCards > 0) {
        stats.firstPassYield =
            static_cast<double>(sums.passedFirstCards) / static_cast<double>(sums.judgedCards);
    }
    stats.topFailures = TopFailures(sums.failures, stats.failed);
    std::map<std::int64_t, std::int64_t> durations;
    for (const PassSums::DurationPasses& row : sums.durations) {
        // Several rows may carry the same duration, so they are added together before the median
        // is taken.
        durations[row.ms] += row.passes;
    }
    stats.medianDurationMs = MedianOfCounts(durations);
    if (stats.medianDurationMs) {
        // Set only beside a median; with bins of 100 ms it would be 50.
        stats.medianWithinMs = sums.durationBinMs / 2;
    }
    // Hours in order: of equal ones, the earliest.
    for (const auto& [hour, cards] : sums.hourCards) {
        if (cards > stats.busiestHourCards) {
            stats.busiestHourCards = cards;
            stats.busiestHourStartMs = hour * kSumHourMs;
        }
    }
    return stats;
}

Result<PassStats> StatsOfSumsOr(Result<std::optional<PassSums>> sums,
                                const std::function<Result<PassStats>()>& ofPasses) {
    // An error is passed on as it is, without falling back to the passes.
    if (!sums) {
        return sums.error();
    }
    if (*sums) {
        if (std::optional<PassStats> stats = StatsOfSums(**sums)) {
            return *stats;
        }
    }
    return ofPasses();
}

}  // namespace results
