#pragma once

// Running the simulated card in tests, and talking to ports as the modem library does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_for.h"

namespace harness {

using proc::Fd;
using proc::WriteAll;

// CR and LF made visible, so that a failing comparison of wire bytes can be read.
inline std::string Visible(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

inline double MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline std::string LinkTarget(const std::string& path) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

inline bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A serial port opened as the modem library does: raw, no controlling terminal.
inline int OpenPort(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        termios settings{};
        tcgetattr(fd, &settings);
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

// Reads until done(bytes so far) holds; everything read up to the deadline otherwise.
inline std::string ReadWhileNot(int fd, const std::function<bool(const std::string&)>& done) {
    std::string got;
    proc::ReadInto(fd, got, done, kDeadline);
    return got;
}

inline std::string ReadUntil(int fd, std::string_view until, std::size_t atLeast = 0) {
    return ReadWhileNot(fd, [&](const std::string& got) {
        return got.size() >= atLeast && got.find(until) != std::string::npos;
    });
}

// Sends a command and reads up to its final OK or ERROR.
inline std::string Exchange(int fd, const std::string& command) {
    if (!WriteAll(fd, command + "\r")) {
        return "<write failed>";
    }
    return ReadWhileNot(fd, [](const std::string& got) {
        return got.ends_with("\r\nOK\r\n") || got.ends_with("ERROR\r\n");
    });
}

// True once the descriptor of a port reports hang-up, reading away whatever came before it.
inline bool SeesHangUp(int fd) {
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            if (p.revents & (POLLHUP | POLLERR)) {
                return true;
            }
            char buffer[4096];
            if (read(fd, buffer, sizeof buffer) < 0 && errno == EIO) {
                return true;
            }
        }
    }
    return false;
}

struct LogLine {
    double ms = 0;
    std::string event;
    std::string detail;
};

inline std::vector<LogLine> ReadLog(const std::string& path) {
    std::vector<LogLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        LogLine line;
        std::size_t space = text.find(' ');
        line.ms = std::atof(text.substr(0, space).c_str());
        std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
        std::size_t second = rest.find(' ');
        line.event = rest.substr(0, second);
        line.detail = second == std::string::npos ? "" : rest.substr(second + 1);
        lines.push_back(line);
    }
    return lines;
}

// The lines of one event, in order.
inline std::vector<LogLine> OfEvent(const std::vector<LogLine>& lines, const std::string& event) {
    std::vector<LogLine> picked;
    for (const LogLine& line : lines) {
        if (line.event == event) {
            picked.push_back(line);
        }
    }
    return picked;
}

// "on" and "off" for each time the relay was switched, in order.
inline std::vector<std::string> RelaySwitches(const std::vector<LogLine>& lines) {
    std::vector<std::string> switches;
    for (const LogLine& line : OfEvent(lines, "RELAY")) {
        if (line.detail == "on" || line.detail == "off") {
            switches.push_back(line.detail);
        }
    }
    return switches;
}

// Index of the first line at or after `from` with this event and detail; -1 when none.
inline int FindLog(const std::vector<LogLine>& lines, const std::string& event,
                   const std::string& detail, int from = 0) {
    for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i) {
        if (lines[i].event == event && lines[i].detail == detail) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A cardsim process that is always killed and reaped, also when a test fails half-way.
class Cardsim {
public:
    // Starts the binary and waits for its "ready" line.
    ::testing::AssertionResult Start(const std::vector<std::string>& args) {
        if (!Spawn(args, "")) {
            return ::testing::AssertionFailure() << "cannot start " << CARDSIM_BIN;
        }
        std::string got = ReadUntil(m_out.Get(), "\n");
        if (got != "ready\n") {
            return ::testing::AssertionFailure()
                   << "cardsim said '" << Visible(got) << "' instead of ready";
        }
        return ::testing::AssertionSuccess();
    }

    // Starts a card in <dir>/dev that boots in 50 ms; a script, when given, is written to
    // <dir>/card.script first. More arguments go between the two.
    ::testing::AssertionResult StartIn(const TempDir& dir, const std::string& script = "",
                                       std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--dir", dir.PathOf("dev"), "--boot-ms", "50"});
        if (!script.empty()) {
            args.insert(args.end(), {"--script", dir.Write("card.script", script)});
        }
        return Start(args);
    }

    // Runs the binary to its end, its stderr into errPath; the exit status, -1 at the deadline.
    int RunToExit(const std::vector<std::string>& args, const std::string& errPath) {
        return Spawn(args, errPath) ? WaitExit() : -1;
    }

    void Signal(int signal) const { m_process.Signal(signal); }

    // The exit status once the process ends; -1 when it is still running at the deadline.
    int WaitExit() { return m_process.WaitExit(kDeadline).value_or(-1); }

private:
    bool Spawn(const std::vector<std::string>& args, const std::string& errPath) {
        std::vector<std::string> argv = {CARDSIM_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        m_out.Reset(m_process.StartPiped(argv, errPath));
        return m_out.Get() >= 0;
    }

    Fd m_out;
    proc::Child m_process{0s};  // killed at once; goes before its pipe
};

}  // namespace harness
