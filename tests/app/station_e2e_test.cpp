// The built station on a virtual X display: it opens its window with the plan's title at the
// top-left corner, is photographed, and ends with status 0 on Escape.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 10s;  // for the display, the window and the exit, each

// Whether a program is on PATH.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// A child process that is always ended and reaped: terminated politely first, killed if it
// does not go within a second.
class Child {
public:
    Child() = default;
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // argv[0] is looked up on PATH. env entries are added to this process's environment,
    // replacing the same names. Output goes to outPath (stdout and stderr together);
    // fd 3 of the child becomes passFd when that is given.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& outPath, int passFd = -1) {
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
        std::vector<std::string> args = argv;
        std::vector<char*> rawArgs;
        for (std::string& arg : args) {
            rawArgs.push_back(arg.data());
        }
        rawArgs.push_back(nullptr);
        std::vector<char*> rawEnv;
        for (std::string& entry : envp) {
            rawEnv.push_back(entry.data());
        }
        rawEnv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (passFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, passFd, 3);
        }
        int rc = posix_spawnp(&m_pid, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
        }
        return rc == 0;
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

    // The wait status once the child has ended, polled up to the deadline; none if it has not.
    std::optional<int> WaitExit(Clock::duration deadline = kDeadline) {
        auto end = Clock::now() + deadline;
        while (Running()) {
            if (Clock::now() > end) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(5ms);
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

struct ToolRun {
    bool exitedZero = false;
    std::string out;
};

// Runs a short X tool to its end, at most kDeadline.
ToolRun RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const harness::TempDir& scratch) {
    static int runs = 0;
    std::string outPath = scratch.PathOf("tool" + std::to_string(++runs) + ".out");
    Child tool;
    ToolRun run;
    if (!tool.Start(argv, env, outPath)) {
        return run;
    }
    std::optional<int> status = tool.WaitExit();
    run.exitedZero = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    run.out = harness::ReadFile(outPath);
    return run;
}

// Polls until found() gives a value or the deadline passes.
template <typename F>
auto PollFor(F found) -> decltype(found()) {
    auto end = Clock::now() + kDeadline;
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

// An Xvfb server on a display number it picks itself among the free ones.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const harness::TempDir& scratch) : m_scratch(scratch) {}

    ::testing::AssertionResult Start() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return ::testing::AssertionFailure() << "no pipe: " << std::strerror(errno);
        }
        bool started = m_server.Start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                                       "-screen", "0", "1024x768x24"},
                                      {}, m_scratch.PathOf("xvfb.log"), fds[1]);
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
            return ::testing::AssertionFailure()
                   << "Xvfb named no display: " << harness::ReadFile(m_scratch.PathOf("xvfb.log"));
        }
        m_display = ":" + number.substr(0, number.find('\n'));
        bool answers = PollFor([&] {
            return m_server.Running() &&
                   RunTool({"xdpyinfo", "-display", m_display}, {}, m_scratch).exitedZero;
        });
        if (!answers) {
            return ::testing::AssertionFailure() << "display " << m_display << " does not answer";
        }
        return ::testing::AssertionSuccess();
    }

    const std::string& Name() const { return m_display; }
    std::string Env() const { return "DISPLAY=" + m_display; }

private:
    const harness::TempDir& m_scratch;
    Child m_server;
    std::string m_display;
};

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The station from a folder of its own, as on a line PC: program, modem library, plan
TEST(StationOnX, OpensTitledWindowAndEndsOnEscape) {
    for (const char* tool : {"Xvfb", "xdpyinfo", "xdotool", "xprop", "import"}) {
        if (!OnPath(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
        }
    }
    harness::TempDir scratch("station_e2e");
    harness::TempDir station("station_e2e_bin");
    fs::copy_file(STATION_BIN, station.PathOf("brenkor_test"));
    fs::copy_file(GPRS_LIBRARY, station.PathOf("libGPRS.so"));
    const std::string token = "e2e-" + std::to_string(::getpid());
    const std::string title = "3G数据卡生产测试 " + token;
    station.Write("test.ini", "[Setting]\r\nTITAL=" + title +
                                  "\r\nCOMANDINDEX=1,2\r\nDISP_TYPE=1\r\nLOOP_NUM=3\r\n"
                                  "\r\n[1]\r\nATCOMMAND=AT\r\n\r\n[2]\r\nATCOMMAND=ATI\r\n");
    const std::string runtime = scratch.PathOf("runtime");
    ::mkdir(runtime.c_str(), 0700);
    // A sanitizer build would report what the system's D-Bus library keeps until exit, which
    // is none of the station's doing; only leaks inside that library are set aside.
    const std::string suppressions = scratch.Write("lsan.supp", "leak:libdbus-1.so\n");

    VirtualDisplay display(scratch);
    ASSERT_TRUE(display.Start());
    const std::vector<std::string> xEnv = {display.Env(), "LC_ALL=C.UTF-8"};

    Child program;
    ASSERT_TRUE(
        program.Start({station.PathOf("brenkor_test")},
                      {display.Env(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime,
                       "LSAN_OPTIONS=suppressions=" + suppressions + ":print_suppressions=0"},
                      scratch.PathOf("station.log")));

    std::optional<std::string> found = PollFor([&]() -> std::optional<std::string> {
        if (!program.Running()) {
            return std::string();  // gone: no point waiting on
        }
        ToolRun search =
            RunTool({"xdotool", "search", "--onlyvisible", "--name", token}, xEnv, scratch);
        if (!search.exitedZero || search.out.empty()) {
            return std::nullopt;
        }
        return Trimmed(search.out.substr(0, search.out.find('\n')));
    });
    ASSERT_TRUE(found && !found->empty())
        << "no window titled " << token << " showed; the station said:\n"
        << harness::ReadFile(scratch.PathOf("station.log"));
    const std::string window = *found;

    ToolRun name = RunTool({"xprop", "-id", window, "_NET_WM_NAME", "WM_NAME"}, xEnv, scratch);
    ASSERT_TRUE(name.exitedZero) << name.out;
    EXPECT_NE(name.out.find(title), std::string::npos) << name.out;

    ToolRun geometry = RunTool({"xdotool", "getwindowgeometry", window}, xEnv, scratch);
    EXPECT_NE(geometry.out.find("Position: 0,0"), std::string::npos)
        << "opens at the top-left corner: " << geometry.out;

    const fs::path shots = SCREENSHOT_DIR;
    fs::create_directories(shots);
    const fs::path shot = shots / "main_dialog.png";
    fs::remove(shot);
    ToolRun photo = RunTool({"import", "-window", window, shot.string()}, xEnv, scratch);
    EXPECT_TRUE(photo.exitedZero) << photo.out;
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0) << shot;

    ToolRun escape =
        RunTool({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}, xEnv, scratch);
    EXPECT_TRUE(escape.exitedZero) << escape.out;
    std::optional<int> status = program.WaitExit();
    ASSERT_TRUE(status.has_value()) << "the station is still running after Escape";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wait status " << *status << "; the station said:\n"
        << harness::ReadFile(scratch.PathOf("station.log"));
}

}  // namespace
