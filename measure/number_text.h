#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace measure {

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A number as plans and replies write it: an optional sign, digits, and an optional decimal
// point with digits; nullopt for anything else.
std::optional<double> ParseNumber(std::string_view text);

// A number as short as it reads back the same: "17", "-0.5".
std::string NumberText(double value);

}  // namespace measure
