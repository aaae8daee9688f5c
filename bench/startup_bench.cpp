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
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/median.h"
#include "bench/station_on_display.h"
#include "tests/common/child_process.h"

namespace {

namespace fs = std::filesystem;
using bench::Median;
using proc::Child;
using proc::Clock;
using proc::ReadFile;
using namespace std::chrono_literals;

constexpr int kRuns = 5;
constexpr double kStartTargetMs = 400;
constexpr double kMemoryTargetMb = 80;
constexpr auto kIdle = 1s;
constexpr auto kCheckEvery =
    2ms;  // how often a tool is checked for having ended: it is on the clock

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
                                  const std::string& token, const proc::TempDir& scratch) {
    const std::string toolOut = scratch.PathOf("tool.out");
    const std::vector<std::string> env =
        bench::StationEnv(display, scratch.Path() / "runtime", scratch.Path() / "results.db");
    Child program;
    auto start = Clock::now();
    if (!program.Start({station.string()}, env, scratch.PathOf("station.log"))) {
        return std::nullopt;
    }
    std::string window;
    while (window.empty()) {
        if (!program.Running() || Clock::now() - start > bench::kXDeadline) {
            std::fprintf(stderr, "the station's window did not show:\n%s\n",
                         ReadFile(scratch.PathOf("station.log")).c_str());
            return std::nullopt;
        }
        if (auto found = bench::FindWindow(token, display, toolOut, kCheckEvery)) {
            window = *found;
        }
    }
    Sample sample{};
    sample.shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(kIdle);
    std::tie(sample.rssMb, sample.peakMb) = MemoryOf(program.Pid());
    bench::RunX({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}, display, toolOut,
                kCheckEvery);
    if (!program.WaitExit(bench::kXDeadline, kCheckEvery)) {
        std::fprintf(stderr, "the station did not end on Escape\n");
    }
    return sample;
}

}  // namespace

int main() {
    bench::StationOnDisplay station("startup-bench");
    if (!station.Start()) {
        return 2;
    }

    std::vector<double> shown;
    std::vector<double> rss;
    std::vector<double> peak;
    for (int run = 1; run <= kRuns; ++run) {
        std::optional<Sample> sample =
            MeasureOnce(station.Program(), station.Display(), station.Token(), station.Scratch());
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
