#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The pauses of a test pass. The station waits in real time; tests give a clock that only
// records. Stop ends every pause at once, for good: the window is going away.
class PassClock {
public:
    virtual ~PassClock() = default;

    // Waits ms milliseconds, less once stopped. False when the clock is stopped.
    bool Pause(int ms);
    // Any thread.
    void Stop();
    bool Stopped() const { return m_stopped.load(); }

    // For the pass's record: wall-clock milliseconds since 1970 (UTC), and a steady count of
    // milliseconds that durations are measured on.
    virtual std::int64_t WallMs() const;
    virtual std::int64_t SteadyMs() const;

protected:
    // Waits in real time until ms have passed or the clock is stopped.
    virtual void Wait(int ms);

private:
    std::atomic<bool> m_stopped{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
};
