// brenkor_line on a real X server of 1920x1080 with four sockets and no cards: the station
// windows open on their grid cells, a station killed with SIGKILL is started again and a
// notice shows on its cell, and ending the line ends every station. Screenshots stay in the
// build tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRect>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"
#include "tests/common/virtual_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proc::ToolRun;

constexpr auto kDeadline = 15s;  // for each window, restart and exit
constexpr int kSockets = 4;
// The room brenkor_line leaves around each window for a window manager's frame.
constexpr int kFrameLeft = 6, kFrameTop = 40, kFrameRight = 6, kFrameBottom = 6;

// xdotool's shell-style geometry report as a rectangle.
QRect Geometry(const std::string& report) {
    QRect rect;
    std::stringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        int value = std::atoi(line.c_str() + line.find('=') + 1);
        if (line.starts_with("X=")) {
            rect.moveLeft(value);
        } else if (line.starts_with("Y=")) {
            rect.moveTop(value);
        } else if (line.starts_with("WIDTH=")) {
            rect.setWidth(value);
        } else if (line.starts_with("HEIGHT=")) {
            rect.setHeight(value);
        }
    }
    return rect;
}

bool Gone(int pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class LineOnX : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdpyinfo", "xdotool", "import"}) {
            if (!proc::OnPath(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
            }
        }
        // As installed: the line and the station in one folder, with the plan and the library.
        fs::copy_file(LINE_BIN, m_bin.PathOf("brenkor_line"));
        fs::copy_file(STATION_BIN, m_bin.PathOf("brenkor_test"));
        fs::copy_file(GPRS_LIBRARY, m_bin.PathOf("libGPRS.so"));
        m_bin.Write("test.ini",
                    "[Setting]\r\nTITAL=E1750 line\r\nCOMANDINDEX=1\r\nDISP_TYPE=1\r\n"
                    "LOOP_NUM=1\r\n\r\n[1]\r\nATCOMMAND=AT\r\n");
        ::mkdir(m_scratch.PathOf("runtime").c_str(), 0700);
        ::mkdir(m_scratch.PathOf("dev").c_str(), 0700);
        for (int socket = 1; socket <= kSockets; ++socket) {
            ::mkdir(m_scratch.PathOf("dev/socket" + std::to_string(socket)).c_str(), 0700);
        }
        ASSERT_EQ(m_display.Start(kDeadline), "") << "the virtual display did not start";
        fs::create_directories(SCREENSHOT_DIR);
    }

    void StartLine() {
        ASSERT_TRUE(m_line.Start(
            {m_bin.PathOf("brenkor_line"), "--sockets", "1-" + std::to_string(kSockets)},
            {m_display.Env(), "QT_QPA_PLATFORM=xcb",
             "BRENKOR_DEVICE_DIR=" + m_scratch.PathOf("dev"),
             "BRENKOR_RESULTS=" + m_scratch.PathOf("results.db"),
             "XDG_RUNTIME_DIR=" + m_scratch.PathOf("runtime"),
             std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS +
                 ":print_suppressions=0"},
            m_scratch.PathOf("line.out")));
    }

    std::string LineSaid() const { return harness::ReadFile(m_scratch.PathOf("line.out")); }

    ToolRun X(const std::vector<std::string>& argv) {
        static int runs = 0;
        return proc::RunTool(argv, {m_display.Env(), "LC_ALL=C.UTF-8"},
                             m_scratch.PathOf("tool" + std::to_string(++runs) + ".out"), kDeadline);
    }

    // The visible window whose name matches the pattern and, when given, whose process is not
    // `not_pid`; empty when none showed in time.
    std::string FindWindow(const std::string& pattern, int notPid = 0) {
        std::optional<std::string> found = proc::PollFor(
            [&]() -> std::optional<std::string> {
                ToolRun run = X({"xdotool", "search", "--onlyvisible", "--name", pattern});
                std::stringstream ids(run.out);
                std::string id;
                while (run.exitedZero && std::getline(ids, id)) {
                    if (notPid == 0 || Pid(id) != notPid) {
                        return id;
                    }
                }
                return std::nullopt;
            },
            kDeadline);
        return found.value_or("");
    }

    QRect WindowRect(const std::string& window) {
        return Geometry(X({"xdotool", "getwindowgeometry", "--shell", window}).out);
    }

    int Pid(const std::string& window) {
        return std::atoi(X({"xdotool", "getwindowpid", window}).out.c_str());
    }

    void Screenshot(const std::string& name) {
        const fs::path shot = fs::path(SCREENSHOT_DIR) / name;
        fs::remove(shot);
        ToolRun photo = X({"import", "-window", "root", shot.string()});
        EXPECT_TRUE(photo.exitedZero && fs::exists(shot)) << photo.out;
    }

    harness::TempDir m_scratch{"line_e2e"};
    harness::TempDir m_bin{"line_e2e_bin"};
    proc::VirtualDisplay m_display{m_scratch.Path(), "1920x1080x24"};
    proc::Child m_line{10s};
};

TEST_F(LineOnX, FourSocketsInAGridRestartedWhenKilledAndEndedWithTheLine) {
    StartLine();

    // The windows, their places and their processes, by socket.
    std::vector<QRect> windows;
    std::vector<int> pids;
    for (int socket = 1; socket <= kSockets; ++socket) {
        const std::string window = FindWindow("\\[" + std::to_string(socket) + "\\]$");
        ASSERT_FALSE(window.empty()) << "no window of socket " << socket << "; the line said:\n"
                                     << LineSaid();
        windows.push_back(WindowRect(window));
        pids.push_back(Pid(window));
    }
    const std::string status = FindWindow("^brenkor_test \\(all sockets\\)$");
    ASSERT_FALSE(status.empty()) << LineSaid();
    const QRect statusRect = WindowRect(status);

    // A 2x2 grid of equal cells from the top-left corner, each cell a window and its frame.
    const QRect screen(0, 0, 1920, 1080);
    const int cellWidth = windows[0].width() + kFrameLeft + kFrameRight;
    const int cellHeight = windows[0].height() + kFrameTop + kFrameBottom;
    for (int i = 0; i < kSockets; ++i) {
        SCOPED_TRACE("socket " + std::to_string(i + 1));
        EXPECT_EQ(windows[i].size(), windows[0].size());
        EXPECT_EQ(windows[i].topLeft(), QPoint((i % 2) * cellWidth, (i / 2) * cellHeight));
        EXPECT_TRUE(screen.contains(windows[i]));
        EXPECT_FALSE(windows[i].intersects(statusRect));
        EXPECT_NE(pids[i], 0);
    }
    EXPECT_TRUE(screen.contains(statusRect));
    EXPECT_LE(2 * cellWidth, screen.width());
    EXPECT_LE(2 * cellHeight, screen.height());
    Screenshot("line.png");

    // Socket 2 dies: a new station opens on its cell, and the notice lies on that cell.
    ::kill(pids[1], SIGKILL);
    const std::string notice = FindWindow("^Socket 2 restarted$");
    ASSERT_FALSE(notice.empty()) << LineSaid();
    const QRect cell(windows[1].topLeft(), QSize(cellWidth, cellHeight));
    EXPECT_TRUE(cell.contains(WindowRect(notice))) << "the notice is off its socket's cell";
    const std::string again = FindWindow("\\[2\\]$", pids[1]);
    ASSERT_FALSE(again.empty()) << "socket 2 did not start again; the line said:\n" << LineSaid();
    EXPECT_EQ(WindowRect(again).topLeft(), windows[1].topLeft());
    pids[1] = Pid(again);
    EXPECT_TRUE(
        X({"xdotool", "search", "--onlyvisible", "--name", "^Socket 2 restarted$"}).exitedZero)
        << "the notice went away with the new window";
    Screenshot("line-restarted.png");

    // Socket 3 is closed from outside: it closes as cleanly as by its operator, but the line
    // still takes it for a station that ended and starts it again.
    ::kill(pids[2], SIGTERM);
    ASSERT_FALSE(FindWindow("^Socket 3 restarted$").empty())
        << "a station stopped by SIGTERM was taken for one its operator closed; the line "
           "said:\n"
        << LineSaid();
    const std::string third = FindWindow("\\[3\\]$", pids[2]);
    ASSERT_FALSE(third.empty()) << "socket 3 did not start again; the line said:\n" << LineSaid();
    pids[2] = Pid(third);

    // Ending the line ends every station, each closing as its operator would.
    m_line.Signal(SIGTERM);
    std::optional<int> exit = m_line.WaitExit(kDeadline);
    ASSERT_TRUE(exit.has_value()) << "the line is still running; it said:\n" << LineSaid();
    EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "wait status " << *exit;
    for (int i = 0; i < kSockets; ++i) {
        EXPECT_TRUE(Gone(pids[i])) << "the station of socket " << i + 1 << " still runs";
    }
    const std::string said = LineSaid();
    // Each station once at the end, and socket 3's first station before.
    std::size_t closings = 0;
    for (std::size_t at = said.find("closing on signal 15"); at != std::string::npos;
         at = said.find("closing on signal 15", at + 1)) {
        ++closings;
    }
    EXPECT_EQ(closings, static_cast<std::size_t>(kSockets) + 1) << said;
}

}  // namespace
