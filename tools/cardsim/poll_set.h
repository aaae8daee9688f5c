#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <vector>

// One round of the event loop: the descriptors to watch and the earliest time to wake up.
namespace cardsim {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC on Linux
using TimePoint = Clock::time_point;

class PollSet {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void Clear();

    // Watches fd for events; returns the index for Revents.
    std::size_t Add(int fd, short events);

    void WakeBy(TimePoint when);

    // Waits for an event or the earliest wake-up time; never returns early without cause.
    void Wait();

    short Revents(std::size_t index) const;

private:
    std::vector<pollfd> m_fds;
    TimePoint m_wake = TimePoint::max();
};

}  // namespace cardsim
