// How long the station takes from its start to a shown main dialog, and how much memory it
// holds once idle, measured from outside on a virtual X display: the station reads no options
// or environment of its own, so it is started as on a line PC, from a folder with its modem
// library and plan, and watched through the X server. The window counts as shown once it is
// mapped and viewable; without a window manager Qt paints it on the expose that follows.
// Five runs; the medians are compared with the targets.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/median.h"
#include "tests/common/child_process.h"
#include "tests/common/virtual_display.h"

namespace {

namespace fs = std::filesystem;
using bench::Median;
using proc::Child;
using proc::Clock;
using proc::ReadFile;
using proc::TempDir;
using namespace std::chrono_literals;

constexpr int kRuns = 5;
constexpr double kStartTargetMs = 400;
constexpr double kMemoryTargetMb = 80;
constexpr auto kIdle = 1s;
constexpr auto kDeadline = 10s;
constexpr auto kCheckEvery =
    2ms;  // how often a tool is checked for having ended: it is on the clock

// Runs a short X tool; its output when it exits with 0 in time.
std::optional<std::string> RunTool(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env, const TempDir& scratch) {
    proc::ToolRun run =
        proc::RunTool(argv, env, scratch.PathOf("tool.out"), kDeadline, kCheckEvery);
    return run.exitedZero ? std::optional<std::string>(run.out) : std::nullopt;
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

struct Sample {
    double shownMs;
    double rssMb;
    double peakMb;
};

std::optional<Sample> MeasureOnce(const fs::path& station, const std::string& display,
                                  const std::string& token, const TempDir& scratch) {
    const std::vector<std::string> xEnv = {"DISPLAY=" + display};
    Child program;
    auto start = Clock::now();
    if (!program.Start({station.string()},
                       {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                        "XDG_RUNTIME_DIR=" + scratch.PathOf("runtime"),
                        "BRENKOR_RESULTS=" + scratch.PathOf("results.db")},
                       scratch.PathOf("station.log"))) {
        return std::nullopt;
    }
    std::string window;
    while (window.empty()) {
        if (!program.Running() || Clock::now() - start > kDeadline) {
            std::fprintf(stderr, "the station's window did not show:\n%s\n",
                         ReadFile(scratch.PathOf("station.log")).c_str());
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
    if (!program.WaitExit(kDeadline, kCheckEvery)) {
        std::fprintf(stderr, "the station did not end on Escape\n");
    }
    return sample;
}

}  // namespace

int main() {
    for (const char* tool : {"Xvfb", "xdpyinfo", "xdotool"}) {
        if (!proc::OnPath(tool)) {
            std::fprintf(stderr, "%s is not installed (scripts/install-deps installs it)\n", tool);
            return 2;
        }
    }
    TempDir scratch("startup_bench");
    if (scratch.Path().empty()) {
        std::perror("mkdtemp");
        return 2;
    }
    fs::create_directory(scratch.Path() / "station");
    fs::create_directory(scratch.Path() / "runtime");
    fs::permissions(scratch.Path() / "runtime", fs::perms::owner_all);
    const fs::path station = scratch.Path() / "station" / "brenkor_test";
    fs::copy_file(STATION_BIN, station);
    fs::copy_file(GPRS_LIBRARY, scratch.Path() / "station" / "libGPRS.so");

    // The example plan, titled so that this bench's window is told from any other.
    const std::string token = "startup-bench-" + std::to_string(::getpid());
    std::istringstream example(ReadFile(EXAMPLE_PLAN));
    std::ofstream plan(scratch.Path() / "station" / "test.ini", std::ios::binary);
    for (std::string line; std::getline(example, line);) {
        plan << (line.starts_with("TITAL=") ? "TITAL=3G数据卡生产测试 " + token : line) << "\n";
    }
    plan.close();

    proc::VirtualDisplay display(scratch.Path());
    if (!display.Start(kDeadline).empty()) {
        std::fprintf(stderr, "no virtual display:\n%s\n", display.Log().c_str());
        return 2;
    }

    std::vector<double> shown;
    std::vector<double> rss;
    std::vector<double> peak;
    for (int run = 1; run <= kRuns; ++run) {
        std::optional<Sample> sample = MeasureOnce(station, display.Name(), token, scratch);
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
