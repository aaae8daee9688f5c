#include "platform/local_time.h"

#include <time.h>

namespace platform {

std::int64_t UtcOffsetSeconds(std::int64_t epochSeconds) {
    // Picks up a TZ changed since the last call.
    ::tzset();
    time_t when = static_cast<time_t>(epochSeconds);
    tm local{};
    if (::localtime_r(&when, &local) == nullptr) {
        return 0;
    }
    return local.tm_gmtoff;
}

}  // namespace platform
