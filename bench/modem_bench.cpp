// What one AT command costs through our modem library, against the bare pty exchange of the same
// bytes with the same responder, which no library can beat; beside them, what the same bare
// exchange costs with the simulated card, which is cardsim's own latency and none of the
// library's; and what a look for the card's active port costs. Every call is timed on its
// own, and the medians of those samples are compared, so that a few scheduling hiccups do not
// move the result.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_process.h"
#include "bench/median.h"
#include "gprs/gprs.h"
#include "tests/common/child_process.h"

namespace {

using bench::Cardsim;
using bench::Median;
using bench::OpenRaw;
using bench::ReadUntilEnd;
using proc::Child;
using proc::Clock;
using proc::Fd;
using proc::TempDir;
using proc::WriteAll;

constexpr int kPort = 5;
constexpr const char* kCommand = "AT+CSQ";
constexpr std::string_view kCommandLine = "AT+CSQ\r";
constexpr std::string_view kReply = "\r\n+CSQ: 17,99\r\n\r\nOK\r\n";
// What the library asks when it opens the card; any other line gets kReply.
constexpr std::string_view kSimQuery = "AT+CPIN?";
constexpr std::string_view kSimReply = "\r\n+CPIN: READY\r\n\r\nOK\r\n";
constexpr int kSendTimeoutMs = 2000;
constexpr int kExchanges = 2000;
constexpr int kWarmUp = 100;
constexpr int kLookups = 20000;
constexpr double kTargetRatio = 1.2;
constexpr double kTargetLookupUs = 50.0;

// Samples in microseconds, one per timed call, by what was timed.
std::vector<double> g_roundTrip;
std::vector<double> g_floor;
std::vector<double> g_cardsim;
std::vector<double> g_lookup;
bool g_failed = false;

// The responder: a pty whose master side a child process answers at once, with nothing in
// between. The library talks to its slave through the device directory's links, and the bench
// to the same slave for the floor, one after the other.
class EchoPty {
public:
    bool Start() {
        m_master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (m_master.Get() < 0 || ::grantpt(m_master.Get()) != 0 ||
            ::unlockpt(m_master.Get()) != 0) {
            return false;
        }
        char name[128];
        if (::ptsname_r(m_master.Get(), name, sizeof name) != 0) {
            return false;
        }
        m_slavePath = name;
        termios settings{};
        ::tcgetattr(m_master.Get(), &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(m_master.Get(), TCSANOW, &settings);
        m_slave.Reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (m_slave.Get() < 0) {
            return false;
        }
        ::tcgetattr(m_slave.Get(), &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(m_slave.Get(), TCSANOW, &settings);
        int master = m_master.Get();
        int slave = m_slave.Get();
        bool forked = m_responder.Fork([master, slave] {
            ::close(slave);  // so that the bench closing its slave ends the responder too
            std::string pending;
            char buffer[512];
            for (;;) {
                ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    ::_exit(0);  // the slave is gone
                }
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
                    std::string_view reply =
                        std::string_view(pending).substr(0, cr) == kSimQuery ? kSimReply : kReply;
                    pending.erase(0, cr + 1);
                    if (!WriteAll(master, reply)) {
                        ::_exit(0);
                    }
                }
            }
        });
        m_master.Reset();  // the responder holds it
        return forked;
    }

    int Slave() const { return m_slave.Get(); }
    const std::string& SlavePath() const { return m_slavePath; }

private:
    std::string m_slavePath;
    Fd m_master;
    Fd m_slave;
    Child m_responder{bench::kDeadline};
};

struct ModemLibrary {
    decltype(&mdmOpen) open = nullptr;
    decltype(&mdmClose) close = nullptr;
    decltype(&mdmSendAtCommand) send = nullptr;
    decltype(&mdmGetActiveComPort) activeComPort = nullptr;
};

ModemLibrary g_modem;
EchoPty* g_echo = nullptr;
int g_cardsimPort = -1;  // cardsim's AT port, opened raw by the bench

double MicrosecondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

void BenchRoundTrip(benchmark::State& state) {
    char reply[MDM_REPLY_SIZE];
    for (auto _ : state) {
        auto start = Clock::now();
        int answered = g_modem.send(kPort, kCommand, reply, kSendTimeoutMs);
        auto end = Clock::now();
        if (answered == 0) {
            state.SkipWithError("mdmSendAtCommand returned 0");
            g_failed = true;
            break;
        }
        double us = MicrosecondsSince(start, end);
        g_roundTrip.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
}

// The command written and the reply read on fd with nothing in between; expected is the reply
// after any echo.
void BareExchanges(benchmark::State& state, int fd, std::vector<double>& samples) {
    std::string got;
    for (auto _ : state) {
        auto start = Clock::now();
        bool answered = WriteAll(fd, kCommandLine) && ReadUntilEnd(fd, "OK\r\n", got);
        auto end = Clock::now();
        if (!answered || !got.ends_with(kReply)) {
            state.SkipWithError("the responder did not answer");
            g_failed = true;
            break;
        }
        double us = MicrosecondsSince(start, end);
        samples.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
}

void BenchPtyFloor(benchmark::State& state) {
    BareExchanges(state, g_echo->Slave(), g_floor);
}

void BenchCardsimBare(benchmark::State& state) {
    BareExchanges(state, g_cardsimPort, g_cardsim);
}

void BenchActiveComPort(benchmark::State& state) {
    for (auto _ : state) {
        auto start = Clock::now();
        int port = g_modem.activeComPort();
        auto end = Clock::now();
        if (port != kPort) {
            state.SkipWithError("mdmGetActiveComPort did not find COM5");
            g_failed = true;
            break;
        }
        double us = MicrosecondsSince(start, end);
        g_lookup.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
}

BENCHMARK(BenchRoundTrip)->Iterations(kExchanges)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BenchPtyFloor)->Iterations(kExchanges)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BenchCardsimBare)->Iterations(kExchanges)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BenchActiveComPort)->Iterations(kLookups)->UseManualTime()->Unit(benchmark::kMicrosecond);

template <typename F>
bool Bind(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    if (out == nullptr) {
        std::fprintf(stderr, "%s: no %s\n", GPRS_LIBRARY, name);
    }
    return out != nullptr;
}

// A card's AT port opened raw, as the library sets it; -1 when it cannot be opened.
int Run() {
    TempDir dir("bench");
    TempDir cardDir("bench-card");
    if (dir.Path().empty() || cardDir.Path().empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    EchoPty echo;
    if (!echo.Start()) {
        std::perror("the pty responder");
        return 1;
    }
    g_echo = &echo;
    // The library finds the responder where it would find a card.
    for (const char* link : {"COM5", "modem"}) {
        if (::symlink(echo.SlavePath().c_str(), (dir.Path() / link).c_str()) != 0) {
            std::perror("symlink");
            return 1;
        }
    }
    ::setenv("BRENKOR_DEVICE_DIR", dir.Path().c_str(), 1);

    Cardsim cardsim;
    if (!cardsim.Start(cardDir.Path())) {
        std::fprintf(stderr, "cannot start %s\n", CARDSIM_BIN);
        return 1;
    }
    Fd cardPort(OpenRaw(cardDir.Path() / "COM5"));
    g_cardsimPort = cardPort.Get();
    if (g_cardsimPort < 0) {
        std::perror("cardsim's COM5");
        return 1;
    }

    void* library = ::dlopen(GPRS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
        return 1;
    }
    bool bound = Bind(library, "mdmOpen", g_modem.open) &&
                 Bind(library, "mdmClose", g_modem.close) &&
                 Bind(library, "mdmSendAtCommand", g_modem.send) &&
                 Bind(library, "mdmGetActiveComPort", g_modem.activeComPort);
    int status = 1;
    if (!bound) {
        // nothing to run
    } else if (int opened = g_modem.open(kPort, nullptr); opened != MDM_OPEN_OK) {
        std::fprintf(stderr, "mdmOpen(%d) returned %d\n", kPort, opened);
    } else {
        // Both paths warmed up alike: page faults, first-use allocations, the scheduler.
        char reply[MDM_REPLY_SIZE];
        std::string got;
        bool warm = true;
        for (int i = 0; i < kWarmUp && warm; ++i) {
            warm =
                g_modem.send(kPort, kCommand, reply, kSendTimeoutMs) != 0 &&
                WriteAll(echo.Slave(), kCommandLine) && ReadUntilEnd(echo.Slave(), "OK\r\n", got) &&
                WriteAll(g_cardsimPort, kCommandLine) && ReadUntilEnd(g_cardsimPort, "OK\r\n", got);
        }
        if (!warm) {
            std::fprintf(stderr, "the warm-up exchanges failed\n");
        } else {
            benchmark::RunSpecifiedBenchmarks();
            status = g_failed ? 1 : 0;
        }
        g_modem.close(kPort);
    }
    ::dlclose(library);
    g_echo = nullptr;
    g_cardsimPort = -1;

    if (!g_roundTrip.empty() && !g_floor.empty()) {
        double roundTrip = Median(g_roundTrip);
        double floor = Median(g_floor);
        double ratio = floor > 0 ? roundTrip / floor : 0.0;
        std::printf(
            "same responder: library median %.1f us, bare median %.1f us, ratio %.2f (target <= "
            "%.1f)\n",
            roundTrip, floor, ratio, kTargetRatio);
        if (ratio > kTargetRatio) {
            status = 1;
        }
    }
    if (!g_cardsim.empty() && !g_floor.empty()) {
        std::printf("cardsim: bare median %.1f us, %.1f us more than the plain responder\n",
                    Median(g_cardsim), Median(g_cardsim) - Median(g_floor));
    }
    if (!g_lookup.empty()) {
        std::printf("mdmGetActiveComPort median %.2f us (target < %.0f)\n", Median(g_lookup),
                    kTargetLookupUs);
    }
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    g_roundTrip.reserve(kExchanges);
    g_floor.reserve(kExchanges);
    g_cardsim.reserve(kExchanges);
    g_lookup.reserve(kLookups);
    int status = Run();
    benchmark::Shutdown();
    return status;
}
