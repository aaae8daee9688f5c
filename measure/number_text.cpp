/*
 * Converts between plain decimal text and double with from_chars and to_chars, which ignore the
 * locale. ParseNumber checks the form by hand first, because from_chars alone would also take
 * "1e5", "inf" or ".5".
 */
#include "measure/number_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace measure {

std::optional<double> ParseNumber(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    const std::size_t digits = at;
    while (at < text.size() && IsDigit(text[at])) {
        ++at;
    }
    // Empty text and a lone sign end here, so text[0] below exists.
    if (at == digits) {
        return std::nullopt;
    }
    if (at < text.size() && text[at] == '.') {
        const std::size_t fraction = ++at;
        while (at < text.size() && IsDigit(text[at])) {
            ++at;
        }
        // "5." is refused: a point needs a digit behind it.
        if (at == fraction) {
            return std::nullopt;
        }
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    // from_chars takes no leading '+'.
    std::string_view number = text[0] == '+' ? text.substr(1) : text;
    double value = 0;
    auto [end, result] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string NumberText(double value) {
    // A value longer than 64 characters in fixed notation, such as 1e70, comes out as "?".
    std::array<char, 64> text{};
    auto [end, result] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return result == std::errc() ? std::string(text.data(), end) : std::string("?");
}

}  // namespace measure
