#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace platform {

// The whole text as a decimal number from min to max, as options give it; nullopt for an empty
// text, blanks, a '+', anything after the digits, or a number out of range.
inline std::optional<int> WholeNumber(std::string_view text, int min, int max) {
    int number = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, number);
    if (text.empty() || ec != std::errc() || ptr != end || number < min || number > max) {
        return std::nullopt;
    }
    return number;
}

}  // namespace platform
