#include "tools/cardsim/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cardsim {

std::unique_ptr<Pty> Pty::Create(std::string* error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) {
        *error = std::string("posix_openpt: ") + std::strerror(errno);
        return nullptr;
    }
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name)) {
        *error = std::string("cannot unlock the pty: ") + std::strerror(errno);
        close(master);
        return nullptr;
    }
    // Termios set through the master apply to the slave. Raw from the start: with the default
    // ECHO the slave would send our replies straight back to us as commands until its opener
    // makes it raw.
    termios settings{};
    if (tcgetattr(master, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(master, TCSANOW, &settings);
    }
    int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        close(master);
        return nullptr;
    }
    close(slave);
    return std::unique_ptr<Pty>(new Pty(master, name));
}

Pty::~Pty() {
    close(m_master);
}

bool Pty::SlaveHeld() const {
    pollfd p{m_master, 0, 0};
    return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

void Pty::DropOutput() {
    tcflush(m_master, TCOFLUSH);
}

}  // namespace cardsim
