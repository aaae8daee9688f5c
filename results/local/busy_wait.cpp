#include "results/local/busy_wait.h"

#include <algorithm>

namespace results {

void WaitBudget::Start(std::chrono::milliseconds budget) {
    m_deadline = m_worker.Now() + budget;
}

bool WaitBudget::Pause(std::chrono::milliseconds pause) {
    const std::chrono::steady_clock::time_point now = m_worker.Now();
    std::chrono::steady_clock::time_point deadline = m_deadline;
    if (m_worker.Stopping()) {
        // Counted from the first wait after Stop, which a wait in flight reaches at once.
        if (!m_closeDeadline) {
            m_closeDeadline = now + m_closingWait;
        }
        deadline = std::min(deadline, *m_closeDeadline);
    }
    if (now + pause > deadline) {
        return false;
    }
    m_worker.Sleep(pause);
    return true;
}

}  // namespace results
