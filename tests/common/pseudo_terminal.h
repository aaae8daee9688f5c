#pragma once

// A pseudo-terminal pair: its slave stands in for a serial port, its master watches it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace harness {

class PseudoTerminal {
public:
    PseudoTerminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0) {
            return;
        }
        m_slavePath = name;
    }
    ~PseudoTerminal() {
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // False when no pseudo-terminal could be had; the slave's path is empty then.
    bool Ready() const { return !m_slavePath.empty(); }
    // The /dev/pts node, there as long as this object lives.
    const std::string& SlavePath() const { return m_slavePath; }
    // The other end: what is written here is read from the slave, and the reverse.
    int MasterFd() const { return m_master; }

    // Read through the master, so the slave need not be opened again.
    termios SlaveSettings() const {
        termios tio{};
        EXPECT_EQ(::tcgetattr(m_master, &tio), 0) << std::strerror(errno);
        return tio;
    }

    // The master reports a hang-up once no descriptor of the slave is open: a relay on this
    // port is off.
    bool SlaveHeld() const {
        pollfd watch{m_master, POLLIN, 0};
        EXPECT_GE(::poll(&watch, 1, 0), 0);
        return (watch.revents & POLLHUP) == 0;
    }

private:
    int m_master = -1;
    std::string m_slavePath;
};

}  // namespace harness
