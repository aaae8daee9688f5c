#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace results {

// How a worker waits and tells the time. Tests put in one that notes each wait and returns at
// once, so that a back-off or a time-out is seen without its seconds.
class WorkerClock {
public:
    virtual ~WorkerClock() = default;
    virtual std::chrono::steady_clock::time_point Now();
    // Waits until woken() holds or wait has passed (no limit when nullopt); hold is locked on
    // entry and on return.
    virtual void Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& hold,
                      std::optional<std::chrono::milliseconds> wait,
                      const std::function<bool()>& woken);
};

// The thread of the results writer and of the forwarder: one body, woken by other threads
// with a change to the state the owner guards by Lock(), stopped once.
class WorkerThread {
public:
    WorkerThread() = default;
    // The owner stops it before its own members go.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Before Start.
    void SetClock(std::shared_ptr<WorkerClock> clock) { m_clock = std::move(clock); }
    // Runs body on the thread; a second call does nothing.
    void Start(std::function<void()> body);
    // Any thread: makes change under the lock, then wakes the body.
    void Wake(const std::function<void()>& change);
    // Any thread: asks the body to end, wakes it and waits for it. Idempotent.
    void Stop();
    bool Stopping();

    // On the thread: waits until ready() holds, Stop is asked or wait has passed, then runs
    // take (both under the lock); false once Stop was asked.
    bool WaitFor(std::optional<std::chrono::milliseconds> wait, const std::function<bool()>& ready,
                 const std::function<void()>& take);
    // On the thread: the clock's time, and a pause on it that only a Stop asked meanwhile ends
    // early (a pause begun after Stop runs its full length: its caller keeps the deadline).
    std::chrono::steady_clock::time_point Now() { return m_clock->Now(); }
    void Sleep(std::chrono::milliseconds pause);

private:
    std::shared_ptr<WorkerClock> m_clock = std::make_shared<WorkerClock>();
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;  // guarded by m_lock
};

}  // namespace results
