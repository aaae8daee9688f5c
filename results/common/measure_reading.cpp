/*
 * Works out measurement figures by one of two routes. A source that can count supplies hourly sums
 * and bins for the tally, and only the latest values are read back afterwards; otherwise each fact
 * is streamed through the tally, which collects the latest values itself.
 */
#include "results/common/measure_reading.h"

#include <algorithm>
#include <map>

namespace results {

Result<std::vector<MeasureStats>> MeasureStatsOf(PassSource& source, const PassFilter& filter) {
    Result<std::optional<MeasureCounts>> counts = source.CountMeasures(filter);
    if (!counts) {
        return counts.error();
    }
    MeasureTally tally;
    if (!*counts) {
        if (std::optional<StoreError> error =
                source.ForEachMeasure(filter, [&tally](const MeasureFact& fact) {
                    tally.Add(fact);
                    return true;
                })) {
            return *error;
        }
        return tally.Finish();
    }
    tally.Add(**counts);
    std::vector<MeasureStats> stats = tally.Finish();
    // The latest values are read back from the hours that hold the last of them, which the
    // counts tell, so that a month's commands are not looked through.
    const auto& valuesByHour = (*counts)->hourValues;
    for (MeasureStats& entry : stats) {
        auto hours = valuesByHour.find(entry.group);
        // Without an entry the group keeps the empty latest list that Finish gave it.
        if (hours == valuesByHour.end()) {
            continue;
        }
        // Walks back from the newest hour until enough values are covered. For 500 points and
        // hours 10, 11 and 12 holding 300, 150 and 200 values, taken grows 200, 350, 650, so the
        // range asked for runs from the start of hour 10 to the end of hour 12.
        std::int64_t taken = 0;
        std::int64_t from = hours->second.rbegin()->first;
        for (auto hour = hours->second.rbegin();
             hour != hours->second.rend() && taken < static_cast<std::int64_t>(kLatestPoints);
             ++hour) {
            taken += hour->second;
            from = hour->first;
        }
        Result<std::vector<MeasurePoint>> latest =
            source.LatestValues(filter, entry.group, kLatestPoints, from * kMeasureHourMs,
                                (hours->second.rbegin()->first + 1) * kMeasureHourMs);
        if (!latest) {
            return latest.error();
        }
        entry.latest = std::move(*latest);
    }
    return stats;
}

}  // namespace results
