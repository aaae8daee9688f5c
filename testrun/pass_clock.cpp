/*
 * Implements pauses that a stop from another thread can cut short, using a flag and a condition
 * variable, and reads the clocks for the record.
 */
#include "testrun/pass_clock.h"

#include <chrono>

bool PassClock::Pause(int ms) {
    if (!Stopped() && ms > 0) {
        Wait(ms);
    }
    return !Stopped();
}

void PassClock::Stop() {
    {
        // Setting the flag under the lock keeps a waiter from missing the wake-up between testing
        // it and falling asleep.
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopped = true;
    }
    m_wake.notify_all();
}

void PassClock::Wait(int ms) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_stopped.load(); });
}

std::int64_t PassClock::WallMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t PassClock::SteadyMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
