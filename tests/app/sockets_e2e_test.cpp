// Several sockets on one PC: the built station once per socket (`--socket N`), each with a
// simulated card and relay of its own in its socket's folder, all on one X display and one
// records file, driven in real time as the operator drives them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRect>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "res/resource_ids.h"
#include "results/local/result_store.h"
#include "tests/app/station_on_x.h"
#include "tests/common/cardsim_harness.h"
#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"
#include "tests/common/virtual_display.h"

namespace {

using namespace station_on_x;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using proc::ToolRun;

constexpr auto kDeadline = 10s;  // for the display, a window, a click, an exit
constexpr auto kRunDeadline = 40s;

// Four commands that cardsim answers at once, a short time-out for a card that is gone.
std::string Plan(int loops) {
    return "[Setting]\r\nTITAL=sockets\r\nCOMANDINDEX=1,2,3,4\r\nDISP_TYPE=1\r\nLOOP_NUM=" +
           std::to_string(loops) +
           "\r\nOPEN_SWITCH_TIME=500\r\n"
           "[1]\r\nCOMMANDTYPE=1\r\nTIMEOUT=500\r\nATCOMMAND=AT\r\nRETURNVALUE=OK\r\n"
           "[2]\r\nCOMMANDTYPE=2\r\nTIMEOUT=500\r\nATCOMMAND=AT+CGMI\r\n"
           "[3]\r\nCOMMANDTYPE=2\r\nTIMEOUT=500\r\nATCOMMAND=AT+CGSN\r\n"
           "[4]\r\nCOMMANDTYPE=1\r\nTIMEOUT=500\r\nATCOMMAND=AT+CPIN?\r\nRETURNVALUE=READY\r\n";
}

// One socket: its card, its station, what each of them said.
struct Socket {
    int number = 0;
    bool relay = false;  // the card's power goes through the socket's relay (loop mode)
    harness::Cardsim card;
    proc::Child station;
    std::string window;
    std::optional<QRect> start;
    std::string out;
    std::string err;
    std::string cardLog;

    std::string Said() const {
        return harness::ReadFile(out) + harness::ReadFile(err) + "the card's log:\n" +
               harness::ReadFile(cardLog);
    }
    int Verdicts() const { return VerdictCount(out); }
    std::vector<std::string> VerdictNames() const {
        std::vector<std::string> names;
        for (const OutLine& line : OutLines(out)) {
            if (line[0] == "verdict" && line.size() > 1) {
                names.push_back(line[1]);
            }
        }
        return names;
    }
    std::vector<std::string> Relay() const {
        return harness::RelaySwitches(harness::ReadLog(cardLog));
    }
};

class SocketsOnX : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (!proc::OnPath(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
            }
        }
        fs::copy_file(STATION_BIN, m_station.PathOf("brenkor_test"));
        fs::copy_file(GPRS_LIBRARY, m_station.PathOf("libGPRS.so"));
        ::mkdir(m_scratch.PathOf("runtime").c_str(), 0700);
        ASSERT_EQ(m_display.Start(kDeadline), "") << "the virtual display did not start";
    }

    std::string Root() const { return m_scratch.PathOf("dev"); }
    std::string Results() const { return m_scratch.PathOf("results.db"); }

    // The card of socket n in <root>/socket<n>, then the station of socket n, up to its window.
    ::testing::AssertionResult StartSocket(int n, std::vector<std::string> cardArgs = {}) {
        auto socket = std::make_unique<Socket>();
        socket->number = n;
        const std::string name = "socket" + std::to_string(n);
        socket->out = m_scratch.PathOf(name + ".out");
        socket->err = m_scratch.PathOf(name + ".err");
        socket->cardLog = m_scratch.PathOf(name + ".card.log");
        std::vector<std::string> args = {"--dir", Root() + "/" + name, "--boot-ms", "200",
                                         "--log", socket->cardLog};
        socket->relay = std::find(cardArgs.begin(), cardArgs.end(), "--relay") != cardArgs.end();
        args.insert(args.end(), cardArgs.begin(), cardArgs.end());
        if (::testing::AssertionResult started = socket->card.Start(args); !started) {
            return started;
        }
        if (!socket->station.Start(
                {m_station.PathOf("brenkor_test"), "--socket", std::to_string(n)},
                {m_display.Env(), "QT_QPA_PLATFORM=xcb", "BRENKOR_DEVICE_DIR=" + Root(),
                 "BRENKOR_RESULTS=" + Results(), "XDG_RUNTIME_DIR=" + m_scratch.PathOf("runtime"),
                 std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS +
                     ":print_suppressions=0"},
                socket->out, -1, socket->err)) {
            return ::testing::AssertionFailure() << "cannot start the station of " << name;
        }
        // The title ends in the socket's number; the pattern is a regular expression.
        socket->window = FindWindow({"--name", "\\[" + std::to_string(n) + "\\]$"});
        if (socket->window.empty()) {
            return ::testing::AssertionFailure() << "no window of " << name << " showed:\n"
                                                 << socket->Said();
        }
        if (::testing::AssertionResult placed = Place(*socket); !placed) {
            return placed;
        }
        m_sockets[n] = std::move(socket);
        return ::testing::AssertionSuccess();
    }

    // Every station opens at the top-left corner: each window goes to a cell of its own, as
    // brenkor_line places them, so that a click lands on its own START.
    ::testing::AssertionResult Place(Socket& socket) {
        ToolRun geometry = X({"xdotool", "getwindowgeometry", "--shell", socket.window});
        const QSize size = WindowSize(geometry.out);
        socket.start = MainDialogControl(IDC_START, size);
        if (!geometry.exitedZero || !socket.start) {
            return ::testing::AssertionFailure() << "the window's size fits no dialog units\n"
                                                 << geometry.out;
        }
        const int cell = socket.number - 1;
        ToolRun move =
            X({"xdotool", "windowmove", socket.window, std::to_string(cell % 2 * size.width()),
               std::to_string(cell / 2 * size.height())});
        return move.exitedZero ? ::testing::AssertionSuccess()
                               : ::testing::AssertionFailure() << move.out;
    }

    Socket& At(int n) { return *m_sockets.at(n); }

    std::string FindWindow(const std::vector<std::string>& search) {
        std::vector<std::string> argv = {"xdotool", "search", "--onlyvisible"};
        argv.insert(argv.end(), search.begin(), search.end());
        std::optional<std::string> found = proc::PollFor(
            [&]() -> std::optional<std::string> {
                ToolRun run = X(argv);
                if (!run.exitedZero || run.out.empty()) {
                    return std::nullopt;
                }
                return Trimmed(run.out.substr(0, run.out.find('\n')));
            },
            kDeadline);
        return found.value_or("");
    }

    ToolRun X(const std::vector<std::string>& argv) {
        return proc::RunTool(argv, {m_display.Env(), "LC_ALL=C.UTF-8"},
                             m_scratch.PathOf("tool" + std::to_string(++m_toolRuns) + ".out"),
                             kDeadline);
    }

    ::testing::AssertionResult ClickStart(Socket& socket) {
        ToolRun click = X({"xdotool", "mousemove", "--window", socket.window,
                           std::to_string(socket.start->center().x()),
                           std::to_string(socket.start->center().y()), "click", "1"});
        if (!click.exitedZero) {
            return ::testing::AssertionFailure() << click.out;
        }
        // In loop mode START closes the relay; a card in single mode is there already.
        bool relayOn =
            !socket.relay || proc::PollFor([&] { return !socket.Relay().empty(); }, kDeadline);
        if (!relayOn) {
            return ::testing::AssertionFailure()
                   << "START of socket " << socket.number << " closed no relay:\n"
                   << socket.Said();
        }
        return ::testing::AssertionSuccess();
    }

    void Photograph(const std::string& name) {
        const fs::path shots = SCREENSHOT_DIR;
        fs::create_directories(shots);
        X({"import", "-window", "root", (shots / name).string()});
    }

    // Every pass in the records file, by socket.
    std::map<int, std::vector<results::PassRecord>> Records() {
        std::map<int, std::vector<results::PassRecord>> bySocket;
        results::Result<results::ResultStore> store = results::ResultStore::OpenReadOnly(Results());
        EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().message);
        if (store.ok()) {
            store->ForEach({}, true, [&](const results::PassRecord& pass) {
                bySocket[pass.socket].push_back(pass);
                return true;
            });
        }
        return bySocket;
    }

    // Destroyed in reverse: the stations and cards go before the display and the folders.
    harness::TempDir m_scratch{"sockets_e2e"};
    harness::TempDir m_station{"sockets_e2e_bin"};
    // Room for four windows in two rows at the size the template font gives here.
    proc::VirtualDisplay m_display{m_scratch.Path(), "2048x1536x24"};
    std::map<int, std::unique_ptr<Socket>> m_sockets;
    int m_toolRuns = 0;
};

// Loop mode in two sockets: each station cycles its own card's power, never the other's.
TEST_F(SocketsOnX, LoopModeInTwoSocketsCyclesEachSocketsOwnRelay) {
    m_station.Write("test.ini", Plan(2));
    ASSERT_TRUE(StartSocket(1, {"--relay"}));
    ASSERT_TRUE(StartSocket(2, {"--relay"}));
    ASSERT_TRUE(ClickStart(At(1)));
    ASSERT_TRUE(ClickStart(At(2)));

    for (int n : {1, 2}) {
        ASSERT_TRUE(proc::PollFor([&] { return At(n).Verdicts() >= 2; }, kRunDeadline))
            << "socket " << n << " did not end its loop:\n"
            << At(n).Said();
    }
    Photograph("sockets-loop.png");
    for (int n : {1, 2}) {
        SCOPED_TRACE("socket " + std::to_string(n));
        EXPECT_EQ(At(n).VerdictNames(), (std::vector<std::string>{"PASS", "PASS"})) << At(n).Said();
        // On at START, off and on between the passes, off after the last: the other socket's
        // station touched none of it.
        EXPECT_TRUE(proc::PollFor([&] { return At(n).Relay().size() >= 4; }, kDeadline));
        EXPECT_EQ(At(n).Relay(), (std::vector<std::string>{"on", "off", "on", "off"}));
    }
    std::map<int, std::vector<results::PassRecord>> records = Records();
    EXPECT_EQ(records[1].size(), 2u);
    EXPECT_EQ(records[2].size(), 2u);
    EXPECT_EQ(records.count(0), 0u) << "a pass recorded without its socket";
}

// Four sockets testing at once: the card of socket 2 is pulled in the middle of its pass, the
// card of socket 3 arrives as a storage volume; sockets 1 and 4 notice nothing of either.
TEST_F(SocketsOnX, FourSocketsTestAtOnceAndKeepToTheirOwnCards) {
    m_station.Write("test.ini", Plan(1));
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(StartSocket(
            n, n == 3 ? std::vector<std::string>{"--storage", "E"} : std::vector<std::string>{}));
    }
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(ClickStart(At(n)));
    }

    // Socket 3's card is plugged again as a storage volume: only its own station tries to eject
    // it (a simulated volume is no block device, so the try ends in the station's message);
    // then the card switches to modem mode.
    At(3).card.Signal(SIGUSR1);
    ASSERT_TRUE(proc::PollFor([&] { return !fs::exists(Root() + "/socket3/E:"); }, kDeadline));
    At(3).card.Signal(SIGUSR2);
    ASSERT_TRUE(proc::PollFor(
        [&] { return harness::ReadFile(At(3).out).find("Cannot eject") != std::string::npos; },
        kDeadline))
        << At(3).Said();
    At(3).card.Signal(SIGHUP);

    // Socket 2's card goes once its pass has begun.
    ASSERT_TRUE(proc::PollFor([&] { return OutLines(At(2).out).size() >= 2; }, kRunDeadline))
        << At(2).Said();
    At(2).card.Signal(SIGUSR1);

    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(proc::PollFor([&] { return At(n).Verdicts() >= 1; }, kRunDeadline))
            << "no verdict in socket " << n << ":\n"
            << At(n).Said();
    }
    Photograph("sockets-four.png");

    for (int n : {1, 3, 4}) {
        EXPECT_EQ(At(n).VerdictNames(), std::vector<std::string>{"PASS"}) << "socket " << n << ":\n"
                                                                          << At(n).Said();
    }
    EXPECT_EQ(At(2).VerdictNames(), std::vector<std::string>{"FAIL"}) << At(2).Said();
    for (int n : {1, 2, 4}) {
        EXPECT_EQ(harness::ReadFile(At(n).out).find("Cannot eject"), std::string::npos)
            << "socket " << n << " went for socket 3's volume:\n"
            << At(n).Said();
    }
    // Socket 1's rows are those of an undisturbed pass: the opening and the four commands.
    std::vector<OutLine> rows = OutLines(At(1).out);
    ASSERT_EQ(rows.size(), 6u) << At(1).Said();
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        EXPECT_EQ(rows[i].back(), "PASS") << "row " << i + 1 << " of socket 1";
    }

    // One record per socket, carrying its number; sockets 1 and 4 tested at the same time.
    std::map<int, std::vector<results::PassRecord>> records = Records();
    for (int n = 1; n <= 4; ++n) {
        ASSERT_EQ(records[n].size(), 1u) << "socket " << n;
    }
    EXPECT_EQ(records.count(0), 0u) << "a pass recorded without its socket";
    const results::PassRecord& one = records[1].front();
    const results::PassRecord& four = records[4].front();
    EXPECT_TRUE(one.startedAtMs < four.endedAtMs && four.startedAtMs < one.endedAtMs)
        << "the passes of sockets 1 and 4 did not overlap";
}

}  // namespace
