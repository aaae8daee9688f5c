// cardsim: a USB 3G data card simulated on pseudo-terminals, published in a device directory.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/command_options.h"
#include "tools/cardsim/card.h"
#include "tools/cardsim/event_log.h"
#include "tools/cardsim/options.h"
#include "tools/cardsim/poll_set.h"
#include "tools/cardsim/script.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// Used for a bad command line and a bad script alike; failures while setting up use kExitFailed.
constexpr int kExitUsage = 2;

int Fail(const std::string& message, int status) {
    std::fprintf(stderr, "cardsim: %s\n", message.c_str());
    return status;
}

// Leaves *script at its defaults when no script is named. A parse error is reported as "path:line:
// message".
bool LoadScript(const cardsim::Options& options, cardsim::Script* script, std::string* error) {
    if (!options.scriptPath.empty()) {
        std::ifstream in(options.scriptPath, std::ios::binary);
        if (!in) {
            *error = "cannot read the script " + options.scriptPath + ": " + std::strerror(errno);
            return false;
        }
        std::stringstream text;
        text << in.rdbuf();
        cardsim::ScriptError bad;
        std::optional<cardsim::Script> parsed = cardsim::ParseScript(text.str(), &bad);
        if (!parsed) {
            *error = options.scriptPath + ":" + std::to_string(bad.line) + ": " + bad.message;
            return false;
        }
        *script = std::move(*parsed);
    }
    // Applied after parsing, so --no-sim wins over whatever SIM state the script sets.
    if (options.noSim) {
        script->profile.sim = cardsim::SimState::kAbsent;
    }
    return true;
}

// Signals arrive through a descriptor, so the loop handles them between polls like any event.
int BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaddset(&set, signal);
    }
    // The signals must be blocked, or their default action would end the process before the
    // descriptor could report them.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        return -1;
    }
    // A test that stops reading our stdout must not kill us with the "ready" line.
    ::signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<cardsim::Options> options =
        cardsim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        return platform::RefuseCommandLine("cardsim", error, kExitUsage);
    }
    // Help is answered before any file, signal or port is touched.
    if (options->help) {
        std::fputs(cardsim::UsageText(), stdout);
        return kExitOk;
    }
    cardsim::Script script;
    if (!LoadScript(*options, &script, &error)) {
        return Fail(error, kExitUsage);
    }
    // Done before "ready" is printed, so a test may send a signal as soon as it reads that line.
    int signals = BlockSignals();
    if (signals < 0) {
        return Fail(std::string("cannot set up signals: ") + std::strerror(errno), kExitFailed);
    }
    cardsim::EventLog log;
    if (!log.Open(options->logPath, &error)) {
        return Fail(error, kExitFailed);
    }
    log.Write("START", "pid " + std::to_string(getpid()) + " dir " + options->dir);
    // EventLog cannot be copied, so the card works with this very log; being declared after it,
    // the card is destroyed first.
    cardsim::Card card(*options, std::move(script), log);
    if (!card.Start(&error)) {
        // The same shutdown as on a normal exit, run before the failure is logged and printed.
        card.Shutdown();
        log.Write("EXIT", "failed: " + error);
        return Fail(error, kExitFailed);
    }
    log.Write("READY");
    std::fputs("ready\n", stdout);
    // Into a pipe stdout is buffered in full, and without the flush a waiting test would not see
    // the line.
    std::fflush(stdout);

    cardsim::PollSet set;
    int exitSignal = 0;
    while (exitSignal == 0) {
        // The set is rebuilt in each round, since the descriptors and deadlines of the card
        // change; signalIndex holds for this round only.
        set.Clear();
        std::size_t signalIndex = set.Add(signals, POLLIN);
        card.PreparePoll(set, cardsim::Clock::now());
        set.Wait();
        // Runs after every wake-up, also one caused by a deadline or a signal alone. Port events
        // are thus handled before the signals of the same round.
        card.AfterPoll(set, cardsim::Clock::now());
        if (!(set.Revents(signalIndex) & POLLIN)) {
            continue;
        }
        signalfd_siginfo info{};
        // Takes all pending signals; the non-blocking read fails once none is left. Signals queued
        // behind a SIGTERM are still carried out, and the loop ends afterwards.
        while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            switch (info.ssi_signo) {
                case SIGUSR1:
                    card.Unplug(cardsim::Clock::now());
                    break;
                case SIGUSR2:
                    card.Plug(cardsim::Clock::now());
                    break;
                case SIGHUP:
                    card.Eject(cardsim::Clock::now());
                    break;
                // SIGTERM and SIGINT, the two signals left in the set.
                default:
                    exitSignal = static_cast<int>(info.ssi_signo);
                    break;
            }
        }
    }
    card.Shutdown();
    log.Write("EXIT", std::string("signal ") + strsignal(exitSignal));
    close(signals);
    return kExitOk;
}
