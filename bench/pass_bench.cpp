// What the station itself adds to each command of a pass: 20 commands against a simulated card
// that answers at once, timed from the run-start tick to EndPass with the real pauses. Taken out
// are what the station cannot make shorter: the pauses it asks for, how late the system ends
// them, and the card's own answers, timed beforehand as bare exchanges of the same commands with
// the same card.
//
//   bench_pass [passes]      (default 3; each pass takes about 10.5 s of pauses)
#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_dialog.h"
#include "bench/bench_process.h"
#include "bench/median.h"
#include "platform/executable_path.h"
#include "res/resource_ids.h"
#include "tests/common/child_process.h"
#include "tests/window/event_wait.h"

namespace {

using bench::Median;
using proc::Clock;
using window_test::RunEventsUntil;

constexpr int kCommands = 20;
constexpr const char* kPlanCommands[] = {"AT", "AT+CSQ", "AT+CGMR", "AT+CGSN", "AT+CPIN?"};
// Opening the modem asks the card ATE0, AT and AT+CPIN? before the plan's commands.
constexpr int kOpenExchanges = 3;
constexpr int kBareExchanges = 30;
// The pass meets a card that idled through a pause: waking it takes longer than answering.
constexpr auto kBareIdle = std::chrono::milliseconds(100);
constexpr double kTargetOverheadMs = 0.5;

// Real pauses, with the milliseconds asked for added up; a pause that runs late counts as the
// station's own time.
class SummingClock : public PassClock {
public:
    std::atomic<long long> pausedMs{0};
    std::atomic<long long> lateUs{0};  // how much later than asked the pauses ended

protected:
    void Wait(int ms) override {
        pausedMs += ms;
        auto start = Clock::now();
        PassClock::Wait(ms);
        lateUs +=
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() -
            ms * 1000LL;
    }
};

class TimedDialog : public Cbrenkor_testDlg {
public:
    using Cbrenkor_testDlg::OnInitDialog;
    using Cbrenkor_testDlg::OnTimer;

    Clock::time_point endPassAt;
    long long pausedAtEnd = 0;
    std::shared_ptr<SummingClock> clock = std::make_shared<SummingClock>();

    TimedDialog() { SetPassClock(clock); }

    void EndPass(int verdict) override {
        endPassAt = Clock::now();
        pausedAtEnd = clock->pausedMs;
        m_verdict = verdict;
        Cbrenkor_testDlg::EndPass(verdict);
    }
    int Verdict() const { return m_verdict; }

    // Time the pass spends handing over its rows to the window's thread.
    void AppendResultRow(const char* first, const char* result, const char* verdict) override {
        auto start = Clock::now();
        Cbrenkor_testDlg::AppendResultRow(first, result, verdict);
        rowUs +=
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        ++rows;
    }
    std::atomic<long long> rowUs{0};
    std::atomic<int> rows{0};

private:
    std::atomic<int> m_verdict{-1};
};

void WritePlan() {
    std::ofstream plan(platform::ExecutableDirectory() + "test.ini", std::ios::trunc);
    plan << "[Setting]\nTITAL=bench\nDISP_TYPE=1\nLOOP_NUM=1\nCOMANDINDEX=";
    for (int i = 1; i <= kCommands; ++i) {
        plan << i << (i < kCommands ? "," : "\n");
    }
    for (int i = 1; i <= kCommands; ++i) {
        plan << "[" << i << "]\nCOMMANDTYPE=" << (i % 2 + 1)
             << "\nTIMEOUT=1000\nATCOMMAND=" << kPlanCommands[i % 5] << "\nRETURNVALUE=OK\n";
    }
}

// The median of the card's answer to the plan's commands, each after the card idled a while,
// written and read raw on its port with nothing in between; below zero when it does not answer.
double BareExchangeMs(const std::filesystem::path& port) {
    proc::Fd fd(bench::OpenRaw(port));
    if (fd.Get() < 0) {
        return -1;
    }
    std::vector<double> samples;
    std::string got;
    for (int i = 0; i < kBareExchanges; ++i) {
        for (const char* command : kPlanCommands) {
            std::this_thread::sleep_for(kBareIdle);
            auto start = Clock::now();
            if (!proc::WriteAll(fd.Get(), std::string(command) + "\r") ||
                !bench::ReadUntilEnd(fd.Get(), "OK\r\n", got)) {
                return -1;
            }
            samples.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    return Median(samples);
}

}  // namespace

int main(int argc, char** argv) {
    int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    proc::TempDir dir("bench");
    ::setenv("BRENKOR_DEVICE_DIR", dir.Path().c_str(), 1);
    ::setenv("BRENKOR_RESULTS", (dir.Path() / "results.db").c_str(), 1);
    bench::Cardsim card;
    if (dir.Path().empty() || !card.Start(dir.Path())) {
        std::fprintf(stderr, "cannot start the simulated card\n");
        return 1;
    }
    WritePlan();
    double bareMs = BareExchangeMs(dir.Path() / "COM5");
    if (bareMs < 0) {
        std::fprintf(stderr, "the simulated card did not answer on COM5\n");
        return 1;
    }
    std::printf("the card's own answer: median %.3f ms per command (bare exchange)\n", bareMs);

    TimedDialog dialog;
    if (!dialog.OnInitDialog()) {
        std::fprintf(stderr, "the modem library is missing beside the bench\n");
        return 1;
    }
    dialog.OnStartStop();
    if (!RunEventsUntil(
            [&] {
                dialog.OnTimer(TIMER_PRESENCE);
                return dialog.m_presence.m_bCardPresent == 1;
            },
            std::chrono::seconds(5))) {
        std::fprintf(stderr, "the card was not seen\n");
        return 1;
    }

    std::vector<double> overheads;
    for (int pass = 0; pass < passes; ++pass) {
        long long pausedBefore = dialog.clock->pausedMs;
        dialog.rowUs = 0;
        dialog.clock->lateUs = 0;
        dialog.rows = 0;
        auto start = Clock::now();
        dialog.OnTimer(TIMER_RUN_START);
        if (!RunEventsUntil([&] { return !dialog.PassRunning(); }, std::chrono::seconds(60)) ||
            dialog.Verdict() != 1) {
            std::fprintf(stderr, "pass %d did not pass\n", pass + 1);
            return 1;
        }
        double totalMs =
            std::chrono::duration<double, std::milli>(dialog.endPassAt - start).count();
        double pausedMs = static_cast<double>(dialog.pausedAtEnd - pausedBefore);
        double lateMs = static_cast<double>(dialog.clock->lateUs) / 1000.0;
        double cardMs = bareMs * (kCommands + kOpenExchanges);
        double overhead = (totalMs - pausedMs - lateMs - cardMs) / kCommands;
        overheads.push_back(overhead);
        std::printf(
            "pass %d: total %.1f ms = pauses %.0f ms + %.3f ms late + card %.1f ms + station "
            "%.3f ms per command (of which %.3f ms handing over its row)\n",
            pass + 1, totalMs, pausedMs, lateMs, cardMs, overhead,
            static_cast<double>(dialog.rowUs) / 1000.0 / std::max(1, dialog.rows.load()));
    }
    double median = Median(overheads);
    std::printf("median station overhead %.3f ms per command (target < %.1f)\n", median,
                kTargetOverheadMs);
    return median < kTargetOverheadMs ? 0 : 2;
}
