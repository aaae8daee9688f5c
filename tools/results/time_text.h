#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Times as people type and read them: local time unless marked UTC.

// "2026-12-15", "2026-12-15T09:30", "2026-12-15 09:30:00" or "2026-12-15T09:30:00.123", local
// time, or UTC when it ends in "Z"; milliseconds since the epoch. A date alone is its midnight,
// or the next midnight when dateMeansEndOfDay (an end that takes in the whole day). nullopt
// for anything else, including dates that do not exist.
std::optional<std::int64_t> ParseTimeArgument(std::string_view text, bool dateMeansEndOfDay);

// "2026-12-15 09:30:00.123" in local time.
std::string LocalTimeText(std::int64_t msSinceEpoch);
// "2026-12-15 09:00" in local time.
std::string LocalMinuteText(std::int64_t msSinceEpoch);
