/*
 * Converts between milliseconds since the epoch and calendar text in UTC, using the calendar types
 * of std::chrono. Both formatters share one split into date and clock fields; the parser checks
 * the layout first, then the digits, then the ranges, and only then adds up the time.
 */
#include "results/common/utc_time.h"

#include <chrono>
#include <cstdio>

namespace results {
namespace {

using namespace std::chrono;

struct Civil {
    int year;
    unsigned month, day;
    long long hour, minute, second, millisecond;
};

Civil Split(std::int64_t ms) {
    sys_time<milliseconds> time{milliseconds{ms}};
    // floor rounds towards the past, so times before 1970 keep a clock time that is not negative:
    // -1 gives 1969-12-31 23:59:59.999.
    sys_days day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss<milliseconds> clock{time - day};
    return {static_cast<int>(date.year()),     static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()), clock.hours().count(),
            clock.minutes().count(),           clock.seconds().count(),
            clock.subseconds().count()};
}

// The number in text[at, at + digits), all digits; -1 otherwise.
int Digits(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string IsoUtc(std::int64_t msSinceEpoch) {
    Civil c = Split(msSinceEpoch);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", c.year, c.month,
                  c.day, c.hour, c.minute, c.second, c.millisecond);
    return text;
}

std::string CompactUtc(std::int64_t msSinceEpoch) {
    Civil c = Split(msSinceEpoch);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02lld%02lld%02lldZ", c.year, c.month, c.day,
                  c.hour, c.minute, c.second);
    return text;
}

std::optional<std::int64_t> ParseIsoUtc(std::string_view text) {
    // 2026-12-15T09:30:00
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text.back() != 'Z') {
        return std::nullopt;
    }
    int year = Digits(text, 0, 4);
    int month = Digits(text, 5, 2);
    int day = Digits(text, 8, 2);
    int hour = Digits(text, 11, 2);
    int minute = Digits(text, 14, 2);
    int second = Digits(text, 17, 2);
    int millisecond = 0;
    std::size_t fraction = text.size() - 20;  // the '.' and its digits
    // Counts the characters between the seconds and the Z: none, or a dot with one to three
    // digits. A lone dot is refused.
    if (fraction == 1 || fraction > 4 || (fraction > 0 && text[19] != '.')) {
        return std::nullopt;
    }
    if (fraction > 0) {
        millisecond = Digits(text, 20, fraction - 1);
        // Pads the fraction to milliseconds: ".5" gives 5, then 50, then 500. A -1 from Digits is
        // left alone for the check below.
        for (std::size_t scale = fraction - 1; scale < 3 && millisecond >= 0; ++scale) {
            millisecond *= 10;
        }
    }
    year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day))};
    // Digits gives -1 for a bad field, so the signs are tested before date.ok(), which then
    // refuses days such as 30 February. A leap second written as 60 is refused as well.
    if (year < 0 || month < 0 || day < 0 || !date.ok() || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || millisecond < 0) {
        return std::nullopt;
    }
    sys_time<milliseconds> time = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) +
                                  milliseconds(millisecond);
    return time.time_since_epoch().count();
}

}  // namespace results
