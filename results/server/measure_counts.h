#pragma once

#include <string>

namespace results {

// The counts of the measurements per hour, station, socket and group, and of their values in
// bins, that the station interface keeps from version 6, and brenkor.drop_month dropping them
// with their month.
std::string MeasureCountsSql();

}  // namespace results
