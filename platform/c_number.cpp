/*
 * Reads and writes floating-point numbers with a decimal point under any process locale: reading
 * passes a "C" locale object to strtod_l and strtof_l, writing uses to_chars.
 */
#include "platform/c_number.h"

#include <locale.h>

#include <charconv>
#include <cstdlib>

namespace platform {
namespace {

locale_t CLocale() {
    // Made at the first call and kept until the process ends.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

}  // namespace

double ParseCDouble(const char* text, const char** end) {
    char* stop = nullptr;
    double value = ::strtod_l(text, &stop, CLocale());
    if (end) {
        *end = stop;
    }
    return value;
}

float ParseCFloat(const char* text, const char** end) {
    char* stop = nullptr;
    float value = ::strtof_l(text, &stop, CLocale());
    if (end) {
        *end = stop;
    }
    return value;
}

std::string FormatCFixed(double value, int width, int precision) {
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 89 decimals. What does not fit becomes "nan".
    char digits[400];
    auto [stop, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    std::string text = error == std::errc() ? std::string(digits, stop) : std::string("nan");
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return text;
}

}  // namespace platform
