#pragma once

#include <cstddef>
#include <cstdint>

#include "testrun/command_record.h"

constexpr std::size_t kMaxRunEntries = 30;

// The run order: which command sections a pass runs, in order.
struct RunIndexList {
    char text[kPlanTextSize];  // COMANDINDEX as read; parsing cuts it in place
    std::int32_t values[kMaxRunEntries];
    std::int32_t count;
};

// Splits text at commas, CR and LF (a run of them counts as one) and converts each entry as
// atoi does. The first 30 entries are stored and *count set to their number; further entries
// are not run. Returns how many entries the text holds, so callers can tell that some were
// left out.
int ParseRunIndexList(char* text, std::int32_t* values, std::int32_t* count);
