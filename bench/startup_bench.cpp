// How long the station takes from its start to a shown main dialog, and how much memory it
// holds once idle, measured from outside on a virtual X display: the station reads no options
// or environment of its own, so it is started as on a line PC, from a folder with its modem
// library and plan, and watched through the X server. The window counts as shown once it is
// mapped and viewable; without a window manager Qt paints it on the expose that follows.
// Five runs; the medians are compared with the targets.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 5;
constexpr double kStartTargetMs = 400;
constexpr double kMemoryTargetMb = 80;
constexpr auto kIdle = 1s;
constexpr auto kDeadline = 10s;

// A child that dies with the bench and is always reaped.
class Child {
public:
    Child() = default;
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // env entries are added to the bench's environment; output goes to logPath; passFd, when
    // given, becomes fd 3 of the child.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& logPath, int passFd = -1) {
        pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid < 0) {
            return false;
        }
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            if (passFd >= 0) {
                ::dup2(passFd, 3);
            }
            for (const std::string& entry : env) {
                std::string name = entry.substr(0, entry.find('='));
                ::setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
            }
            std::vector<char*> raw;
            for (const std::string& arg : argv) {
                raw.push_back(const_cast<char*>(arg.c_str()));
            }
            raw.push_back(nullptr);
            ::execvp(raw[0], raw.data());
            ::_exit(127);
        }
        return true;
    }

    pid_t Pid() const { return m_pid; }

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

    std::optional<int> WaitExit(Clock::duration deadline) {
        auto end = Clock::now() + deadline;
        while (Running()) {
            if (Clock::now() > end) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(2ms);
        }
        return m_status;
    }

    void Stop() {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGTERM);
        if (!WaitExit(1s)) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

struct Scratch {
    fs::path dir;
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a short X tool; its output when it exits with 0 in time.
std::optional<std::string> RunTool(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env, const Scratch& scratch) {
    const std::string log = (scratch.dir / "tool.out").string();
    fs::remove(log);
    Child tool;
    if (!tool.Start(argv, env, log)) {
        return std::nullopt;
    }
    std::optional<int> status = tool.WaitExit(kDeadline);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return std::nullopt;
    }
    return ReadFile(log);
}

std::optional<std::string> StartDisplay(Child& server, const Scratch& scratch) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    bool started = server.Start(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"},
        {}, (scratch.dir / "xvfb.log").string(), fds[1]);
    ::close(fds[1]);
    std::string number;
    auto end = Clock::now() + kDeadline;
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
        return std::nullopt;
    }
    std::string display = ":" + number.substr(0, number.find('\n'));
    while (Clock::now() < end) {
        if (RunTool({"xdpyinfo", "-display", display}, {}, scratch)) {
            return display;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// Resident and peak resident memory of a process, in MB.
std::pair<double, double> MemoryOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    double rss = -1;
    double peak = -1;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            rss = std::atof(line.c_str() + 6) / 1024.0;
        } else if (line.starts_with("VmHWM:")) {
            peak = std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return {rss, peak};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Sample {
    double shownMs;
    double rssMb;
    double peakMb;
};

std::optional<Sample> MeasureOnce(const fs::path& station, const std::string& display,
                                  const std::string& token, const Scratch& scratch) {
    const std::vector<std::string> xEnv = {"DISPLAY=" + display};
    Child program;
    auto start = Clock::now();
    if (!program.Start({station.string()},
                       {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                        "XDG_RUNTIME_DIR=" + (scratch.dir / "runtime").string()},
                       (scratch.dir / "station.log").string())) {
        return std::nullopt;
    }
    std::string window;
    while (window.empty()) {
        if (!program.Running() || Clock::now() - start > kDeadline) {
            std::fprintf(stderr, "the station's window did not show:\n%s\n",
                         ReadFile(scratch.dir / "station.log").c_str());
            return std::nullopt;
        }
        if (auto found =
                RunTool({"xdotool", "search", "--onlyvisible", "--name", token}, xEnv, scratch)) {
            window = found->substr(0, found->find('\n'));
        }
    }
    Sample sample{};
    sample.shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(kIdle);
    std::tie(sample.rssMb, sample.peakMb) = MemoryOf(program.Pid());
    RunTool({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}, xEnv, scratch);
    if (!program.WaitExit(kDeadline)) {
        std::fprintf(stderr, "the station did not end on Escape\n");
    }
    return sample;
}

}  // namespace

int main() {
    for (const char* tool : {"Xvfb", "xdpyinfo", "xdotool"}) {
        std::string check = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (std::system(check.c_str()) != 0) {
            std::fprintf(stderr, "%s is not installed (scripts/install-deps installs it)\n", tool);
            return 2;
        }
    }
    Scratch scratch;
    std::string pattern = (fs::temp_directory_path() / "startup_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    scratch.dir = pattern;
    fs::create_directory(scratch.dir / "station");
    fs::create_directory(scratch.dir / "runtime");
    fs::permissions(scratch.dir / "runtime", fs::perms::owner_all);
    const fs::path station = scratch.dir / "station" / "brenkor_test";
    fs::copy_file(STATION_BIN, station);
    fs::copy_file(GPRS_LIBRARY, scratch.dir / "station" / "libGPRS.so");

    // The example plan, titled so that this bench's window is told from any other.
    const std::string token = "startup-bench-" + std::to_string(::getpid());
    std::istringstream example(ReadFile(EXAMPLE_PLAN));
    std::ofstream plan(scratch.dir / "station" / "test.ini", std::ios::binary);
    for (std::string line; std::getline(example, line);) {
        plan << (line.starts_with("TITAL=") ? "TITAL=3G数据卡生产测试 " + token : line) << "\n";
    }
    plan.close();

    Child server;
    std::optional<std::string> display = StartDisplay(server, scratch);
    if (!display) {
        std::fprintf(stderr, "no virtual display:\n%s\n",
                     ReadFile(scratch.dir / "xvfb.log").c_str());
        return 2;
    }

    std::vector<double> shown;
    std::vector<double> rss;
    std::vector<double> peak;
    for (int run = 1; run <= kRuns; ++run) {
        std::optional<Sample> sample = MeasureOnce(station, *display, token, scratch);
        if (!sample) {
            return 2;
        }
        std::printf("run %d: window shown after %6.1f ms, resident %5.1f MB idle (peak %5.1f MB)\n",
                    run, sample->shownMs, sample->rssMb, sample->peakMb);
        shown.push_back(sample->shownMs);
        rss.push_back(sample->rssMb);
        peak.push_back(sample->peakMb);
    }
    double shownMedian = Median(shown);
    double rssMedian = Median(rss);
    bool fast = shownMedian < kStartTargetMs;
    bool small = rssMedian < kMemoryTargetMb;
    std::printf("median start to shown window: %.1f ms (target < %.0f ms) %s\n", shownMedian,
                kStartTargetMs, fast ? "ok" : "OVER");
    std::printf("median resident memory idle:  %.1f MB (target < %.0f MB) %s; peak %.1f MB\n",
                rssMedian, kMemoryTargetMb, small ? "ok" : "OVER", Median(peak));
    return fast && small ? 0 : 1;
}
