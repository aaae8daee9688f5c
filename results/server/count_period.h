#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "results/common/pass_query.h"

// How the server's readers split a period between the counts it keeps per hour and the passes.
namespace results {

inline constexpr std::int64_t kCountHourMs = 3'600'000;

// The largest whole hour (UTC) at or before a time, and the smallest at or after it.
inline std::int64_t HourFloor(std::int64_t ms) {
    std::int64_t hour = ms / kCountHourMs * kCountHourMs;
    return hour > ms ? hour - kCountHourMs : hour;
}

inline std::int64_t HourCeil(std::int64_t ms) {
    std::int64_t hour = HourFloor(ms);
    return hour == ms ? ms : hour + kCountHourMs;
}

// A filter's period as the whole hours in it, which the counts answer, and the parts of an
// hour at its ends, read from the passes. A period that holds no whole hour is read whole
// from the passes: it lies within two hours.
struct SplitPeriod {
    std::optional<PassFilter> counted;
    std::vector<PassFilter> edges;
};

inline SplitPeriod Split(const PassFilter& filter) {
    SplitPeriod split;
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
    if (filter.sinceMs) {
        since = HourCeil(*filter.sinceMs);
    }
    if (filter.untilMs) {
        until = HourFloor(*filter.untilMs);
    }
    if (since && until && *since >= *until) {
        split.edges.push_back(filter);
        return split;
    }
    split.counted = filter;
    split.counted->sinceMs = since;
    split.counted->untilMs = until;
    if (since && *since != *filter.sinceMs) {
        split.edges.push_back(filter);
        split.edges.back().untilMs = since;
    }
    if (until && *until != *filter.untilMs) {
        split.edges.push_back(filter);
        split.edges.back().sinceMs = until;
    }
    return split;
}

}  // namespace results
