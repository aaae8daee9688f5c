#pragma once

// Running the simulated card in tests, and talking to ports as the modem library does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/temp_dir.h"
#include "tests/common/wait_for.h"

namespace harness {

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

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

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

inline bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until done(bytes so far) holds; everything read up to the deadline otherwise.
inline std::string ReadWhileNot(int fd, const std::function<bool(const std::string&)>& done) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!done(got)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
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
    Cardsim() = default;
    ~Cardsim() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
    }
    Cardsim(const Cardsim&) = delete;
    Cardsim& operator=(const Cardsim&) = delete;

    // Starts the binary and waits for its "ready" line.
    ::testing::AssertionResult Start(const std::vector<std::string>& args) {
        if (!Spawn(args, "")) {
            return ::testing::AssertionFailure() << "cannot start " << CARDSIM_BIN;
        }
        std::string got = ReadUntil(m_out, "\n");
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

    void Signal(int signal) const { kill(m_pid, signal); }

    // The exit status once the process ends; -1 when it is still running at the deadline.
    int WaitExit() {
        int status = 0;
        bool ended = WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; });
        if (!ended) {
            return -1;
        }
        m_pid = -1;
        return status;
    }

private:
    bool Spawn(const std::vector<std::string>& args, const std::string& errPath) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            return false;
        }
        std::vector<std::string> argv = {CARDSIM_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& arg : argv) {
            raw.push_back(arg.data());
        }
        raw.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            if (!errPath.empty()) {
                int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(err, STDERR_FILENO);
            }
            execv(raw[0], raw.data());
            _exit(127);
        }
        close(pipeFds[1]);
        m_out = pipeFds[0];
        return m_pid > 0;
    }

    pid_t m_pid = -1;
    int m_out = -1;
};

}  // namespace harness
