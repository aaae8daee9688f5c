#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Figures as people read them, the same in stats and in the report; "-" for one that has
// nothing to be worked out from.

// "95.2 %"
std::string PercentText(std::optional<double> share);
// "2.6"
std::string OneDecimalText(std::optional<double> value);
// "1,000,000"
std::string GroupedCount(std::int64_t count);

// "1 pass", "3 passes".
std::string PassesText(std::int64_t count);
