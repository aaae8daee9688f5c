#include "results/common/measure_reading.h"

namespace results {

Result<std::vector<MeasureStats>> MeasureStatsOf(PassSource& source, const PassFilter& filter) {
    MeasureTally tally;
    if (std::optional<StoreError> error =
            source.ForEachMeasure(filter, [&tally](const MeasureFact& fact) {
                tally.Add(fact);
                return true;
            })) {
        return *error;
    }
    return tally.Finish();
}

}  // namespace results
