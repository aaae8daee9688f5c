#include "tools/cardsim/relay.h"

#include <unistd.h>

#include <cerrno>

namespace cardsim {

std::unique_ptr<RelayPort> RelayPort::Create(std::string* error) {
    std::unique_ptr<Pty> pty = Pty::Create(error);
    return pty ? std::unique_ptr<RelayPort>(new RelayPort(std::move(pty))) : nullptr;
}

void RelayPort::PreparePoll(PollSet& set, TimePoint now) {
    if (m_held) {
        // Hang-up wakes the poll when the last holder closes.
        m_index = set.Add(m_pty->Master(), POLLIN);
    } else {
        // A hung-up master would wake every poll at once: look again a little later instead.
        m_index = PollSet::kNone;
        set.WakeBy(now + kOpenCheck);
    }
}

bool RelayPort::AfterPoll(const PollSet& set) {
    if (m_index == PollSet::kNone) {
        m_held = m_pty->SlaveHeld();
        return m_held;
    }
    short events = set.Revents(m_index);
    if (events & POLLIN) {
        Drain();
    }
    if (events & (POLLHUP | POLLERR)) {
        m_held = false;
        return true;
    }
    return false;
}

void RelayPort::Drain() {
    // Whatever the station writes to the relay port means nothing to the card.
    char buffer[512];
    while (true) {
        ssize_t n = read(m_pty->Master(), buffer, sizeof buffer);
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
}

}  // namespace cardsim
