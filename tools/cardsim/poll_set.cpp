/*
 * Collects descriptors and deadlines for one poll call and hands back the events by index.
 */
#include "tools/cardsim/poll_set.h"

#include <algorithm>
#include <cerrno>

namespace cardsim {

void PollSet::Clear() {
    m_fds.clear();
    // The maximum time stands for no deadline, which makes Wait block until an event.
    m_wake = TimePoint::max();
}

std::size_t PollSet::Add(int fd, short events) {
    m_fds.push_back(pollfd{fd, events, 0});
    return m_fds.size() - 1;
}

void PollSet::WakeBy(TimePoint when) {
    if (when < m_wake) {
        m_wake = when;
    }
}

void PollSet::Wait() {
    int timeout = -1;
    if (m_wake != TimePoint::max()) {
        // Rounded up: a time-out of 0 before the deadline would spin until it passes.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(m_wake - Clock::now());
        // Longer waits are cut to a minute: 90 s left returns after 60 s, and the caller's next
        // round waits the rest.
        timeout = left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
    }
    for (pollfd& p : m_fds) {
        p.revents = 0;
    }
    if (poll(m_fds.data(), m_fds.size(), timeout) < 0 && errno != EINTR) {
        for (pollfd& p : m_fds) {
            p.revents = 0;
        }
    }
}

short PollSet::Revents(std::size_t index) const {
    // kNone is out of range and so reads as no events.
    return index < m_fds.size() ? m_fds[index].revents : 0;
}

}  // namespace cardsim
