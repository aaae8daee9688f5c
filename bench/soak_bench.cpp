// A long run of the built station in loop mode on a virtual X display, against cardsim behind
// its simulated relay: a short plan, many passes of one card. Every minute the station's
// resident memory, open descriptors and threads are read from /proc; at the end every power
// cycle of the card (cardsim's log) must have given exactly one verdict line, and memory,
// descriptors and threads must have stayed flat after the warm-up.
//
//   bench_soak [--passes N] [--sample-seconds S] [--table FILE]
//
// N passes (default 300), a sample every S seconds (default 60). The table of samples is
// printed and kept in FILE (default soak.txt in the build folder), beside the station's output
// and the card's log. Exit status 0 when every check holds, 1 when one fails, 2 when the bench
// cannot run.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/station_on_display.h"
#include "platform/command_options.h"
#include "tests/common/child_process.h"

namespace {

namespace fs = std::filesystem;
using proc::Clock;
using namespace std::chrono_literals;

// AT, AT+CPIN? and AT+CGSN of the example plan: a pass of a few hundred milliseconds, so that
// the run is made of cycles, not of commands.
constexpr const char* kCommands = "1,3,7";
// The relay's off time: above the once-a-second presence poll, so the station sees the port go.
constexpr auto kOffTime = 1500ms;
// A sample waits for the next verdict and is taken this long after it, in the off time: the
// modem port is closed, the relay off, the worker waiting. Every sample sees the station in the
// same state of its cycle, so its descriptors and threads compare exactly.
constexpr auto kAfterVerdict = 500ms;
constexpr auto kStall = 60s;  // no verdict for this long: the station is stuck
constexpr auto kCheckEvery = 20ms;
constexpr auto kSettle = 2s;  // after START, and after the last verdict, before the idle samples

// Warm-up: the first 50 passes (a sixth of the default run, a third of a shorter one). In them
// the writer's SQLite connection, the glibc arenas of the worker and writer threads and Qt's
// font and pixmap caches are made; what the station holds after them must not grow.
constexpr int kWarmUpPasses = 50;
// Descriptors and threads after the warm-up: not one more than at its end, as every sample is
// taken in the same state of the cycle; a leak of one per pass would show hundreds.
constexpr int kMoreFds = 0;
constexpr int kMoreThreads = 0;
// Resident memory after the warm-up may grow by the rows the list keeps in loop mode (every
// row of the run stays in it, four a pass) and the writer's page cache following the file: at
// most 4 KiB a pass, measured with a least-squares line through the samples so that the noise
// of the allocator does not decide; a pass record leaked per pass would at least double it.
constexpr double kRssKiBPerPass = 4.0;

struct Options {
    int passes = 300;
    int sampleSeconds = 60;
    fs::path table = SOAK_TABLE;
    bool help = false;
};

constexpr const char* kUsage =
    "usage: bench_soak [--passes N (2 or more)] [--sample-seconds S] [--table FILE]\n";

// nullopt with *error set to "<option>: <why>" for a bad command line.
std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
    Options options;
    platform::CommandLine line = platform::ReadOptionsOnly(
        std::vector<std::string>(argv + 1, argv + argc),
        {platform::NumberOption("--passes", 2, INT_MAX, &options.passes),
         platform::NumberOption("--sample-seconds", 1, INT_MAX, &options.sampleSeconds),
         platform::ValueOption("--table",
                               [&options](const std::string& path) -> std::optional<std::string> {
                                   if (path.empty()) {
                                       return std::string("needs a value");
                                   }
                                   options.table = path;
                                   return std::nullopt;
                               }),
         platform::FlagOption("--help", &options.help)});
    if (line.error) {
        *error = line.error->Message();
        return std::nullopt;
    }
    return options;
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// CLOCK_MONOTONIC in milliseconds, the clock of cardsim's log.
double MonotonicMs(Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

struct Sample {
    std::string what;  // "idle", "run", "warm-up"
    double seconds = 0;
    int passes = 0;
    long rssKiB = 0;
    long peakKiB = 0;  // the most it ever held resident
    int fds = 0;
    int threads = 0;
    long databaseKiB = 0;  // the results file with its journal
};

Sample Take(std::string what, int pid, double seconds, int passes, const fs::path& database) {
    Sample sample{std::move(what), seconds, passes, 0, 0, 0, 0, 0};
    std::istringstream status(proc::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            sample.rssKiB = std::atol(line.c_str() + 6);
        } else if (line.starts_with("VmHWM:")) {
            sample.peakKiB = std::atol(line.c_str() + 6);
        } else if (line.starts_with("Threads:")) {
            sample.threads = std::atoi(line.c_str() + 8);
        }
    }
    std::error_code error;
    for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        ++sample.fds;
    }
    for (const char* suffix : {"", "-wal"}) {  // the writer's journal holds the newest
        const auto size = fs::file_size(database.string() + suffix, error);
        sample.databaseKiB += error ? 0 : static_cast<long>(size / 1024);
    }
    return sample;
}

constexpr const char* kHeader = "    min  passes   RSS MiB  peak MiB  fds  threads  results KiB\n";

std::string Row(const Sample& s) {
    char line[160];
    std::snprintf(line, sizeof line, "%7.1f  %6d  %8.1f  %8.1f  %3d  %7d  %11ld  %s\n",
                  s.seconds / 60, s.passes, static_cast<double>(s.rssKiB) / 1024,
                  static_cast<double>(s.peakKiB) / 1024, s.fds, s.threads, s.databaseKiB,
                  s.what.c_str());
    return line;
}

// The verdict lines the station printed since the last look, each with the time it was seen.
class Verdicts {
public:
    explicit Verdicts(std::string path) : m_path(std::move(path)) {}

    // True when a new one came.
    bool Read() {
        std::ifstream out(m_path, std::ios::binary);
        out.seekg(static_cast<std::streamoff>(m_read));
        const std::size_t before = m_at.size();
        for (std::string line; std::getline(out, line) && !out.eof();) {
            m_read += line.size() + 1;  // a line still being written is read next time
            if (line.starts_with("verdict\t")) {
                m_at.push_back(Clock::now());
                m_notPass += line.substr(8) != "PASS";
            }
        }
        return m_at.size() > before;
    }

    int Count() const { return static_cast<int>(m_at.size()); }
    int NotPass() const { return m_notPass; }
    Clock::time_point Last() const { return m_at.back(); }
    const std::vector<Clock::time_point>& At() const { return m_at; }

private:
    std::string m_path;
    std::size_t m_read = 0;
    std::vector<Clock::time_point> m_at;
    int m_notPass = 0;
};

// What cardsim's log tells of the run.
struct CardLog {
    std::vector<double> bootMs;
    int relayOn = 0;
    int relayOff = 0;
    int powerOn = 0;
    int powerOff = 0;
};

CardLog ReadCardLog(const std::string& path) {
    CardLog log;
    std::istringstream lines(proc::ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        double ms = 0;
        std::string event;
        std::string detail;
        fields >> ms >> event >> detail;
        if (event == "BOOT") {
            log.bootMs.push_back(ms);
        } else if (event == "RELAY") {
            log.relayOn += detail == "on";
            log.relayOff += detail == "off";
        } else if (event == "POWER") {
            log.powerOn += detail == "on";
            log.powerOff += detail == "off";
        }
    }
    return log;
}

// Each verdict goes to the cycle of the last boot before it was seen; true when every cycle got
// exactly one, having said which did not.
bool OneVerdictPerCycle(const CardLog& log, const Verdicts& verdicts) {
    std::vector<int> perCycle(log.bootMs.size(), 0);
    int beforeAnyBoot = 0;
    for (Clock::time_point at : verdicts.At()) {
        const auto after = std::upper_bound(log.bootMs.begin(), log.bootMs.end(), MonotonicMs(at));
        if (after == log.bootMs.begin()) {
            ++beforeAnyBoot;
        } else {
            ++perCycle[static_cast<std::size_t>(after - log.bootMs.begin() - 1)];
        }
    }
    bool one = beforeAnyBoot == 0;
    if (beforeAnyBoot > 0) {
        std::printf("  %d verdicts before the card's first boot\n", beforeAnyBoot);
    }
    int told = 0;
    for (std::size_t cycle = 0; cycle < perCycle.size(); ++cycle) {
        if (perCycle[cycle] != 1) {
            one = false;
            if (++told <= 10) {
                std::printf("  cycle %zu (boot at %.3f ms) gave %d verdicts\n", cycle + 1,
                            log.bootMs[cycle], perCycle[cycle]);
            }
        }
    }
    if (told > 10) {
        std::printf("  ... %d cycles in all\n", told);
    }
    return one;
}

// The least-squares slope of resident memory over passes, in KiB a pass.
double RssSlope(const std::vector<Sample>& samples) {
    double meanX = 0;
    double meanY = 0;
    for (const Sample& s : samples) {
        meanX += s.passes;
        meanY += static_cast<double>(s.rssKiB);
    }
    meanX /= static_cast<double>(samples.size());
    meanY /= static_cast<double>(samples.size());
    double xy = 0;
    double xx = 0;
    for (const Sample& s : samples) {
        xy += (s.passes - meanX) * (static_cast<double>(s.rssKiB) - meanY);
        xx += (s.passes - meanX) * (s.passes - meanX);
    }
    return xx > 0 ? xy / xx : 0;
}

// Memory, descriptors and threads of the samples after the warm-up against its end; true when
// flat, having said what moved.
bool Flat(const std::vector<Sample>& after) {
    const Sample& base = after.front();
    int fds = base.fds;
    int threads = base.threads;
    long peak = 0;
    for (const Sample& s : after) {
        fds = std::max(fds, s.fds);
        threads = std::max(threads, s.threads);
        peak = std::max(peak, s.rssKiB);
    }
    const double slope = RssSlope(after);
    const bool flatFds = fds - base.fds <= kMoreFds;
    const bool flatThreads = threads - base.threads <= kMoreThreads;
    const bool flatRss = slope <= kRssKiBPerPass;
    std::printf("after the warm-up (%zu samples, passes %d to %d):\n", after.size(), base.passes,
                after.back().passes);
    std::printf(
        "  RSS %.1f MiB at its end, %.1f MiB at the last sample, peak %.1f MiB; "
        "%.2f KiB a pass (at most %.1f) %s\n",
        static_cast<double>(base.rssKiB) / 1024, static_cast<double>(after.back().rssKiB) / 1024,
        static_cast<double>(peak) / 1024, slope, kRssKiBPerPass, flatRss ? "ok" : "GROWS");
    std::printf("  descriptors %d at its end, at most %d after (%d more allowed) %s\n", base.fds,
                fds, kMoreFds, flatFds ? "ok" : "GROWS");
    std::printf("  threads %d at its end, at most %d after (%d more allowed) %s\n", base.threads,
                threads, kMoreThreads, flatThreads ? "ok" : "GROWS");
    return flatFds && flatThreads && flatRss;
}

void Keep(const fs::path& table, const std::vector<Sample>& samples) {
    std::ofstream file(table, std::ios::binary);
    file << kHeader;
    for (const Sample& sample : samples) {
        file << Row(sample);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<Options> options = ParseOptions(argc, argv, &error);
    if (!options) {
        return platform::RefuseCommandLine("bench_soak", error, 2);
    }
    if (options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    bench::StationOnDisplay station("soak-bench");
    if (!station.Start({{"COMANDINDEX", kCommands},
                        {"LOOP_NUM", std::to_string(options->passes)},
                        {"OPEN_SWITCH_TIME", std::to_string(kOffTime / 1ms)}})) {
        return 2;
    }
    const fs::path folder = station.Scratch().Path() / "run";
    fs::create_directories(folder / "dev");
    const fs::path database = folder / "results.db";
    std::vector<std::string> env =
        bench::StationEnv(station.Display(), folder / "runtime", database);
    env.push_back("BRENKOR_DEVICE_DIR=" + (folder / "dev").string());
    const std::string out = (folder / "station.out").string();
    const std::string err = (folder / "station.err").string();
    const std::string cardLog = (folder / "card.log").string();
    const std::string toolOut = (folder / "tool.out").string();
    const fs::path kept = options->table.parent_path();
    fs::create_directories(kept);
    auto keepLogs = [&] {
        std::error_code ignored;
        fs::copy_file(out, kept / "soak-station.out", fs::copy_options::overwrite_existing,
                      ignored);
        fs::copy_file(cardLog, kept / "soak-card.log", fs::copy_options::overwrite_existing,
                      ignored);
    };

    bench::Cardsim card;
    if (!card.Start((folder / "dev").string(), {"--relay", "--log", cardLog})) {
        return 2;
    }
    proc::Child program(5s);
    if (!program.Start({station.Program().string()}, env, out, -1, err)) {
        std::fprintf(stderr, "the station did not start\n");
        return 2;
    }
    auto said = [&] { return proc::ReadFile(out) + proc::ReadFile(err); };
    std::optional<std::string> window;
    const auto windowDeadline = Clock::now() + 3 * bench::kXDeadline;
    while (!window && Clock::now() < windowDeadline && program.Running()) {
        window = bench::FindWindow(station.Token(), station.Display(), toolOut);
        std::this_thread::sleep_for(kCheckEvery);
    }
    if (!window) {
        std::fprintf(stderr, "no window showed; the station said:\n%s\n", said().c_str());
        return 2;
    }
    std::this_thread::sleep_for(kSettle);
    std::vector<Sample> samples{Take("idle before START", program.Pid(), 0, 0, database)};
    if (!bench::ClickStart(*window, station.Display(), toolOut)) {
        std::fprintf(stderr, "START could not be clicked\n");
        return 2;
    }
    const auto start = Clock::now();
    const int warmUp = std::min(kWarmUpPasses, options->passes / 3);
    std::printf(
        "%d passes of %s, %lld ms off between them; a sample every %d s, the warm-up "
        "%d passes\n\n%s%s",
        options->passes, kCommands, static_cast<long long>(kOffTime / 1ms), options->sampleSeconds,
        warmUp, kHeader, Row(samples.front()).c_str());
    std::fflush(stdout);

    Verdicts verdicts(out);
    auto due = start + std::chrono::seconds(options->sampleSeconds);
    auto lastProgress = start;
    while (verdicts.Count() < options->passes) {
        const auto now = Clock::now();
        if (!program.Running()) {
            keepLogs();
            std::fprintf(stderr, "the station ended after %d verdicts; it said:\n%s\n",
                         verdicts.Count(), said().c_str());
            return 1;
        }
        if (verdicts.Read()) {
            lastProgress = now;
        }
        if (now - lastProgress > kStall) {
            keepLogs();
            std::fprintf(stderr, "no verdict for %.0f s after %d; the station is stuck\n",
                         Seconds(kStall), verdicts.Count());
            return 1;
        }
        if (now >= due && verdicts.Count() > 0 && verdicts.Last() >= due &&
            now >= verdicts.Last() + kAfterVerdict) {
            samples.push_back(Take(verdicts.Count() < warmUp ? "warm-up" : "run", program.Pid(),
                                   Seconds(now - start), verdicts.Count(), database));
            std::printf("%s", Row(samples.back()).c_str());
            std::fflush(stdout);
            Keep(options->table, samples);
            due += std::chrono::seconds(options->sampleSeconds);
            due = std::max(due, now);
        }
        std::this_thread::sleep_for(kCheckEvery);
    }
    const double runSeconds = Seconds(Clock::now() - start);
    std::this_thread::sleep_for(kSettle);
    samples.push_back(Take("idle after the run", program.Pid(), Seconds(Clock::now() - start),
                           verdicts.Count(), database));
    std::printf("%s\n", Row(samples.back()).c_str());
    Keep(options->table, samples);
    program.Stop();
    keepLogs();

    const CardLog log = ReadCardLog(cardLog);
    std::printf(
        "%d verdicts (%d not PASS) in %.1f min, %.2f s a pass; the card: %zu boots, "
        "power on %d / off %d, relay on %d / off %d\n",
        verdicts.Count(), verdicts.NotPass(), runSeconds / 60, runSeconds / verdicts.Count(),
        log.bootMs.size(), log.powerOn, log.powerOff, log.relayOn, log.relayOff);
    bool met = OneVerdictPerCycle(log, verdicts);
    if (static_cast<int>(log.bootMs.size()) != options->passes) {
        std::printf("  %zu power cycles for %d passes\n", log.bootMs.size(), options->passes);
        met = false;
    }
    if (verdicts.NotPass() > 0) {
        std::printf("  %d verdicts were not PASS; a simulated card always passes this plan\n",
                    verdicts.NotPass());
        met = false;
    }
    std::printf("one verdict per power cycle: %s\n", met ? "ok" : "FAILED");

    std::vector<Sample> afterWarmUp;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(afterWarmUp),
                 [](const Sample& s) { return s.what == "run"; });
    if (afterWarmUp.size() < 3) {
        std::printf("only %zu samples after the warm-up: run longer or sample more often\n",
                    afterWarmUp.size());
        return 1;
    }
    met = Flat(afterWarmUp) && met;
    std::printf("\nsamples kept in %s, the station's output and the card's log beside them\n",
                options->table.c_str());
    return met ? 0 : 1;
}
