// The built station on a virtual X display, driven from outside as an operator drives it: it
// opens its window, a mouse click on START runs the example plan's loop against the simulated
// card in real time, and Escape ends it with status 0. Its windows are photographed in the
// build tree, and the photographs checked for the classic look: the list's header, the group
// boxes, the About box's version line, a blank title bar and the message box's caption.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <QSize>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window/dialog_units.h"
#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#include "results/local/result_store.h"
#include "tests/app/station_on_x.h"
#include "tests/app/window_look.h"
#include "tests/common/cardsim_harness.h"
#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"
#include "tests/common/virtual_display.h"

namespace {

using namespace station_on_x;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using proc::ToolRun;

constexpr auto kDeadline = 10s;  // for the display, the window and the exit, each

// Polls until found() gives a value, up to this test's deadline unless told otherwise.
template <typename F>
auto PollFor(F found, Clock::duration deadline = kDeadline) -> decltype(found()) {
    return proc::PollFor(found, deadline);
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The station from a folder of its own, as on a line PC: program, modem library, plan. Its
// standard output (rows and verdicts) and its diagnostics are kept apart.
class StationOnX : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdpyinfo", "xdotool", "xprop", "import"}) {
            if (!proc::OnPath(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
            }
        }
        fs::copy_file(STATION_BIN, m_station.PathOf("brenkor_test"));
        fs::copy_file(GPRS_LIBRARY, m_station.PathOf("libGPRS.so"));
        ::mkdir(m_scratch.PathOf("runtime").c_str(), 0700);
        ASSERT_EQ(m_display.Start(kDeadline), "") << "the virtual display did not start";
    }

    ::testing::AssertionResult StartStation(std::vector<std::string> env,
                                            const std::string& program = "brenkor_test") {
        // A sanitizer build would report what the system's D-Bus library keeps until exit,
        // which is none of the station's doing: the tree's suppressions set it aside.
        env.insert(env.end(),
                   {m_display.Env(), "QT_QPA_PLATFORM=xcb", "BRENKOR_RESULTS=" + ResultsPath(),
                    "XDG_RUNTIME_DIR=" + m_scratch.PathOf("runtime"),
                    std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS +
                        ":print_suppressions=0"});
        if (!m_program.Start({m_station.PathOf(program)}, env, OutPath(), -1,
                             m_scratch.PathOf("station.err"))) {
            return ::testing::AssertionFailure() << "cannot start the station";
        }
        return ::testing::AssertionSuccess();
    }

    // The plan beside the station, a card in its own device folder, the station started on it;
    // its window, or empty when none showed (the test has then failed).
    std::string StartWithCard(const std::string& plan) {
        m_station.Write("test.ini", plan);
        const std::string devices = m_scratch.PathOf("dev");
        EXPECT_TRUE(m_card.Start({"--dir", devices}));
        EXPECT_TRUE(StartStation({"BRENKOR_DEVICE_DIR=" + devices}));
        std::string window = FindWindow({"--class", "brenkor_test"});
        EXPECT_FALSE(window.empty()) << "the station's window did not show; it said:\n"
                                     << StationSaid();
        return window;
    }

    // The first visible window xdotool finds with these search options; empty when none
    // showed in time.
    std::string FindWindow(const std::vector<std::string>& search) {
        std::vector<std::string> argv = {"xdotool", "search", "--onlyvisible"};
        argv.insert(argv.end(), search.begin(), search.end());
        std::optional<std::string> found = PollFor([&]() -> std::optional<std::string> {
            if (!m_program.Running()) {
                return std::string();  // gone: no point waiting on
            }
            ToolRun run = X(argv);
            if (!run.exitedZero || run.out.empty()) {
                return std::nullopt;
            }
            return Trimmed(run.out.substr(0, run.out.find('\n')));
        });
        return found.value_or("");
    }

    // Runs a short X tool to its end, at most kDeadline.
    ToolRun X(const std::vector<std::string>& argv) {
        static int runs = 0;
        return proc::RunTool(argv, {m_display.Env(), "LC_ALL=C.UTF-8"},
                             m_scratch.PathOf("tool" + std::to_string(++runs) + ".out"), kDeadline);
    }

    // A real pointer click through the X server at the centre of START, placed from the
    // dialog template and the window's size; where START and the result label are.
    ::testing::AssertionResult ClickStart(const std::string& window, std::optional<QRect>* start,
                                          std::optional<QRect>* result) {
        ToolRun geometry = X({"xdotool", "getwindowgeometry", "--shell", window});
        if (!geometry.exitedZero) {
            return ::testing::AssertionFailure() << geometry.out;
        }
        const QSize size = WindowSize(geometry.out);
        *start = MainDialogControl(IDC_START, size);
        *result = MainDialogControl(IDC_RESULT, size);
        if (!*start || !*result) {
            return ::testing::AssertionFailure() << "no dialog base units give a window of "
                                                 << size.width() << "x" << size.height();
        }
        m_clickMs = harness::MonotonicMs();
        ToolRun click =
            X({"xdotool", "mousemove", "--window", window, std::to_string((*start)->center().x()),
               std::to_string((*start)->center().y()), "click", "1"});
        if (!click.exitedZero) {
            return ::testing::AssertionFailure() << click.out;
        }
        return ::testing::AssertionSuccess();
    }

    // The example plan in loop mode, a card behind the relay logging to cardLog, the station up
    // to its window.
    void StartExampleLoop(const std::string& cardLog, std::string* window) {
        fs::copy_file(EXAMPLE_PLAN, m_station.PathOf("test.ini"));
        const std::string devices = m_scratch.PathOf("dev");
        ASSERT_TRUE(
            m_card.Start({"--dir", devices, "--relay", "--boot-ms", "300", "--log", cardLog}));
        ASSERT_TRUE(StartStation({"BRENKOR_DEVICE_DIR=" + devices}));
        *window = FindWindow({"--class", "brenkor_test"});
        ASSERT_FALSE(window->empty()) << "the station's window did not show; it said:\n"
                                      << StationSaid();
    }

    // Escape as the operator presses it, then the station's exit status.
    void CloseWithEscape(const std::string& window) {
        ToolRun escape = X({"xdotool", "windowfocus", "--sync", window, "key", "Escape"});
        EXPECT_TRUE(escape.exitedZero) << escape.out;
        std::optional<int> status = m_program.WaitExit(kDeadline);
        ASSERT_TRUE(status.has_value()) << "the station is still running after Escape";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "wait status " << *status << "; the station said:\n"
            << StationSaid();
    }

    // The window as the X server shows it now, kept as SCREENSHOT_DIR/name for people to look
    // at; null when it cannot be taken.
    QImage Photograph(const std::string& window, const std::string& name) {
        const fs::path shots = SCREENSHOT_DIR;
        fs::create_directories(shots);
        const fs::path shot = shots / name;
        fs::remove(shot);
        ToolRun photo = X({"import", "-window", window, shot.string()});
        EXPECT_TRUE(photo.exitedZero) << photo.out;
        return QImage(QString::fromStdString(shot.string())).convertToFormat(QImage::Format_RGB32);
    }

    // The main window of a layout in the classic style: the spare squares never show on the
    // list's header, and the three group boxes are drawn whole with their titles on the line.
    void ExpectClassicMainWindow(const QImage& photo, bool plainHeader) {
        ASSERT_FALSE(photo.isNull());
        const platform::DialogTemplate& dialog = MainDialogTemplate();
        std::optional<platform::DialogBaseUnits> units = UnitsOfWindow(dialog, photo.size());
        ASSERT_TRUE(units) << "no dialog base units give a window of " << photo.width() << "x"
                           << photo.height();
        std::vector<QRect> squares;
        for (int id : {IDC_PASS_A, IDC_PASS_B, IDC_CSQ}) {
            squares.push_back(*MainDialogControl(id, photo.size()));
        }
        EXPECT_TRUE(window_look::HeaderUnbroken(photo, *MainDialogControl(IDC_LIST, photo.size()),
                                                squares, plainHeader));
        for (std::size_t index = 0; index < dialog.controls.size(); ++index) {
            if (dialog.controls[index].kind == platform::ControlKind::kGroupBox) {
                SCOPED_TRACE(dialog.controls[index].text);
                EXPECT_TRUE(window_look::GroupBoxDrawn(
                    photo, *DialogControlAt(dialog, index, photo.size()), units->y));
            }
        }
    }

    // A photograph taken once the window has stopped changing, so that it is fully painted.
    QImage SettledPhotograph(const std::string& window, const std::string& name) {
        QImage last;
        std::optional<QImage> settled = PollFor([&]() -> std::optional<QImage> {
            QImage now = Photograph(window, name);
            if (!now.isNull() && now == last) {
                return now;
            }
            last = now;
            return std::nullopt;
        });
        return settled.value_or(QImage());
    }

    // What xprop says of a window's two title properties, a line each.
    std::vector<std::string> TitleProperties(const std::string& window) {
        ToolRun name = X({"xprop", "-id", window, "_NET_WM_NAME", "WM_NAME"});
        EXPECT_TRUE(name.exitedZero) << name.out;
        std::vector<std::string> lines;
        for (const std::string& line : Split(name.out, '\n')) {
            lines.push_back(Trimmed(line));
        }
        return lines;
    }

    std::string OutPath() const { return m_scratch.PathOf("station.out"); }
    std::string ResultsPath() const { return m_scratch.PathOf("results.db"); }
    std::string StationSaid() const {
        return harness::ReadFile(OutPath()) + harness::ReadFile(m_scratch.PathOf("station.err"));
    }

    // The RGB bytes of a rectangle of the window as the X server shows it now; empty when
    // they cannot be read.
    std::string Pixels(const std::string& window, const QRect& area) {
        const std::string path = m_scratch.PathOf("pixels.rgb");
        fs::remove(path);
        const std::string crop = std::to_string(area.width()) + "x" +
                                 std::to_string(area.height()) + "+" + std::to_string(area.x()) +
                                 "+" + std::to_string(area.y());
        ToolRun grab =
            X({"import", "-window", window, "-crop", crop, "-depth", "8", "rgb:" + path});
        return grab.exitedZero ? harness::ReadFile(path) : std::string();
    }

    // Destroyed in reverse: the station and the card go before the display and the folders.
    harness::TempDir m_scratch{"station_e2e"};
    harness::TempDir m_station{"station_e2e_bin"};
    proc::VirtualDisplay m_display{m_scratch.Path()};
    harness::Cardsim m_card;
    proc::Child m_program;
    double m_clickMs = 0;
};

// Opening: the plan's title on the window, the top-left corner, a photograph, Escape
TEST_F(StationOnX, OpensTitledWindowAndEndsOnEscape) {
    const std::string token = "e2e-" + std::to_string(::getpid());
    const std::string title = "3G数据卡生产测试 " + token;
    m_station.Write("test.ini", "[Setting]\r\nTITAL=" + title +
                                    "\r\nCOMANDINDEX=1,2\r\nDISP_TYPE=1\r\nLOOP_NUM=3\r\n"
                                    "\r\n[1]\r\nATCOMMAND=AT\r\n\r\n[2]\r\nATCOMMAND=ATI\r\n");
    // No card: the device folder stays empty.
    const std::string devices = m_scratch.PathOf("dev");
    ::mkdir(devices.c_str(), 0700);
    ASSERT_TRUE(StartStation({"BRENKOR_DEVICE_DIR=" + devices}));

    const std::string window = FindWindow({"--name", token});
    ASSERT_FALSE(window.empty()) << "no window titled " << token << " showed; the station said:\n"
                                 << StationSaid();

    ToolRun name = X({"xprop", "-id", window, "_NET_WM_NAME", "WM_NAME"});
    ASSERT_TRUE(name.exitedZero) << name.out;
    EXPECT_NE(name.out.find(title), std::string::npos) << name.out;

    ToolRun geometry = X({"xdotool", "getwindowgeometry", window});
    EXPECT_NE(geometry.out.find("Position: 0,0"), std::string::npos)
        << "opens at the top-left corner: " << geometry.out;

    EXPECT_FALSE(Photograph(window, "main_dialog.png").isNull());

    CloseWithEscape(window);
}

// The steps of res/test.ini: what the card receives, the row's first cell, what its result
// cell shows (the reply, for the commands whose reply is displayed).
struct PlanStep {
    const char* command;
    const char* firstCell;
    const char* result;
};

constexpr PlanStep kExamplePlan[] = {
    {"AT", "1、模块应答", "PASS"},
    {"AT+CMEE=1", "2、错误码格式", "PASS"},
    {"AT+CPIN?", "3、SIM卡状态", "PASS"},
    {"AT+CGMI", "4、厂商", "cardsim"},
    {"AT+CGMM", "5、型号", "CS-3G"},
    {"AT+CGMR", "6、固件版本", "11.608.09.01.21"},
    {"AT+CGSN", "7、IMEI", "354237065082224"},
    {"AT+CSQ", "8、信号质量", "+CSQ: 17,99"},
    {"AT+CREG?", "9、网络注册", "PASS"},
    {"AT+CMGF=1", "10、短信格式", "PASS"},
};
constexpr int kPasses = 2;  // the example plan's LOOP_NUM

// What the modem library sends on opening the card, before the plan's first command.
const std::vector<std::string> kLibraryOpen = {"ATE0", "AT", "AT+CPIN?"};

// The example plan in loop mode, in real time: a mouse click on START closes the relay, the card
// boots, two passes run with the power cycled between them, and the run stops by itself.
TEST_F(StationOnX, RunsTheExampleLoopFromAClickOnStart) {
    const std::string cardLog = m_scratch.PathOf("card.log");
    std::string window;
    ASSERT_NO_FATAL_FAILURE(StartExampleLoop(cardLog, &window));

    // Before START: the description layout in the classic style.
    ExpectClassicMainWindow(SettledPhotograph(window, "station-description-idle.png"), true);

    std::optional<QRect> start;
    std::optional<QRect> result;
    ASSERT_TRUE(ClickStart(window, &start, &result));
    const double clickMs = m_clickMs;
    std::optional<harness::LogLine> relayOn = PollFor([&]() -> std::optional<harness::LogLine> {
        for (const harness::LogLine& line : harness::OfEvent(harness::ReadLog(cardLog), "RELAY")) {
            if (line.detail == "on") {
                return line;
            }
        }
        return std::nullopt;
    });
    ASSERT_TRUE(relayOn) << "the click at " << start->center().x() << "," << start->center().y()
                         << " did not close the relay; the station said:\n"
                         << StationSaid();
    EXPECT_GT(relayOn->ms, clickMs) << "the relay closed before START was clicked";

    // Each pass: up to a second until the card is seen, three seconds' wait, five and a half
    // of commands and pauses; three seconds of power off between the passes.
    const auto runDeadline = 30s;  // for each verdict, three times what it takes
    ASSERT_TRUE(PollFor([&] { return VerdictCount(OutPath()) >= 1; }, runDeadline))
        << "no verdict; the station said:\n"
        << StationSaid();
    // From the click to the end of the run the button reads STOP and nothing else about it
    // changes (the pointer stays on it), so the run has ended when it looks different.
    const std::string running = Pixels(window, *start);
    ASSERT_FALSE(running.empty());
    ASSERT_TRUE(PollFor([&] { return VerdictCount(OutPath()) >= kPasses; }, runDeadline))
        << "the second verdict did not come; the station said:\n"
        << StationSaid();
    EXPECT_TRUE(PollFor([&] {
        std::string now = Pixels(window, *start);
        return !now.empty() && now != running;
    })) << "the caption did not go back to START after the last pass";

    // Two passes' rows fill more than the list: it has scrolled, and the look is the same.
    const std::string shot = std::string(SCREENSHOT_DIR) + "/station-loop-pass.png";
    ExpectClassicMainWindow(Photograph(window, "station-loop-pass.png"), true);

    // The result label shows its verdict in blue for PASS, red for FAIL.
    const std::string label = Pixels(window, *result);
    int blue = 0;
    int red = 0;
    for (std::size_t at = 0; at + 2 < label.size(); at += 3) {
        auto r = static_cast<unsigned char>(label[at]);
        auto g = static_cast<unsigned char>(label[at + 1]);
        auto b = static_cast<unsigned char>(label[at + 2]);
        blue += r == 0 && g == 0 && b == 255;
        red += r == 255 && g == 0 && b == 0;
    }
    EXPECT_GT(blue, 100) << "the result label shows no blue PASS; see " << shot;
    EXPECT_EQ(red, 0) << "the result label shows red; see " << shot;

    CloseWithEscape(window);

    // The rows and verdicts on standard output, pass by pass.
    std::vector<OutLine> expected;
    for (int pass = 0; pass < kPasses; ++pass) {
        expected.push_back({"row", "Open device", "PASS", "PASS"});
        for (const PlanStep& step : kExamplePlan) {
            expected.push_back({"row", step.firstCell, step.result, "PASS"});
        }
        expected.push_back({"verdict", "PASS"});
    }
    std::vector<OutLine> said = OutLines(OutPath());
    ASSERT_EQ(said.size(), expected.size()) << StationSaid();
    for (std::size_t i = 0; i < said.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + " of the station's output");
        ASSERT_EQ(said[i].size(), expected[i].size());
        for (std::size_t cell = 0; cell < said[i].size(); ++cell) {
            // A displayed reply keeps the blanks its line ends became.
            EXPECT_EQ(Stripped(said[i][cell]), expected[i][cell]);
        }
    }

    // The card's power: on at START, off and on again between the passes, left off.
    const std::vector<harness::LogLine> log = harness::ReadLog(cardLog);
    EXPECT_EQ(harness::RelaySwitches(log), (std::vector<std::string>{"on", "off", "on", "off"}));

    // What each boot of the card received: the library's opening, then the plan in its order,
    // the first plan command after the three seconds that follow the card being seen.
    std::vector<std::string> perPass = kLibraryOpen;
    for (const PlanStep& step : kExamplePlan) {
        perPass.emplace_back(step.command);
    }
    std::vector<harness::LogLine> boots = harness::OfEvent(log, "BOOT");
    ASSERT_EQ(boots.size(), static_cast<std::size_t>(kPasses));
    for (std::size_t pass = 0; pass < boots.size(); ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass + 1));
        double from = boots[pass].ms;
        double to =
            pass + 1 < boots.size() ? boots[pass + 1].ms : std::numeric_limits<double>::infinity();
        std::vector<harness::LogLine> received;
        for (const harness::LogLine& line : harness::OfEvent(log, "RX")) {
            if (line.ms > from && line.ms < to) {
                received.push_back(line);
            }
        }
        std::vector<std::string> commands;
        for (const harness::LogLine& line : received) {
            commands.push_back(line.detail);
        }
        ASSERT_EQ(commands, perPass);
        double firstPlanCommand = received[kLibraryOpen.size()].ms - from;
        EXPECT_GE(firstPlanCommand, 3000.0) << "the pass began before its three seconds";
        EXPECT_LT(firstPlanCommand, 6500.0)
            << "the pass began later than a presence poll and its three seconds";
    }
}

// The record is committed before the verdict line: a station killed right after the line has
// lost nothing.
TEST_F(StationOnX, KilledRightAfterAVerdictKeepsThatPassRecorded) {
    const std::string window = StartWithCard(
        "[Setting]\r\nCOMANDINDEX=1\r\nDISP_TYPE=1\r\nLOOP_NUM=1\r\n"
        "[1]\r\nCOMMANDTYPE=2\r\nATCOMMAND=AT+CGSN\r\n");
    ASSERT_FALSE(window.empty());
    std::optional<QRect> start;
    std::optional<QRect> result;
    ASSERT_TRUE(ClickStart(window, &start, &result));

    ASSERT_TRUE(PollFor([&] { return VerdictCount(OutPath()) >= 1; }, 20s))
        << "no verdict; the station said:\n"
        << StationSaid();
    m_program.Signal(SIGKILL);
    ASSERT_TRUE(m_program.WaitExit(kDeadline).has_value());

    ToolRun stored = proc::RunTool({STATION_RESULTS_BIN, "--db", ResultsPath(), "list"}, {},
                                   m_scratch.PathOf("list.out"), kDeadline);
    EXPECT_TRUE(stored.exitedZero) << stored.out;
    EXPECT_NE(stored.out.find("354237065082224"), std::string::npos) << stored.out;
    EXPECT_NE(stored.out.find("PASS"), std::string::npos) << stored.out;
}

// Another program holds the database's write lock when the pass ends: the pass goes to the
// fallback file, synced, before its verdict line, so a station killed right after the line has
// lost nothing; the next start takes it in.
TEST_F(StationOnX, KilledAfterAVerdictWhileTheDatabaseIsHeldKeepsThatPassForTheNextStart) {
    {
        results::Result<results::ResultStore> store =
            results::ResultStore::OpenForWriting(ResultsPath());
        ASSERT_TRUE(store.ok()) << store.error().message;
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(ResultsPath().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(holder);

    const std::string window = StartWithCard(
        "[Setting]\r\nCOMANDINDEX=1\r\nDISP_TYPE=1\r\nLOOP_NUM=1\r\n"
        "[1]\r\nCOMMANDTYPE=2\r\nATCOMMAND=AT+CGSN\r\n");
    ASSERT_FALSE(window.empty());
    std::optional<QRect> start;
    std::optional<QRect> result;
    ASSERT_TRUE(ClickStart(window, &start, &result));
    // The pass, then the writer's wait for the database before it gives up on it.
    ASSERT_TRUE(PollFor([&] { return VerdictCount(OutPath()) >= 1; }, 30s))
        << "no verdict; the station said:\n"
        << StationSaid();
    m_program.Signal(SIGKILL);
    ASSERT_TRUE(m_program.WaitExit(kDeadline).has_value());
    const std::string fallback = ResultsPath() + ".pending.jsonl";
    EXPECT_NE(harness::ReadFile(fallback).find("354237065082224"), std::string::npos)
        << "the pass is not in " << fallback << "; the station said:\n"
        << StationSaid();
    sqlite3_close_v2(holder);

    ASSERT_TRUE(StartStation({"BRENKOR_DEVICE_DIR=" + m_scratch.PathOf("dev")}));
    EXPECT_TRUE(PollFor([&] {
        return harness::ReadFile(OutPath()).find("results\timported\t" + fallback + "\t1\n") !=
               std::string::npos;
    })) << "the next start did not take the pass in; it said:\n"
        << StationSaid();
    const std::string again = FindWindow({"--class", "brenkor_test"});
    ASSERT_FALSE(again.empty()) << StationSaid();
    CloseWithEscape(again);

    ToolRun stored = proc::RunTool({STATION_RESULTS_BIN, "--db", ResultsPath(), "list"}, {},
                                   m_scratch.PathOf("list.out"), kDeadline);
    EXPECT_TRUE(stored.exitedZero) << stored.out;
    EXPECT_NE(stored.out.find("354237065082224"), std::string::npos) << stored.out;
    EXPECT_FALSE(fs::exists(fallback)) << "emptied once imported";
}

// SIGTERM in the middle of a loop run closes the station as its close box does: the pass
// already judged stays recorded and the relay is switched off; but the exit status, 128 and
// the signal's number, tells that its operator did not close it.
TEST_F(StationOnX, TerminatedMidLoopClosesAsTheOperatorDoes) {
    const std::string cardLog = m_scratch.PathOf("card.log");
    std::string window;
    ASSERT_NO_FATAL_FAILURE(StartExampleLoop(cardLog, &window));
    std::optional<QRect> start;
    std::optional<QRect> result;
    ASSERT_TRUE(ClickStart(window, &start, &result));
    ASSERT_TRUE(PollFor([&] { return VerdictCount(OutPath()) >= 1; }, 30s))
        << "no verdict; the station said:\n"
        << StationSaid();

    m_program.Signal(SIGTERM);
    std::optional<int> status = m_program.WaitExit(kDeadline);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM; it said:\n" << StationSaid();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM)
        << "wait status " << *status << "; the station said:\n"
        << StationSaid();
    EXPECT_NE(StationSaid().find("closing on signal 15"), std::string::npos) << StationSaid();

    std::vector<std::string> switches = harness::RelaySwitches(harness::ReadLog(cardLog));
    ASSERT_FALSE(switches.empty());
    EXPECT_EQ(switches.back(), "off") << "the relay was left on";
    ToolRun stored = proc::RunTool({STATION_RESULTS_BIN, "--db", ResultsPath(), "list"}, {},
                                   m_scratch.PathOf("list.out"), kDeadline);
    EXPECT_TRUE(stored.exitedZero) << stored.out;
    EXPECT_NE(stored.out.find("354237065082224"), std::string::npos) << stored.out;
}

// The command layout with no title in the plan, the About box, and a card that fails: the
// classic look in each, photographed for people to look at.
TEST_F(StationOnX, CommandLayoutWithoutTitleAboutBoxAndAFailedCard) {
    const std::string window = StartWithCard(
        "[Setting]\r\nCOMANDINDEX=1\r\nDISP_TYPE=1\r\nLOOP_NUM=1\r\n"
        "[1]\r\nCOMMANDTYPE=1\r\nTIMEOUT=1000\r\nATCOMMAND=AT+CGMR\r\nRETURNVALUE=NEVER\r\n");
    ASSERT_FALSE(window.empty());

    // No title in the plan: a blank title bar, not the program's name.
    const std::vector<std::string> title = TitleProperties(window);
    EXPECT_NE(std::find(title.begin(), title.end(), "_NET_WM_NAME(UTF8_STRING) ="), title.end())
        << Join(title);
    EXPECT_NE(std::find(title.begin(), title.end(), "WM_NAME(STRING) ="), title.end())
        << Join(title);

    const QImage idle = SettledPhotograph(window, "station-command-idle.png");
    // "Return Result" lies under two of the squares in this layout.
    ExpectClassicMainWindow(idle, false);

    // The About box from the window's menu: a right click where no control takes it, then the
    // item's access key, until the box shows.
    const platform::DialogTemplate& main = MainDialogTemplate();
    std::optional<QRect> loopBox;
    for (std::size_t index = 0; index < main.controls.size(); ++index) {
        if (main.controls[index].text == "循环测试") {
            loopBox = DialogControlAt(main, index, idle.size());
        }
    }
    ASSERT_TRUE(loopBox);
    ToolRun menu =
        X({"xdotool", "mousemove", "--window", window, std::to_string(loopBox->center().x()),
           std::to_string(loopBox->bottom() - 4), "click", "3"});
    ASSERT_TRUE(menu.exitedZero) << menu.out;
    std::optional<std::string> about = PollFor([&]() -> std::optional<std::string> {
        X({"xdotool", "key", "a"});
        ToolRun found = X({"xdotool", "search", "--onlyvisible", "--name", "关于 brenkor_test"});
        if (!found.exitedZero || found.out.empty()) {
            return std::nullopt;
        }
        return Trimmed(found.out.substr(0, found.out.find('\n')));
    });
    ASSERT_TRUE(about) << "the About box did not show";
    const QImage aboutPhoto = SettledPhotograph(*about, "about.png");
    ASSERT_FALSE(aboutPhoto.isNull());
    // The version line is the About box's second control.
    std::optional<QRect> version = DialogControlAt(AboutDialogTemplate(), 1, aboutPhoto.size());
    ASSERT_TRUE(version) << "no dialog base units give an About box of " << aboutPhoto.width()
                         << "x" << aboutPhoto.height();
    EXPECT_TRUE(window_look::UnderscoreDrawn(aboutPhoto, *version));
    ToolRun escape = X({"xdotool", "windowfocus", "--sync", *about, "key", "Escape"});
    EXPECT_TRUE(escape.exitedZero) << escape.out;
    ASSERT_TRUE(PollFor([&] {
        return X({"xdotool", "search", "--onlyvisible", "--name", "关于 brenkor_test"}).out.empty();
    })) << "the About box did not close";

    // START, the card is seen, its one command fails.
    std::optional<QRect> start;
    std::optional<QRect> result;
    ASSERT_TRUE(ClickStart(window, &start, &result));
    ASSERT_TRUE(PollFor([&] { return VerdictCount(OutPath()) >= 1; }, 20s))
        << "no verdict; the station said:\n"
        << StationSaid();
    const QImage failed = SettledPhotograph(window, "station-command-fail.png");
    ExpectClassicMainWindow(failed, false);
    int red = 0;
    for (int y = result->top(); y <= result->bottom(); ++y) {
        for (int x = result->left(); x <= result->right(); ++x) {
            red += failed.pixelColor(x, y) == QColor(255, 0, 0) ? 1 : 0;
        }
    }
    EXPECT_GT(red, 100) << "the result label shows no red FAIL";

    CloseWithEscape(window);
}

// A message box comes before the window when the modem library is missing; its caption is the
// program's file name, whatever that is.
TEST_F(StationOnX, MessageBoxIsCaptionedWithTheProgramsFileName) {
    const std::string program = "line3_station";
    fs::rename(m_station.PathOf("brenkor_test"), m_station.PathOf(program));
    fs::remove(m_station.PathOf("libGPRS.so"));
    m_station.Write("test.ini", "[Setting]\r\nCOMANDINDEX=\r\nDISP_TYPE=0\r\nLOOP_NUM=1\r\n");
    const std::string devices = m_scratch.PathOf("dev");
    ::mkdir(devices.c_str(), 0700);
    ASSERT_TRUE(StartStation({"BRENKOR_DEVICE_DIR=" + devices}, program));

    const std::string box = FindWindow({"--name", "^" + program + "$"});
    ASSERT_FALSE(box.empty()) << "no message box captioned " << program
                              << " showed; the station said:\n"
                              << StationSaid();
    const std::vector<std::string> title = TitleProperties(box);
    EXPECT_NE(
        std::find(title.begin(), title.end(), "_NET_WM_NAME(UTF8_STRING) = \"" + program + "\""),
        title.end())
        << Join(title);
    EXPECT_FALSE(SettledPhotograph(box, "message_box.png").isNull());

    // OK, and the window opens as usual.
    ToolRun ok = X({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
    EXPECT_TRUE(ok.exitedZero) << ok.out;
    ASSERT_TRUE(PollFor([&] {
        return X({"xdotool", "search", "--onlyvisible", "--name", "^" + program + "$"}).out.empty();
    })) << "the message box did not close";
    const std::string window = FindWindow({"--class", program});
    ASSERT_FALSE(window.empty()) << "the window did not show after the box; the station said:\n"
                                 << StationSaid();
    CloseWithEscape(window);
}

}  // namespace
