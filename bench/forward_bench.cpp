// A line of stations forwarding to one results server. Each station is a process of its own
// with its own SQLite file, a ResultWriter and a Forwarder, as on the line, and writes
// generated 20-command passes, one a second or R a second. Reported: passes lost or doubled on
// the way (must be 0), and the time from a pass's local commit to its commit on the server,
// median and 99th percentile, against the target. A station's first pass opens its session
// on the server, all stations within the same second: it is shown apart (kWarmUp).
//
//   bench_forward [--stations N] [--seconds S] [--rate R] [--data-set DIR]
//                                     (default 50 stations, 60 s, 1 pass a second each)
//
// The server is a PostgreSQL 15 of the bench's own (tests/common/postgres_server.h), empty, or
// with --data-set the month of a whole line that bench_server_scale keeps in DIR; the passes
// go into the current month, which is emptied before and after (brenkor.drop_month), so the
// data set stays as made. Every station logs in under the station role. Both times of a pass are
// taken in the station's process on the monotonic clock and written to a file per station, merged
// at the end.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/commit_watch.h"
#include "bench/generated_passes.h"
#include "bench/median.h"
#include "bench/server_data_set.h"
#include "platform/command_options.h"
#include "results/common/pass_identity.h"
#include "results/forwarding/forwarder.h"
#include "results/local/result_writer.h"
#include "results/server/server_store.h"
#include "tests/common/child_process.h"
#include "tests/common/postgres_server.h"
#include "tests/common/station_login.h"

namespace {

using proc::Clock;
using namespace std::chrono_literals;

constexpr int kDefaultStations = 50;
constexpr int kDefaultSeconds = 60;
constexpr double kTargetP99Ms = 1000;
// After its last pass a station waits this long for the server to have them all.
constexpr auto kDrainDeadline = 120s;
// Each station's first pass opens its server session, which plans the station interface once
// (tens of ms of the server's time): it is sent and waited for before the measured passes,
// which start this long after the stations.
constexpr auto kWarmUp = 10s;
constexpr auto kStationSlack = 60s;
constexpr std::uint64_t kSeed = 20261215;
constexpr const char* kStationRole = "bench_station";
// A pass's start is its commit less its duration, generated at up to about a minute.
constexpr std::int64_t kListSlackMs = 120'000;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- one station --------------------------------------------------------------------------

// When each pass was committed in the station's file and on the server.
class PassTimes : public bench::WriterTroubleToStderr, public results::ForwarderEvents {
public:
    void Attach(results::Forwarder& forwarder) { m_forwarder = &forwarder; }

    std::size_t Forwarded() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_forwarded.size();
    }

    // One line per pass handed over: id, local commit, server commit (0 when it did not get
    // there or was not stored), in ns of the monotonic clock.
    bool WriteTo(const std::string& path, const std::vector<std::string>& ids) const {
        std::lock_guard<std::mutex> hold(m_lock);
        std::ofstream out(path, std::ios::trunc);
        for (const std::string& id : ids) {
            out << id << '\t' << At(m_committed, id) << '\t' << At(m_forwarded, id) << '\n';
        }
        return static_cast<bool>(out.flush());
    }

private:
    static std::int64_t At(const std::map<std::string, std::int64_t>& times,
                           const std::string& id) {
        auto found = times.find(id);
        return found == times.end() ? 0 : found->second;
    }

    void OnPassRecorded(const results::PassRecord& record,
                        const std::string& fallbackPath) override {
        if (fallbackPath.empty()) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_committed[record.id] = NowNs();
            }
            m_forwarder->Nudge();  // as the station does
        }
    }
    void OnForwarded(const std::string& passId) override {
        std::int64_t at = NowNs();
        std::lock_guard<std::mutex> hold(m_lock);
        m_forwarded.emplace(passId, at);  // the first confirmation counts
    }
    void OnForwardingStopped(const std::string& server, const std::string& reason) override {
        std::fprintf(stderr, "forwarding to %s stopped: %s\n", server.c_str(), reason.c_str());
    }
    void OnForwardingResumed(const std::string& server) override {
        std::fprintf(stderr, "forwarding to %s resumed\n", server.c_str());
    }
    void OnPassRefused(const std::string& server, const std::string& passId,
                       const std::string& reason) override {
        std::fprintf(stderr, "%s refused pass %s: %s\n", server.c_str(), passId.c_str(),
                     reason.c_str());
    }

    mutable std::mutex m_lock;
    results::Forwarder* m_forwarder = nullptr;
    std::map<std::string, std::int64_t> m_committed;
    std::map<std::string, std::int64_t> m_forwarded;
};

std::string StationName(int number) {
    return "bench-" + std::to_string(number);
}

struct StationPlan {
    Clock::time_point measureFrom;
    int number = 0;
    int stations = 0;
    int seconds = 0;
    int rate = 1;
    std::string server;
    std::string folder;
};

std::string TimesFile(const std::string& folder, int number) {
    return folder + "/station-" + std::to_string(number) + ".times";
}

// A station's whole life, in its own process; the process's exit status.
int RunStation(const StationPlan& plan) {
    std::string path = plan.folder + "/station-" + std::to_string(plan.number) + ".db";
    PassTimes times;
    results::ResultWriter writer(path, times);
    results::Forwarder forwarder(path, plan.server, times);
    times.Attach(forwarder);
    writer.Start();
    forwarder.Start();

    bench::FreshPasses maker(kSeed + static_cast<std::uint64_t>(plan.number));
    std::vector<std::string> ids;
    auto submit = [&] {
        results::PassRecord record = maker.Next();
        record.id = results::NewPassId();
        record.station = StationName(plan.number);
        record.startedAtMs = WallMs() - record.durationMs;
        record.endedAtMs = record.startedAtMs + record.durationMs;
        ids.push_back(record.id);
        writer.Submit(std::move(record));
    };
    // Stations on a line are not in step: each starts at its own point of the second.
    auto offset = std::chrono::milliseconds(1000 * plan.number / plan.stations);
    std::this_thread::sleep_for(offset);
    submit();
    while (times.Forwarded() < 1 && Clock::now() < plan.measureFrom) {
        std::this_thread::sleep_for(10ms);
    }
    Clock::time_point start = plan.measureFrom + offset;
    auto every = std::chrono::microseconds(1'000'000 / plan.rate);
    for (int pass = 0; pass < plan.seconds * plan.rate; ++pass) {
        std::this_thread::sleep_until(start + pass * every);
        submit();
    }
    Clock::time_point drainEnd = Clock::now() + kDrainDeadline;
    while (times.Forwarded() < ids.size() && Clock::now() < drainEnd) {
        std::this_thread::sleep_for(50ms);
    }
    writer.Close();
    forwarder.Stop();
    return times.WriteTo(TimesFile(plan.folder, plan.number), ids) ? 0 : 1;
}

// ---- the line -----------------------------------------------------------------------------

struct Options {
    int stations = kDefaultStations;
    int seconds = kDefaultSeconds;
    int rate = 1;
    std::string dataSet;
    bool help = false;
};

constexpr const char* kUsage =
    "usage: %s [--stations N] [--seconds S] [--rate R] [--data-set DIR]\n";

// nullopt with *error set to "<option>: <why>" for a bad command line.
std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
    Options options;
    platform::CommandLine line = platform::ReadOptionsOnly(
        std::vector<std::string>(argv + 1, argv + argc),
        {platform::NumberOption("--stations", 1, INT_MAX, &options.stations),
         platform::NumberOption("--seconds", 1, INT_MAX, &options.seconds),
         platform::NumberOption("--rate", 1, 1000, &options.rate),
         platform::TextOption("--data-set", &options.dataSet),
         platform::FlagOption("--help", &options.help)});
    if (line.error) {
        *error = line.error->Message();
        return std::nullopt;
    }
    return options;
}

// One login for every station, listed for each of their names; the login of a run before
// on a kept data set is taken again.
bool SetUpServer(const proc::PostgresServer& server, int stations) {
    std::vector<std::string> names;
    for (int number = 0; number < stations; ++number) {
        names.push_back(StationName(number));
    }
    std::optional<std::string> why = harness::AddLoginIfMissing(server, kStationRole);
    if (!why) {
        why = harness::MakeStationSchema(server, "postgres", kStationRole, names);
    }
    if (why) {
        std::fprintf(stderr, "server set-up: %s\n", why->c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<Options> options = ParseOptions(argc, argv, &error);
    if (!options) {
        return platform::RefuseCommandLine("bench_forward", error, 2);
    }
    if (options->help) {
        std::printf(kUsage, argv[0]);
        return 0;
    }
    proc::Fd dataSetLock;
    std::unique_ptr<proc::PostgresServer> owned;
    if (options->dataSet.empty()) {
        owned = std::make_unique<proc::PostgresServer>();
    } else {
        if (!bench::LockDataSets(dataSetLock)) {
            return 1;
        }
        std::optional<bench::DataSetMark> mark = bench::ReadMark(options->dataSet);
        if (!mark || !bench::Usable(mark, mark->passes)) {
            std::fprintf(stderr, "%s: no finished data set of this schema version\n",
                         options->dataSet.c_str());
            return 1;
        }
        owned = std::make_unique<proc::PostgresServer>(options->dataSet);
    }
    proc::PostgresServer& server = *owned;
    if (!server.Start()) {
        std::fprintf(stderr, "%s\n", server.Error().c_str());
        return 1;
    }
    if (!SetUpServer(server, options->stations) || !bench::EmptyCurrentMonth(server)) {
        return 1;
    }
    std::int64_t startedMs = WallMs();
    proc::TempDir folder("forward_bench");
    std::printf("%d stations, each storing %d %s a second for %d s, to one server%s\n",
                options->stations, options->rate, options->rate == 1 ? "pass" : "passes",
                options->seconds,
                options->dataSet.empty() ? "" : " holding a month of a whole line");
    std::fflush(stdout);

    Clock::time_point measureFrom = Clock::now() + kWarmUp;
    // Forked before any thread of ours exists, so each child starts clean.
    std::vector<std::unique_ptr<proc::Child>> stations;
    for (int number = 0; number < options->stations; ++number) {
        StationPlan plan{measureFrom,           number,        options->stations,
                         options->seconds,      options->rate, server.ConnInfo(kStationRole),
                         folder.Path().string()};
        auto child = std::make_unique<proc::Child>(0s);
        if (!child->Fork([&plan] { std::_Exit(RunStation(plan)); })) {
            std::fprintf(stderr, "cannot start station %d\n", number);
            return 1;
        }
        stations.push_back(std::move(child));
    }
    auto deadline =
        kWarmUp + std::chrono::seconds(options->seconds) + kDrainDeadline + kStationSlack;
    int failedStations = 0;
    for (auto& station : stations) {
        std::optional<int> status = station->WaitExit(deadline, 50ms);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            ++failedStations;
        }
    }

    std::set<std::string> handedOver;
    std::vector<double> latencyMs;
    std::vector<double> firstMs;
    std::size_t notCommitted = 0;
    for (int number = 0; number < options->stations; ++number) {
        std::istringstream lines(proc::ReadFile(TimesFile(folder.Path().string(), number)));
        std::string id;
        std::int64_t committedNs = 0;
        std::int64_t forwardedNs = 0;
        // The first line is the station's first pass.
        for (bool first = true; lines >> id >> committedNs >> forwardedNs; first = false) {
            handedOver.insert(id);
            if (committedNs == 0) {
                ++notCommitted;
            } else if (forwardedNs != 0) {
                (first ? firstMs : latencyMs)
                    .push_back(static_cast<double>(forwardedNs - committedNs) / 1e6);
            }
        }
    }

    results::Result<results::ServerStore> reader = results::ServerStore::Connect(server.ConnInfo());
    if (!reader.ok()) {
        std::fprintf(stderr, "cannot read the server: %s\n", reader.error().message.c_str());
        return 1;
    }
    // Only this run's: a data set holds millions of others.
    results::PassFilter thisRun;
    thisRun.sinceMs = startedMs - kListSlackMs;
    results::Result<std::vector<results::PassSummary>> onServer = reader->List(thisRun);
    if (!onServer.ok()) {
        std::fprintf(stderr, "cannot list the server: %s\n", onServer.error().message.c_str());
        return 1;
    }
    std::map<std::string, int> copies;
    for (const results::PassSummary& pass : *onServer) {
        ++copies[pass.id];
    }
    std::size_t lost = 0;
    for (const std::string& id : handedOver) {
        lost += copies.count(id) == 0 ? 1 : 0;
    }
    std::size_t doubled = 0;
    std::size_t strangers = 0;
    for (const auto& [id, count] : copies) {
        doubled += static_cast<std::size_t>(count - 1);
        strangers += handedOver.count(id) == 0 ? 1 : 0;
    }

    if (!bench::EmptyCurrentMonth(server)) {
        return 1;
    }
    std::size_t expected =
        static_cast<std::size_t>(options->stations) *
        (static_cast<std::size_t>(options->seconds) * static_cast<std::size_t>(options->rate) + 1);
    std::printf("passes handed over      %zu of %zu (%d stations did not end cleanly)\n",
                handedOver.size(), expected, failedStations);
    std::printf("not committed locally   %zu\n", notCommitted);
    std::printf("on the server           %zu\n", onServer->size());
    std::printf("lost                    %zu   (target 0)\n", lost);
    std::printf("doubled                 %zu   (target 0)\n", doubled);
    std::printf("unknown on the server   %zu\n", strangers);
    std::printf("each station's first pass, %zu passes, on a new session:\n", firstMs.size());
    std::printf("  median                %8.1f ms\n", bench::Median(firstMs));
    std::printf("  slowest               %8.1f ms\n", bench::Percentile(firstMs, 1.0));
    std::printf("local commit -> server commit, the %zu passes after:\n", latencyMs.size());
    std::printf("  median                %8.1f ms\n", bench::Median(latencyMs));
    double p99 = bench::Percentile(latencyMs, 0.99);
    std::printf("  99th percentile       %8.1f ms   (target < %.0f ms: %s)\n", p99, kTargetP99Ms,
                p99 < kTargetP99Ms ? "met" : "MISSED");
    std::printf("  slowest               %8.1f ms\n", bench::Percentile(latencyMs, 1.0));
    return failedStations == 0 && !latencyMs.empty() ? 0 : 1;
}
