#pragma once

#include <vector>

#include "results/common/measure_stats.h"
#include "results/common/pass_query.h"
#include "results/common/pass_source.h"
#include "results/common/store_error.h"

namespace results {

// The figures of every measurement of the passes the filter takes in, as stats and the report
// give them.
Result<std::vector<MeasureStats>> MeasureStatsOf(PassSource& source, const PassFilter& filter);

}  // namespace results
