/*
 * Converts between the times people type and milliseconds since the epoch. For reading,
 * ParseTimeArgument takes off a closing Z, ReadFields checks the text and splits it into
 * TimeFields, and UtcMs or LocalMs turns these into a number. For writing, LocalFields splits the
 * number into local calendar fields and a remainder of milliseconds, which Strftime and its
 * callers put into text. The small readers share one position that moves forward through the text.
 */
#include "tools/results/time_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kMsPerDay = 86'400'000;

struct TimeFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int ms = 0;
    bool dateOnly = true;
};

// Reads exactly `width` decimal digits.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t width, int& value) {
    // Both pos and value are changed only once all the digits have been read, so a failed call
    // leaves them as they were.
    if (pos + width > text.size()) {
        return false;
    }
    int read = 0;
    for (std::size_t i = 0; i < width; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        read = read * 10 + (c - '0');
    }
    value = read;
    pos += width;
    return true;
}

bool Skip(std::string_view text, std::size_t& pos, char expected) {
    if (pos < text.size() && text[pos] == expected) {
        ++pos;
        return true;
    }
    return false;
}

// One to three digits of a second.
bool ReadFraction(std::string_view text, std::size_t& pos, int& ms) {
    // The fraction takes all the text that is left, so nothing may follow it; a fourth digit is
    // refused, not rounded.
    std::size_t width = text.size() - pos;
    if (width < 1 || width > 3 || !ReadDigits(text, pos, width, ms)) {
        return false;
    }
    // Scales to milliseconds by the number of digits: "5" becomes 500, "12" becomes 120 and "123"
    // stays.
    for (; width < 3; ++width) {
        ms *= 10;
    }
    return true;
}

bool ReadTime(std::string_view text, std::size_t& pos, TimeFields& fields) {
    if (!ReadDigits(text, pos, 2, fields.hour) || !Skip(text, pos, ':') ||
        !ReadDigits(text, pos, 2, fields.minute)) {
        return false;
    }
    // Seconds may be left out, and a fraction is accepted only after them. A colon or point that
    // was read must be followed by its digits.
    if (Skip(text, pos, ':')) {
        if (!ReadDigits(text, pos, 2, fields.second)) {
            return false;
        }
        if (Skip(text, pos, '.') && !ReadFraction(text, pos, fields.ms)) {
            return false;
        }
    }
    // Text left over makes the whole time invalid. So do 24:00 and a leap second written as 60.
    return pos == text.size() && fields.hour < 24 && fields.minute < 60 && fields.second < 60;
}

std::optional<TimeFields> ReadFields(std::string_view text) {
    TimeFields fields;
    std::size_t pos = 0;
    if (!ReadDigits(text, pos, 4, fields.year) || !Skip(text, pos, '-') ||
        !ReadDigits(text, pos, 2, fields.month) || !Skip(text, pos, '-') ||
        !ReadDigits(text, pos, 2, fields.day)) {
        return std::nullopt;
    }
    std::chrono::year_month_day date{std::chrono::year(fields.year),
                                     std::chrono::month(static_cast<unsigned>(fields.month)),
                                     std::chrono::day(static_cast<unsigned>(fields.day))};
    // Dates must be checked here, since the conversions do not: mktime would quietly turn
    // 2026-02-30 into 2 March.
    if (!date.ok()) {
        return std::nullopt;
    }
    if (pos < text.size()) {
        if (!Skip(text, pos, 'T') && !Skip(text, pos, ' ')) {
            return std::nullopt;
        }
        // Set as soon as a separator is seen, so a typed midnight is not taken for a date alone
        // and moved to the end of its day.
        fields.dateOnly = false;
        if (!ReadTime(text, pos, fields)) {
            return std::nullopt;
        }
    }
    return fields;
}

std::int64_t UtcMs(const TimeFields& fields, int extraDays) {
    std::chrono::sys_days date = std::chrono::year_month_day{
        std::chrono::year(fields.year), std::chrono::month(static_cast<unsigned>(fields.month)),
        std::chrono::day(static_cast<unsigned>(fields.day))};
    // Days in UTC all have the same length, so the extra day is simply added to the count.
    // 1970-01-02 00:00:01 is 1 day and 1 second, or 86401000 ms.
    std::int64_t days = date.time_since_epoch().count() + extraDays;
    return days * kMsPerDay +
           ((fields.hour * 60 + fields.minute) * 60 + fields.second) * kMsPerSecond + fields.ms;
}

// The extra day goes in as a calendar day, not as 24 hours, because a local day on which the
// clocks change has 23 or 25. The milliseconds are added at the end, since tm has no field for
// them.
std::optional<std::int64_t> LocalMs(const TimeFields& fields, int extraDays) {
    std::tm broken{};
    broken.tm_year = fields.year - 1900;
    broken.tm_mon = fields.month - 1;
    broken.tm_mday = fields.day + extraDays;  // mktime carries the 32nd into the next month
    broken.tm_hour = fields.hour;
    broken.tm_min = fields.minute;
    broken.tm_sec = fields.second;
    broken.tm_isdst = -1;  // whichever of summer or winter time is in force on that day
    std::time_t seconds = std::mktime(&broken);
    if (seconds == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds) * kMsPerSecond + fields.ms;
}

std::tm LocalFields(std::int64_t msSinceEpoch, int& ms) {
    std::int64_t seconds = msSinceEpoch / kMsPerSecond;
    ms = static_cast<int>(msSinceEpoch % kMsPerSecond);
    // Division rounds towards zero, so times before 1970 need a step back: -1 ms gives 0 seconds
    // and -1 ms, which becomes second -1 and 999 ms.
    if (ms < 0) {
        ms += kMsPerSecond;
        --seconds;
    }
    std::time_t time = static_cast<std::time_t>(seconds);
    // The tool runs on one thread, so localtime's shared buffer is safe here.
    const std::tm* local = std::localtime(&time);
    // localtime returns null for a time it cannot convert; the zeroed fields keep the callers from
    // dereferencing it.
    return local != nullptr ? *local : std::tm{};
}

std::string Strftime(const char* format, const std::tm& fields) {
    char text[64];
    // strftime returns 0 when the text does not fit, which gives an empty string here. A longer
    // format has to stay within the 64 bytes, its closing null included.
    std::size_t length = std::strftime(text, sizeof text, format, &fields);
    return std::string(text, length);
}

}  // namespace

std::optional<std::int64_t> ParseTimeArgument(std::string_view text, bool dateMeansEndOfDay) {
    bool utc = !text.empty() && text.back() == 'Z';
    if (utc) {
        text.remove_suffix(1);
    }
    std::optional<TimeFields> fields = ReadFields(text);
    if (!fields) {
        return std::nullopt;
    }
    // Only a date alone is moved: as an end, "2026-12-15" means 2026-12-16 00:00, while
    // "2026-12-15T00:00" stays where it is.
    int extraDays = fields->dateOnly && dateMeansEndOfDay ? 1 : 0;
    if (utc) {
        return UtcMs(*fields, extraDays);
    }
    return LocalMs(*fields, extraDays);
}

std::string LocalTimeText(std::int64_t msSinceEpoch) {
    int ms = 0;
    std::tm fields = LocalFields(msSinceEpoch, ms);
    char fraction[8];
    // strftime knows no milliseconds, so they are appended, padded to three digits: 5 becomes
    // ".005".
    std::snprintf(fraction, sizeof fraction, ".%03d", ms);
    return Strftime("%Y-%m-%d %H:%M:%S", fields) + fraction;
}

std::string LocalMinuteText(std::int64_t msSinceEpoch) {
    int ms = 0;
    // Seconds and milliseconds are cut off, not rounded: 09:30:59.999 shows as 09:30.
    return Strftime("%Y-%m-%d %H:%M", LocalFields(msSinceEpoch, ms));
}
