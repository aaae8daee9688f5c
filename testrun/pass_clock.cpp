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
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopped = true;
    }
    m_wake.notify_all();
}

void PassClock::Wait(int ms) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_stopped.load(); });
}
