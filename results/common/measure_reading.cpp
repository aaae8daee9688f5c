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
    // The latest values are read back from the last hour that has any.
    std::map<MeasureGroup, std::int64_t> lastHour;
    for (const MeasureHour& hour : (*counts)->hours) {
        if (hour.sums.values > 0) {
            lastHour[hour.group] = std::max(lastHour[hour.group], hour.hour);
        }
    }
    for (MeasureStats& entry : stats) {
        auto last = lastHour.find(entry.group);
        if (last == lastHour.end()) {
            continue;
        }
        Result<std::vector<MeasurePoint>> latest = source.LatestValues(
            filter, entry.group, kLatestPoints, (last->second + 1) * kMeasureHourMs);
        if (!latest) {
            return latest.error();
        }
        entry.latest = std::move(*latest);
    }
    return stats;
}

}  // namespace results
