#pragma once

// An Xvfb server for whatever drives a real window from outside, tests and benchmarks alike.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "tests/common/child_process.h"

namespace proc {

// Xvfb on a display number it picks itself among the free ones, and kept for the whole run
// (-noreset), since clients come and go. Stopped and reaped with this object.
class VirtualDisplay {
public:
    // The server's log and the output of the probes go into folder. screen: WIDTHxHEIGHTxDEPTH.
    explicit VirtualDisplay(std::filesystem::path folder, std::string screen = "1024x768x24")
        : m_folder(std::move(folder)), m_screen(std::move(screen)) {}

    // Starts the server and waits, up to deadline for each, until it names its display and then
    // answers on it. Empty when it does; what went wrong otherwise.
    std::string Start(Clock::duration deadline) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return std::string("no pipe: ") + std::strerror(errno);
        }
        bool started = m_server.Start(
            {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", m_screen},
            {}, LogPath(), fds[1]);
        ::close(fds[1]);
        std::string number;
        auto end = Clock::now() + deadline;
        while (started && number.find('\n') == std::string::npos && Clock::now() < end) {
            pollfd ready{fds[0], POLLIN, 0};
            if (::poll(&ready, 1, 10) > 0) {
                char buffer[32];
                ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                number.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            return "Xvfb named no display: " + Log();
        }
        m_display = ":" + number.substr(0, number.find('\n'));
        const std::string probe = (m_folder / "xdpyinfo.out").string();
        bool answers = PollFor(
            [&] {
                return m_server.Running() &&
                       RunTool({"xdpyinfo", "-display", m_display}, {}, probe, deadline).exitedZero;
            },
            deadline);
        return answers ? std::string() : "display " + m_display + " does not answer";
    }

    // ":N" once started.
    const std::string& Name() const { return m_display; }
    std::string Env() const { return "DISPLAY=" + m_display; }
    std::string Log() const { return ReadFile(LogPath()); }

private:
    std::string LogPath() const { return (m_folder / "xvfb.log").string(); }

    std::filesystem::path m_folder;
    std::string m_screen;
    Child m_server;
    std::string m_display;
};

}  // namespace proc
