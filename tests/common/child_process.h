#pragma once

// Child processes for tests and benchmarks alike, so free of any test framework: a child dies
// with us, is asked to stop before it is killed, and is always reaped. With it the small parts
// around one: descriptors, a scratch folder, whole writes, reads up to a condition.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace proc {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether a program is on PATH.
inline bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Polls until found() gives a value (true, a non-empty optional) or the deadline passes.
template <typename F>
auto PollFor(F found, Clock::duration deadline) -> decltype(found()) {
    auto end = Clock::now() + deadline;
    while (true) {
        if (auto value = found()) {
            return value;
        }
        if (Clock::now() > end) {
            return {};
        }
        std::this_thread::sleep_for(10ms);
    }
}

// A folder under the system's temporary one, removed with all it holds; its path is empty when
// it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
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

    const std::filesystem::path& Path() const { return m_path; }
    std::string PathOf(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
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

// Reads onto got until done(got) holds; false when the deadline passes or the other side goes
// away first. The descriptor may be blocking or not: it is polled before each read.
template <typename Done>
bool ReadInto(int fd, std::string& got, const Done& done, Clock::duration deadline) {
    auto end = Clock::now() + deadline;
    char buffer[4096];
    while (!done(got)) {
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

// A child process that dies with us, even when we are killed (only the forking thread must live
// as long as it). Stopping asks it with SIGTERM and kills it when it has not gone within its
// grace time, or kills it at once when that is zero; either way it is reaped.
class Child {
public:
    explicit Child(Clock::duration grace = 1s) : m_grace(grace) {}
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Forks, after stopping the child this held before; the new child runs body and never
    // returns. False when fork fails.
    template <typename Body>
    bool Fork(Body body) {
        Stop();
        pid_t parent = ::getpid();
        m_status.reset();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            body();
            ::_exit(127);
        }
        return m_pid > 0;
    }

    // argv[0] is looked up on PATH. env entries are added to our environment, replacing the
    // same names. Output is appended to outPath, stderr to errPath or else with stdout; fd 3 of
    // the child becomes passFd when that is given.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& outPath, int passFd = -1, const std::string& errPath = "") {
        // Everything that allocates is done here: after fork only async-signal-safe calls.
        std::vector<std::string> args = argv;
        std::vector<std::string> envp = env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string_view name(*entry, std::strcspn(*entry, "="));
            bool replaced = false;
            for (const std::string& set : env) {
                replaced = replaced || (set.size() > name.size() && set.starts_with(name) &&
                                        set[name.size()] == '=');
            }
            if (!replaced) {
                envp.emplace_back(*entry);
            }
        }
        std::vector<char*> rawArgs = Pointers(args);
        std::vector<char*> rawEnv = Pointers(envp);
        return Fork([&] {
            int null = ::open("/dev/null", O_RDONLY);
            int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            int err = errPath.empty()
                          ? out
                          : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(null, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            if (passFd == 3) {
                ::fcntl(3, F_SETFD, 0);  // dup2 onto itself would leave close-on-exec set
            } else if (passFd >= 0) {
                ::dup2(passFd, 3);
            }
            ::execvpe(rawArgs[0], rawArgs.data(), rawEnv.data());
        });
    }

    // argv[0] is a path. Standard output goes into a pipe, whose read end is returned (-1 when
    // the child did not start); stderr into errPath, emptied first, when given, else with ours.
    int StartPiped(const std::vector<std::string>& argv, const std::string& errPath = "") {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return -1;
        }
        std::vector<std::string> args = argv;
        std::vector<char*> raw = Pointers(args);
        bool forked = Fork([&] {
            ::dup2(fds[1], STDOUT_FILENO);
            if (!errPath.empty()) {
                ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
            }
            ::execv(raw[0], raw.data());
        });
        ::close(fds[1]);
        if (!forked) {
            ::close(fds[0]);
            return -1;
        }
        return fds[0];
    }

    pid_t Pid() const { return m_pid; }

    void Signal(int signal) const {
        if (m_pid > 0) {  // never kill(-1, ...), which would reach every process we may signal
            ::kill(m_pid, signal);
        }
    }

    bool Running() {
        if (m_pid <= 0) {
            return false;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            m_pid = -1;
            return false;
        }
        return true;
    }

    // The wait status once the child has ended, checked every `every` up to the deadline; none
    // if it has not ended by then.
    std::optional<int> WaitExit(Clock::duration deadline, Clock::duration every = 5ms) {
        auto end = Clock::now() + deadline;
        while (Running()) {
            if (Clock::now() > end) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(every);
        }
        return m_status;
    }

    void Stop() {
        if (m_pid <= 0) {
            return;
        }
        if (m_grace > Clock::duration::zero()) {
            ::kill(m_pid, SIGTERM);
            if (WaitExit(m_grace)) {
                return;
            }
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    // Null-terminated pointers into strings that outlive the exec.
    static std::vector<char*> Pointers(std::vector<std::string>& strings) {
        std::vector<char*> raw;
        for (std::string& text : strings) {
            raw.push_back(text.data());
        }
        raw.push_back(nullptr);
        return raw;
    }

    Clock::duration m_grace;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

struct ToolRun {
    bool exitedZero = false;
    std::string out;  // stdout and stderr together
};

// Runs a short program to its end, at most deadline; its output goes through outPath, which is
// emptied first. `every` is how often it is checked for having ended.
inline ToolRun RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& outPath, Clock::duration deadline,
                       Clock::duration every = 5ms) {
    std::error_code ignored;
    std::filesystem::remove(outPath, ignored);
    Child tool;
    ToolRun run;
    if (!tool.Start(argv, env, outPath)) {
        return run;
    }
    std::optional<int> status = tool.WaitExit(deadline, every);
    run.exitedZero = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    run.out = ReadFile(outPath);
    return run;
}

}  // namespace proc
