/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a non-blocking pipe: the handler writes the
 * signal's number and TakeCaughtSignals drains them for the event loop. Both pipe ends are
 * process-wide and are set before the handler that writes to them is installed.
 */
#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

int g_writeEnd = -1;
int g_readEnd = -1;

void OnSignal(int number) {
    // The interrupted code may be about to read errno, which write can change.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds enough to end the program; dropping this one loses nothing.
    [[maybe_unused]] ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

int CatchTerminationSignals() {
    if (g_readEnd >= 0) {
        return g_readEnd;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    g_readEnd = fds[0];
    g_writeEnd = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(number, &action, nullptr) != 0) {
            return -1;
        }
    }
    return g_readEnd;
}

std::vector<int> TakeCaughtSignals(int fd) {
    std::vector<int> caught;
    unsigned char buffer[64];
    ssize_t n = 0;
    // An empty pipe gives EAGAIN, which ends the loop; after EINTR n is -1, so nothing is added.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < n; ++i) {
            caught.push_back(buffer[i]);
        }
    }
    return caught;
}

}  // namespace platform
