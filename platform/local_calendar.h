#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace platform {

// Local clock hours and calendar days of moments in ms since the epoch (UTC), for a million
// passes: the zone's offset is looked up once per quarter of an hour, on which every offset
// and every change of it falls.
class LocalCalendar {
public:
    // The start of the local clock hour, in ms since the epoch.
    std::int64_t HourStart(std::int64_t ms);
    // The local date as days since 1970-01-01.
    std::int64_t Day(std::int64_t ms);

    // "2026-12-15"
    static std::string DayText(std::int64_t day);

private:
    std::int64_t OffsetMs(std::int64_t ms);

    std::unordered_map<std::int64_t, std::int64_t> m_offsetBySlot;
};

}  // namespace platform
