/*
 * Derives each restart wait from the one before, so AfterDeath must be called exactly once per
 * death.
 */
#include "tools/line/restart_backoff.h"

#include <algorithm>

namespace line {

std::chrono::milliseconds RestartBackoff::AfterDeath(std::chrono::milliseconds ranFor) {
    if (ranFor >= kSettled || m_last.count() == 0) {
        m_last = kFirst;
    } else {
        // The waits run 1, 2, 4, 8 and 16 s, then 30 s, as 32 is over the limit.
        m_last = std::min(m_last * 2, kLongest);
    }
    return m_last;
}

}  // namespace line
