#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "results/common/measure_stats.h"
#include "results/common/pass_query.h"
#include "results/common/pass_record.h"
#include "results/common/pass_stats.h"
#include "results/common/pass_sums.h"
#include "results/common/store_error.h"

namespace results {

// Where passes are read from: a station's SQLite file or the line's server. Both answer the
// same questions the same way, so every reader prints the same for either.
class PassSource {
public:
    virtual ~PassSource() = default;

    // Newest first.
    virtual Result<std::vector<PassSummary>> List(const PassFilter& filter) = 0;
    // nullopt when no pass has this id.
    virtual Result<std::optional<PassRecord>> Get(const std::string& id) = 0;
    // Passes newest first, each whole (commands only when withCommands), one at a time. Stops
    // early when visit returns false.
    virtual std::optional<StoreError> ForEach(
        const PassFilter& filter, bool withCommands,
        const std::function<bool(const PassRecord&)>& visit) = 0;
    // What the statistics and the report read of each pass (pass_stats.h), in no order. Stops
    // early when visit returns false.
    virtual std::optional<StoreError> ForEachFact(
        const PassFilter& filter, const std::function<bool(const PassFacts&)>& visit) = 0;
    virtual Result<PassStats> Stats(const PassFilter& filter) = 0;
    // The measurements of the passes the filter takes in, in the order they were taken. Stops
    // early when visit returns false.
    virtual std::optional<StoreError> ForEachMeasure(
        const PassFilter& filter, const std::function<bool(const MeasureFact&)>& visit) = 0;
    // The counts of the measurements of the passes the filter takes in, when the source keeps
    // them for those; nullopt when the measurements must be read.
    virtual Result<std::optional<MeasureCounts>> CountMeasures(const PassFilter& /*filter*/) {
        return std::optional<MeasureCounts>();
    }
    // The latest values of a group among the passes the filter takes in that started from
    // fromMs and before beforeMs, at most `most`, oldest first.
    virtual Result<std::vector<MeasurePoint>> LatestValues(const PassFilter& /*filter*/,
                                                           const MeasureGroup& /*group*/,
                                                           std::size_t /*most*/,
                                                           std::int64_t /*fromMs*/,
                                                           std::int64_t /*beforeMs*/) {
        return std::vector<MeasurePoint>();
    }
    // The sums of the passes the filter takes in, when the source keeps them for those; nullopt
    // when the passes must be read.
    virtual Result<std::optional<PassSums>> Sums(const PassFilter& /*filter*/) {
        return std::optional<PassSums>();
    }
};

}  // namespace results
