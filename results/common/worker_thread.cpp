/*
 * Runs one body on one thread and lets other threads change the state it waits on. A change goes
 * in through Wake under m_lock and is seen by the body in WaitFor; a stop is just such a change,
 * to m_stopping, followed by a join.
 */
#include "results/common/worker_thread.h"

#include <utility>

namespace results {

std::chrono::steady_clock::time_point WorkerClock::Now() {
    return std::chrono::steady_clock::now();
}

void WorkerClock::Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& hold,
                       std::optional<std::chrono::milliseconds> wait,
                       const std::function<bool()>& woken) {
    if (wait) {
        wake.wait_for(hold, *wait, woken);
    } else {
        wake.wait(hold, woken);
    }
}

WorkerThread::~WorkerThread() {
    Stop();
}

void WorkerThread::Start(std::function<void()> body) {
    if (!m_thread.joinable()) {
        m_thread = std::thread(std::move(body));
    }
}

void WorkerThread::Wake(const std::function<void()>& change) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        change();
    }
    m_wake.notify_one();
}

void WorkerThread::Stop() {
    Wake([this] { m_stopping = true; });
    // The lock is free again by now: the body needs it to see m_stopping, so a join with it held
    // would never return.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool WorkerThread::Stopping() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stopping;
}

bool WorkerThread::WaitFor(std::optional<std::chrono::milliseconds> wait,
                           const std::function<bool()>& ready, const std::function<void()>& take) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_clock->Wait(m_wake, hold, wait, [&] { return m_stopping || ready(); });
    // Runs after a time-out or a stop too, still under the lock, so no Wake can slip in between
    // the test and take and be lost.
    take();
    return !m_stopping;
}

void WorkerThread::Sleep(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> hold(m_lock);
    const bool stoppingBefore = m_stopping;
    m_clock->Wait(m_wake, hold, pause, [&] { return m_stopping != stoppingBefore; });
}

}  // namespace results
