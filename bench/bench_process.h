#pragma once

// Child processes and a simulated card for the benchmarks: always stopped and reaped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr auto kDeadline = 5s;

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench.XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// A child process that is asked to stop, then killed if it does not, and always reaped. It
// also dies with us (PR_SET_PDEATHSIG) when the bench itself is killed.
class Child {
public:
    Child() = default;
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Forks; the child runs body and never returns. False when fork fails.
    template <typename Body>
    bool Fork(Body body) {
        pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(1);
            }
            body();
            ::_exit(127);
        }
        return m_pid > 0;
    }

    void Stop() {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGTERM);
        auto end = Clock::now() + kDeadline;
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > end) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

inline bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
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

// Reads from a non-blocking descriptor until the bytes end with `until`; false at the deadline
// or when the other side goes away.
inline bool ReadUntilEnd(int fd, std::string_view until, std::string& got) {
    got.clear();
    auto end = Clock::now() + kDeadline;
    char buffer[512];
    while (!std::string_view(got).ends_with(until)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
    }
    return true;
}

// cardsim on a device directory, stopped and reaped when this goes away.
class Cardsim {
public:
    // Starts a card in dir that boots in 50 ms; more options follow.
    bool Start(const std::string& dir, std::vector<std::string> more = {}) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return false;
        }
        Fd readEnd(pipeFds[0]);
        Fd writeEnd(pipeFds[1]);
        std::vector<std::string> args = {CARDSIM_BIN, "--dir", dir, "--boot-ms", "50"};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        bool forked = m_child.Fork([&] {
            ::dup2(writeEnd.Get(), STDOUT_FILENO);
            ::execv(argv[0], argv.data());
        });
        writeEnd.Reset();
        if (!forked) {
            return false;
        }
        std::string said;
        ::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK);
        if (!ReadUntilEnd(readEnd.Get(), "\n", said) || said != "ready\n") {
            std::fprintf(stderr, "cardsim did not say ready\n");
            return false;
        }
        return true;
    }

private:
    Child m_child;
};

}  // namespace bench
