#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/common/pass_query.h"
#include "results/common/pass_record.h"
#include "results/common/pass_stats.h"
#include "results/common/store_error.h"

namespace results {

// Sums a store keeps of all its passes as they are stored and removed (the station's file:
// results/local/pass_tally.h), from which the statistics and the report of all of them are
// worked out without reading a pass. An hour is one of UTC, counted from the epoch.
struct PassSums {
    struct HourPasses {
        std::int64_t hour = 0;
        std::string station;
        int socket = 0;
        Verdict verdict = Verdict::kNone;
        std::int64_t passes = 0;
    };
    struct DurationPasses {
        std::int64_t ms = 0;
        Verdict verdict = Verdict::kNone;
        std::int64_t passes = 0;
    };
    struct LoopPasses {
        int index = 0;
        Verdict verdict = Verdict::kNone;
        std::int64_t passes = 0;
    };

    std::vector<HourPasses> hours;
    // The cards first tested in each hour, a pass without an IMEI a card of its own.
    std::map<std::int64_t, std::int64_t> hourCards;
    // The cards first tested on each station's socket.
    std::map<std::pair<std::string, int>, std::int64_t> socketCards;
    std::vector<DurationPasses> durations;  // shortest first
    // The width of the bins durations are counted in, each standing at its middle; 0 when
    // they are the passes' own.
    std::int64_t durationBinMs = 0;
    std::vector<LoopPasses> loops;
    // FAIL passes by their failing command's name, or by their reason under an empty section.
    std::map<StepName, std::int64_t> failures;
    std::int64_t cards = 0;
    std::int64_t cardsRetested = 0;
    std::int64_t judgedCards = 0;       // cards with a pass with a verdict
    std::int64_t passedFirstCards = 0;  // of those, the earliest such pass passed
    std::optional<std::int64_t> firstStartMs;
    std::optional<std::int64_t> lastStartMs;
};

// Whether every hour of the sums starts a local clock hour: only then do they stand for the
// local hours that statistics and reports show.
bool LocalHoursAreUtcHours(const PassSums& sums);

// The statistics of the passes summed, as StatsTally gives them from the passes; nullopt when
// local clock hours do not start on UTC's.
std::optional<PassStats> StatsOfSums(const PassSums& sums);

// A store's statistics: of its sums when it has them for the filter and they stand for local
// hours, else those ofPasses reads.
Result<PassStats> StatsOfSumsOr(Result<std::optional<PassSums>> sums,
                                const std::function<Result<PassStats>()>& ofPasses);

}  // namespace results
