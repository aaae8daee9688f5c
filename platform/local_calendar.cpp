/*
 * Adds the zone's offset to a UTC moment and rounds down to a local hour or day. OffsetMs keeps
 * each quarter-hour's offset in m_offsetBySlot, so a slot looked up once ignores later time zone
 * changes.
 */
#include "platform/local_calendar.h"

#include <chrono>
#include <cstdio>

#include "platform/local_time.h"

namespace platform {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr std::int64_t kSlotMs = 15 * 60'000;

// Plain division rounds toward zero, which would put -1 ms in day 0 instead of day -1.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

std::int64_t LocalCalendar::OffsetMs(std::int64_t ms) {
    std::int64_t slot = FloorDiv(ms, kSlotMs);
    auto found = m_offsetBySlot.find(slot);
    if (found == m_offsetBySlot.end()) {
        found = m_offsetBySlot.emplace(slot, UtcOffsetSeconds(slot * kSlotMs / 1000) * 1000).first;
    }
    return found->second;
}

std::int64_t LocalCalendar::HourStart(std::int64_t ms) {
    std::int64_t offset = OffsetMs(ms);
    // With an offset of 5:30, ms 0 is 05:30 local and gives -1,800,000.
    return FloorDiv(ms + offset, kHourMs) * kHourMs - offset;
}

std::int64_t LocalCalendar::Day(std::int64_t ms) {
    return FloorDiv(ms + OffsetMs(ms), kDayMs);
}

std::string LocalCalendar::DayText(std::int64_t day) {
    std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(day))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

}  // namespace platform
