#pragma once

#include <cstdint>

namespace platform {

// How far the local clock is ahead of UTC at that moment (seconds since the epoch), in
// seconds, by the process's time zone (TZ or the system's).
std::int64_t UtcOffsetSeconds(std::int64_t epochSeconds);

}  // namespace platform
