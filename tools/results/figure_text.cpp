/*
 * Formats figures as short display text, with "-" for a missing share or decimal value so that it
 * can't be read as zero.
 */
#include "tools/results/figure_text.h"

#include <cstdio>

// The share is a fraction of one: 0.985 gives "98.5 %".
std::string PercentText(std::optional<double> share) {
    if (!share) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", *share * 100);
    return text;
}

std::string OneDecimalText(std::optional<double> value) {
    if (!value) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *value);
    return text;
}

// A comma goes in where a multiple of three digits remains, except right after a minus sign:
// 1234567 gives "1,234,567" and -123 stays "-123".
std::string GroupedCount(std::int64_t count) {
    std::string digits = std::to_string(count);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

std::string PassesText(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " pass" : " passes");
}
