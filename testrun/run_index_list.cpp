/*
 * Turns the run-order text into section numbers in one pass, without allocating: tokens are cut
 * inside the caller's buffer and converted on the spot. The text is therefore no longer whole
 * afterwards.
 */
#include "testrun/run_index_list.h"

#include <cstdint>
#include <limits>

namespace {

bool IsDelimiter(char c) {
    return c == ',' || c == '\r' || c == '\n';
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atoi without its undefined overflow: out-of-range values stop at the int32 limits.
std::int32_t ToInt(const char* token) {
    while (IsSpace(*token)) {
        ++token;
    }
    bool negative = *token == '-';
    if (*token == '-' || *token == '+') {
        ++token;
    }
    std::int64_t value = 0;
    // One above the int32 maximum, so that "-2147483648" keeps its value. Capping after each digit
    // also keeps the next multiplication by ten far inside int64.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; *token >= '0' && *token <= '9'; ++token) {
        value = value * 10 + (*token - '0');
        if (value > kLimit) {
            value = kLimit;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        value = std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

int ParseRunIndexList(char* text, std::int32_t* values, std::int32_t* count) {
    int found = 0;
    std::int32_t stored = 0;
    char* cursor = text;
    for (;;) {
        while (*cursor != '\0' && IsDelimiter(*cursor)) {
            ++cursor;
        }
        if (*cursor == '\0') {
            break;
        }
        char* token = cursor;
        while (*cursor != '\0' && !IsDelimiter(*cursor)) {
            ++cursor;
        }
        // At the end of the text the cursor stays on the terminator, so the outer loop stops there
        // instead of reading past it.
        if (*cursor != '\0') {
            *cursor++ = '\0';
        }
        // Entries past the 30th are still cut and counted but not stored: 32 entries give a count
        // of 30 and a return value of 32.
        if (stored < static_cast<std::int32_t>(kMaxRunEntries)) {
            values[stored++] = ToInt(token);
        }
        ++found;
    }
    *count = stored;
    return found;
}
