// Cards per hour of one PC running 1, 2, 4 and 8 sockets: each socket is its own built station
// (`--socket N`) with a simulated card in its socket folder, all on one virtual X display. START
// is clicked in each window, and after each verdict the card is pulled and plugged back a
// second later, as the operator swaps cards. A socket's rate is taken over the whole cycles from
// its first verdict on, so that a short run counts no half card. Then the CPU that eight waiting
// stations take, before and after START, with no card.
//
//   bench_sockets [--seconds S] [--idle-seconds S] [--smoke]
//
// S is the measuring time per socket count (default 60) and of each idle figure (default 20);
// --smoke is a short run of 20 and 5 s. Exit status 0 when every target is met, 1 when one is
// missed or a verdict is not PASS, 2 when the bench cannot run.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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

// Socket counts, each with the least it must reach of one socket's cards per hour.
struct Row {
    int sockets;
    double targetRatio;
};
constexpr Row kRows[] = {{1, 1.0}, {2, 1.9}, {4, 3.7}, {8, 7.0}};
constexpr double kIdleTargetPercent = 1.0;  // of one core, all eight stations together
constexpr int kIdleStations = 8;
constexpr auto kSwapTime = 1s;  // from pulling a card to plugging the next
constexpr auto kFirstVerdictDeadline = 40s;
constexpr auto kCheckEvery = 20ms;
constexpr auto kSettle = 2s;  // before an idle figure: start-up and the first presence poll

struct Options {
    int seconds = 60;
    int idleSeconds = 20;
    bool help = false;
};

constexpr const char* kUsage = "usage: bench_sockets [--seconds S] [--idle-seconds S] [--smoke]\n";

// nullopt with *error set to "<option>: <why>" for a bad command line.
std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
    Options options;
    platform::CommandLine line = platform::ReadOptionsOnly(
        std::vector<std::string>(argv + 1, argv + argc),
        {platform::NumberOption("--seconds", 1, INT_MAX, &options.seconds),
         platform::NumberOption("--idle-seconds", 1, INT_MAX, &options.idleSeconds),
         // A short run, for a quick look; options after it still count.
         platform::FlagOption("--smoke",
                              [&options](const std::string&) -> std::optional<std::string> {
                                  options.seconds = 20;
                                  options.idleSeconds = 5;
                                  return std::nullopt;
                              }),
         platform::FlagOption("--help", &options.help)});
    if (line.error) {
        *error = line.error->Message();
        return std::nullopt;
    }
    return options;
}

double SecondsSince(Clock::time_point start, Clock::time_point at) {
    return std::chrono::duration<double>(at - start).count();
}

// Everything the sockets of one run share: the staged station, the display, the device root and
// the results file, as on one PC.
struct Bench {
    fs::path program;
    std::string display;
    std::string token;  // in every window's title
    fs::path folder;    // this run's own
    std::vector<std::string> env;

    std::string ToolOut() const { return (folder / "tool.out").string(); }
};

// A run in a folder of its own, named name, with the device root and results file in it.
Bench RunIn(const bench::StationOnDisplay& station, const std::string& name) {
    Bench run{
        station.Program(), station.Display(), station.Token(), station.Scratch().Path() / name, {}};
    fs::create_directories(run.folder);
    run.env =
        bench::StationEnv(station.Display(), run.folder / "runtime", run.folder / "results.db");
    run.env.push_back("BRENKOR_DEVICE_DIR=" + (run.folder / "dev").string());
    return run;
}

// One socket: its station, its card, and the verdicts the station printed.
class Socket {
public:
    Socket(int number, const Bench& bench)
        : m_number(number),
          m_devices(bench.folder / "dev" / ("socket" + std::to_string(number))),
          m_out((bench.folder / ("station" + std::to_string(number) + ".out")).string()),
          m_err((bench.folder / ("station" + std::to_string(number) + ".err")).string()) {}

    int Number() const { return m_number; }
    pid_t Pid() const { return m_station.Pid(); }
    bool Running() { return m_station.Running(); }
    std::string Said() const { return proc::ReadFile(m_out) + proc::ReadFile(m_err); }

    bool StartCard() {
        m_card = std::make_unique<bench::Cardsim>();
        return m_card->Start(m_devices.string());
    }

    bool StartStation(const Bench& bench) {
        fs::create_directories(m_devices);
        return m_station.Start({bench.program.string(), "--socket", std::to_string(m_number)},
                               bench.env, m_out, -1, m_err);
    }

    // The station's window, once it shows.
    bool FindWindow(const Bench& bench, Clock::time_point deadline) {
        const std::string pattern = bench.token + "  \\[" + std::to_string(m_number) + "\\]$";
        while (Clock::now() < deadline && m_station.Running()) {
            if (auto found = bench::FindWindow(pattern, bench.display, bench.ToolOut())) {
                m_window = *found;
                return true;
            }
            std::this_thread::sleep_for(kCheckEvery);
        }
        return false;
    }

    bool ClickStart(const Bench& bench) {
        return bench::ClickStart(m_window, bench.display, bench.ToolOut());
    }

    // Takes the verdict lines printed since the last look; after each the card is pulled, to be
    // plugged back after the swap time.
    void Serve(Clock::time_point now) {
        for (const std::string& verdict : NewVerdicts()) {
            m_verdictsAt.push_back(now);
            m_notPass += verdict != "PASS";
            m_card->Signal(SIGUSR1);
            m_plugAt = now + kSwapTime;
        }
        if (m_plugAt && now >= *m_plugAt) {
            m_card->Signal(SIGUSR2);
            m_plugAt.reset();
        }
    }

    int Verdicts() const { return static_cast<int>(m_verdictsAt.size()); }
    int NotPass() const { return m_notPass; }

    // Whole cycles, first verdict to last, and the time they took.
    int Cycles() const { return Verdicts() - 1; }
    double CyclesSeconds() const {
        return m_verdictsAt.empty() ? 0 : SecondsSince(m_verdictsAt.front(), m_verdictsAt.back());
    }

private:
    std::vector<std::string> NewVerdicts() {
        std::vector<std::string> verdicts;
        std::ifstream out(m_out, std::ios::binary);
        out.seekg(static_cast<std::streamoff>(m_read));
        for (std::string line; std::getline(out, line) && !out.eof();) {
            m_read += line.size() + 1;  // a line still being written is read next time
            if (line.starts_with("verdict\t")) {
                verdicts.push_back(line.substr(8));
            }
        }
        return verdicts;
    }

    int m_number;
    fs::path m_devices;
    std::string m_out;
    std::string m_err;
    std::size_t m_read = 0;
    std::string m_window;
    std::vector<Clock::time_point> m_verdictsAt;
    int m_notPass = 0;
    std::optional<Clock::time_point> m_plugAt;
    std::unique_ptr<bench::Cardsim> m_card;  // goes before the station: a card that is pulled
    proc::Child m_station;
};

using Sockets = std::vector<std::unique_ptr<Socket>>;

// Starts the stations of sockets 1..count (with their cards when asked) and clicks START in each
// when asked; false, having said why, when one did not come up.
bool StartSockets(Sockets& sockets, int count, const Bench& bench, bool cards, bool start) {
    for (int number = 1; number <= count; ++number) {
        sockets.push_back(std::make_unique<Socket>(number, bench));
        if ((cards && !sockets.back()->StartCard()) || !sockets.back()->StartStation(bench)) {
            std::fprintf(stderr, "socket %d: cannot start its card or station\n", number);
            return false;
        }
    }
    const auto deadline = Clock::now() + 3 * bench::kXDeadline;
    for (auto& socket : sockets) {
        if (!socket->FindWindow(bench, deadline)) {
            std::fprintf(stderr, "socket %d: no window showed; the station said:\n%s\n",
                         socket->Number(), socket->Said().c_str());
            return false;
        }
        if (start && !socket->ClickStart(bench)) {
            std::fprintf(stderr, "socket %d: START could not be clicked\n", socket->Number());
            return false;
        }
    }
    return true;
}

// Swaps cards until done() holds; false, having said why, when a station ended.
template <typename Done>
bool ServeUntil(Sockets& sockets, const Done& done) {
    while (!done()) {
        const auto now = Clock::now();
        for (auto& socket : sockets) {
            if (!socket->Running()) {
                std::fprintf(stderr, "socket %d: the station ended; it said:\n%s\n",
                             socket->Number(), socket->Said().c_str());
                return false;
            }
            socket->Serve(now);
        }
        std::this_thread::sleep_for(kCheckEvery);
    }
    return true;
}

struct Throughput {
    int verdicts = 0;
    int notPass = 0;
    double cardsPerHour = 0;
    double cycleSeconds = 0;  // a socket's mean time per card
};

// One socket count: the first verdict of every socket starts its measuring, which then runs for
// the given time after the last socket's first verdict.
std::optional<Throughput> MeasureSockets(int count, const Bench& bench, int seconds) {
    Sockets sockets;
    if (!StartSockets(sockets, count, bench, true, true)) {
        return std::nullopt;
    }
    const auto firstDeadline = Clock::now() + kFirstVerdictDeadline;
    auto allStarted = [&] {
        for (auto& socket : sockets) {
            if (socket->Verdicts() == 0) {
                return Clock::now() > firstDeadline;
            }
        }
        return true;
    };
    if (!ServeUntil(sockets, allStarted)) {
        return std::nullopt;
    }
    for (auto& socket : sockets) {
        if (socket->Verdicts() == 0) {
            std::fprintf(stderr, "socket %d: no verdict; the station said:\n%s\n", socket->Number(),
                         socket->Said().c_str());
            return std::nullopt;
        }
    }
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    if (!ServeUntil(sockets, [&] { return Clock::now() >= end; })) {
        return std::nullopt;
    }

    Throughput result;
    int cycles = 0;
    double cyclesSeconds = 0;
    for (auto& socket : sockets) {
        result.verdicts += socket->Verdicts();
        result.notPass += socket->NotPass();
        if (socket->Cycles() == 0) {
            std::fprintf(stderr, "socket %d: one card in %d s; measure longer\n", socket->Number(),
                         seconds);
            return std::nullopt;
        }
        result.cardsPerHour += 3600.0 * socket->Cycles() / socket->CyclesSeconds();
        cycles += socket->Cycles();
        cyclesSeconds += socket->CyclesSeconds();
    }
    result.cycleSeconds = cyclesSeconds / cycles;
    return result;
}

// User and system CPU time of a process so far, all its threads, in clock ticks.
long long CpuTicks(pid_t pid) {
    const std::string stat = proc::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');  // the command may hold blanks
    if (name == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    long long ticks = 0;
    for (int at = 3; fields >> field && at <= 15; ++at) {
        if (at >= 14) {  // utime, stime
            ticks += std::atoll(field.c_str());
        }
    }
    return ticks;
}

// The CPU the stations take together over the idle time, in percent of one core.
double CpuPercent(Sockets& sockets, int seconds) {
    long long ticks = 0;
    for (auto& socket : sockets) {
        ticks -= CpuTicks(socket->Pid());
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (auto& socket : sockets) {
        ticks += CpuTicks(socket->Pid());
    }
    return 100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
           seconds;
}

struct IdleCpu {
    double waiting = 0;  // START not pressed
    double started = 0;  // START pressed, no card
};

std::optional<IdleCpu> MeasureIdle(const Bench& bench, int seconds) {
    Sockets sockets;
    if (!StartSockets(sockets, kIdleStations, bench, false, false)) {
        return std::nullopt;
    }
    IdleCpu idle;
    std::this_thread::sleep_for(kSettle);
    idle.waiting = CpuPercent(sockets, seconds);
    for (auto& socket : sockets) {
        if (!socket->ClickStart(bench)) {
            std::fprintf(stderr, "socket %d: START could not be clicked\n", socket->Number());
            return std::nullopt;
        }
    }
    std::this_thread::sleep_for(kSettle);
    idle.started = CpuPercent(sockets, seconds);
    return idle;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<Options> options = ParseOptions(argc, argv, &error);
    if (!options) {
        return platform::RefuseCommandLine("bench_sockets", error, 2);
    }
    if (options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // One program folder for every socket, as a PC has one installation. Single mode.
    bench::StationOnDisplay station("sockets-bench");
    if (!station.Start({{"LOOP_NUM", "1"}})) {
        return 2;
    }
    bool met = true;
    std::printf("%d s per socket count, a card swapped in %lld ms after each verdict\n\n",
                options->seconds, static_cast<long long>(kSwapTime / 1ms));
    std::printf("sockets  verdicts  not PASS  s per card  cards/hour  x one socket  target\n");
    double oneSocket = 0;
    for (const Row& row : kRows) {
        std::optional<Throughput> result = MeasureSockets(
            row.sockets, RunIn(station, "sockets" + std::to_string(row.sockets)), options->seconds);
        if (!result) {
            return 2;
        }
        if (row.sockets == 1) {
            oneSocket = result->cardsPerHour;
        }
        const double ratio = result->cardsPerHour / oneSocket;
        const bool enough = ratio >= row.targetRatio;
        met = met && enough && result->notPass == 0;
        std::printf("%7d  %8d  %8d  %10.2f  %10.0f  %12.2f  ", row.sockets, result->verdicts,
                    result->notPass, result->cycleSeconds, result->cardsPerHour, ratio);
        if (row.sockets == 1) {
            std::printf("-\n");
        } else {
            std::printf(">= %.1f %s\n", row.targetRatio, enough ? "ok" : "MISSED");
        }
        if (result->notPass > 0) {
            std::printf("         %d of %d verdicts were not PASS\n", result->notPass,
                        result->verdicts);
        }
        std::fflush(stdout);
    }

    std::optional<IdleCpu> idle = MeasureIdle(RunIn(station, "idle"), options->idleSeconds);
    if (!idle) {
        return 2;
    }
    std::printf("\nCPU of %d stations with no card, over %d s (target < %.0f %% of one core):\n",
                kIdleStations, options->idleSeconds, kIdleTargetPercent);
    for (auto [what, percent] : {std::pair{"START not pressed", idle->waiting},
                                 std::pair{"START pressed    ", idle->started}}) {
        const bool low = percent < kIdleTargetPercent;
        met = met && low;
        std::printf("  %s  %5.2f %%  %s\n", what, percent, low ? "ok" : "MISSED");
    }
    return met ? 0 : 1;
}
