// The line's results server holding a month of a whole line: 20 million passes of 80 sockets
// in monthly partitions, with their counts by hour. Measured on it: the bytes a pass takes,
// a station's store of a pass, one card's list and export, and the month's stats and report
// through the built brenkor_results: the store over 500 passes (median and 99th percentile),
// list and export as the median of 7 runs (and the same reads on a reader's open connection),
// stats and report of R runs (default 3: a run of a month's raw passes takes minutes).
//
//   bench_server_scale [--passes N] [--runs R] [--generate-only]
//   bench_forward --data-set /var/tmp/brenkor-bench/server-20000000 --rate 4
//
// The data set is a PostgreSQL 15 cluster kept in /var/tmp/brenkor-bench/server-<N>/ (about
// 14 GB, made once in a quarter of an hour or more for 20 million; --passes 200000 makes a
// small one in seconds; any other server-* data set there is removed first, and one without
// its marker file "generated", or made by another schema version, is made again), started by the
// bench and stopped at its end. Its passes are in the UTC month before the one it was made in. The
// passes a station stores here go into the current month, which is dropped and made again empty
// (brenkor.drop_month) before and after, so that the data set stays as made.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/generated_passes.h"
#include "bench/median.h"
#include "bench/server_data_set.h"
#include "platform/command_options.h"
#include "results/common/pass_identity.h"
#include "results/common/pass_query.h"
#include "results/common/utc_time.h"
#include "results/server/pg_connection.h"
#include "results/server/server_store.h"
#include "tests/common/child_process.h"
#include "tests/common/postgres_server.h"
#include "tests/common/station_login.h"

namespace {

using proc::Clock;
using namespace std::chrono_literals;

constexpr std::int64_t kDefaultPasses = 20'000'000;
constexpr int kDefaultRuns = 3;
constexpr int kCardRuns = 7;
constexpr int kStoreWarmUp = 20;
constexpr int kStores = 500;
constexpr double kTargetStoreMs = 2;
constexpr double kTargetCardMs = 50;
constexpr double kTargetMonthMs = 2000;
constexpr auto kToolDeadline = 60min;
constexpr std::uint64_t kSeed = 20261218;
constexpr const char* kStoreLogin = "bench_store";
constexpr const char* kStoreStation = "line1-pc1";
const std::vector<std::string> kLineTime = {"TZ=CST-8"};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char* Against(bool met) {
    return met ? "met" : "MISSED";
}

struct Options {
    std::int64_t passes = kDefaultPasses;
    int runs = kDefaultRuns;
    bool generateOnly = false;
    bool help = false;
};

constexpr const char* kUsage = "usage: %s [--passes N] [--runs R] [--generate-only]\n";

std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
    Options options;
    platform::CommandLine line = platform::ReadOptionsOnly(
        std::vector<std::string>(argv + 1, argv + argc),
        {platform::NumberOption("--passes", 1000, INT64_MAX, &options.passes),
         platform::NumberOption("--runs", 1, 100, &options.runs),
         platform::FlagOption("--generate-only", &options.generateOnly),
         platform::FlagOption("--help", &options.help)});
    if (line.error) {
        *error = line.error->Message();
        return std::nullopt;
    }
    return options;
}

// ---- figures ------------------------------------------------------------------------------

std::optional<std::int64_t> Number(results::ServerConnection& connection, const std::string& sql,
                                   const std::vector<results::SqlParam>& params,
                                   const char* doing) {
    results::Result<results::ServerRows> rows = connection.Run(sql, params, doing);
    if (!rows) {
        std::fprintf(stderr, "%s\n", rows.error().message.c_str());
        return std::nullopt;
    }
    return rows->IsNull(0, 0) ? 0 : rows->Int(0, 0);
}

// The partitions of a partitioned table, with their indexes and TOAST.
std::string PartitionsSize(const char* table) {
    return std::string(
               "SELECT sum(pg_catalog.pg_total_relation_size(i.inhrelid))::bigint "
               "FROM pg_catalog.pg_inherits i WHERE i.inhparent = '") +
           table + "'::regclass";
}

bool PrintSizes(results::ServerConnection& connection, const bench::DataSetMark& mark) {
    std::optional<std::int64_t> passes =
        Number(connection, "SELECT count(*) FROM brenkor.pass", {}, "counting the passes");
    std::optional<std::int64_t> database =
        Number(connection, "SELECT pg_catalog.pg_database_size(pg_catalog.current_database())", {},
               "weighing the database");
    std::optional<std::int64_t> passTable =
        Number(connection, PartitionsSize("brenkor.pass"), {}, "weighing the passes");
    std::optional<std::int64_t> rows =
        Number(connection,
               "SELECT (" + PartitionsSize("brenkor.command") + ") + (" +
                   PartitionsSize("brenkor.card_attribute") + ")",
               {}, "weighing the commands");
    std::optional<std::int64_t> withRows =
        Number(connection, "SELECT count(*) FROM brenkor.command WHERE position = 1", {},
               "counting the passes with rows");
    std::optional<std::int64_t> counts =
        Number(connection,
               "SELECT pg_catalog.pg_total_relation_size('brenkor.count_hour') + "
               "pg_catalog.pg_total_relation_size('brenkor.count_duration')",
               {}, "weighing the counts");
    if (!passes || !database || !passTable || !rows || !withRows || !counts || *passes == 0) {
        return false;
    }
    auto per = [](std::int64_t bytes, std::int64_t of) {
        return of == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(of);
    };
    std::printf("data set: %lld passes in the month from %s\n", static_cast<long long>(*passes),
                results::IsoUtc(mark.monthStartMs).c_str());
    std::printf("database                         %8.2f GB, %6.0f bytes a pass\n",
                static_cast<double>(*database) / 1e9, per(*database, *passes));
    std::printf("passes with their indexes        %8.2f GB, %6.0f bytes a pass\n",
                static_cast<double>(*passTable) / 1e9, per(*passTable, *passes));
    std::printf(
        "commands and card attributes     %8.2f GB, %6.0f bytes a pass that has them "
        "(%lld passes)\n",
        static_cast<double>(*rows) / 1e9, per(*rows, *withRows), static_cast<long long>(*withRows));
    std::printf("counts by hour and duration      %8.2f MB\n", static_cast<double>(*counts) / 1e6);
    std::fflush(stdout);
    return true;
}

// ---- a station's store --------------------------------------------------------------------

bool MeasureStore(const proc::PostgresServer& server) {
    std::optional<std::string> why = harness::AddLoginIfMissing(server, kStoreLogin);
    if (!why) {
        why = harness::MakeStationSchema(server, "postgres", kStoreLogin, {kStoreStation});
    }
    if (why) {
        std::fprintf(stderr, "station login: %s\n", why->c_str());
        return false;
    }
    if (!bench::EmptyCurrentMonth(server)) {
        return false;
    }
    results::Result<results::ServerStore> station =
        results::ServerStore::ConnectStation(server.ConnInfo(kStoreLogin));
    if (!station.ok()) {
        std::fprintf(stderr, "station: %s\n", station.error().message.c_str());
        return false;
    }
    bench::FreshPasses maker(kSeed);
    std::vector<double> storeMs;
    for (int pass = 0; pass < kStoreWarmUp + kStores; ++pass) {
        results::PassRecord record = maker.Next();
        record.id = results::NewPassId();
        record.station = kStoreStation;
        record.socket = pass % 8 + 1;
        record.startedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() -
                             record.durationMs;
        record.endedAtMs = record.startedAtMs + record.durationMs;
        Clock::time_point start = Clock::now();
        if (std::optional<results::StoreError> error = station->Insert(record)) {
            std::fprintf(stderr, "store: %s\n", error->message.c_str());
            bench::EmptyCurrentMonth(server);
            return false;
        }
        if (pass >= kStoreWarmUp) {
            storeMs.push_back(MsSince(start));
        }
    }
    if (!bench::EmptyCurrentMonth(server)) {
        return false;
    }
    double median = bench::Median(storeMs);
    std::printf("a station's store of a 20-command pass, %d passes after %d to warm up:\n", kStores,
                kStoreWarmUp);
    std::printf("  median                         %8.2f ms   (target < %.0f ms: %s)\n", median,
                kTargetStoreMs, Against(median < kTargetStoreMs));
    std::printf("  99th percentile                %8.2f ms\n", bench::Percentile(storeMs, 0.99));
    std::fflush(stdout);
    return true;
}

// ---- brenkor_results ----------------------------------------------------------------------

// The median wall time of `runs` runs of brenkor_results with these arguments; nullopt when
// one failed.
std::optional<double> TimeTool(const std::string& server, const std::vector<std::string>& args,
                               int runs, const std::filesystem::path& out) {
    std::vector<std::string> argv = {BRENKOR_RESULTS_BIN, "--server", server};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<double> runsMs;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point start = Clock::now();
        proc::ToolRun made = proc::RunTool(argv, kLineTime, out.string(), kToolDeadline, 1ms);
        runsMs.push_back(MsSince(start));
        if (!made.exitedZero) {
            std::fprintf(stderr, "brenkor_results %s failed:\n%s\n", args.front().c_str(),
                         made.out.substr(0, 2000).c_str());
            return std::nullopt;
        }
    }
    return bench::Median(runsMs);
}

bool PrintTool(const char* what, std::optional<double> ms, int runs, double targetMs) {
    if (!ms) {
        return false;
    }
    std::printf("%-32s %8.0f ms   median of %d (target < %.0f ms: %s)\n", what, *ms, runs, targetMs,
                Against(*ms < targetMs));
    std::fflush(stdout);
    return true;
}

// A card of the middle of the month that was tested twice.
std::optional<std::string> SampleCard(results::ServerConnection& connection,
                                      const bench::DataSetMark& mark) {
    std::int64_t middle = mark.monthStartMs + (mark.monthEndMs - mark.monthStartMs) / 2;
    results::Result<results::ServerRows> rows = connection.Run(
        "SELECT p.card FROM brenkor.pass p WHERE p.started_at >= $1 AND p.started_at < $2 "
        "AND p.card IS NOT NULL GROUP BY p.card ORDER BY count(*) DESC, p.card LIMIT 1",
        {middle, middle + 3'600'000}, "choosing a card");
    if (!rows || rows->Count() == 0) {
        std::fprintf(stderr, "no card in the middle of the month\n");
        return std::nullopt;
    }
    return std::string(rows->Text(0, 0));
}

// The same card read by a reader connected already, as a program that stays connected reads
// it: what the server takes, without a process's start and a new connection's.
bool MeasureOpenReader(const proc::PostgresServer& server, const std::string& card) {
    results::Result<results::ServerStore> reader = results::ServerStore::Connect(server.ConnInfo());
    if (!reader.ok()) {
        std::fprintf(stderr, "reader: %s\n", reader.error().message.c_str());
        return false;
    }
    results::PassFilter filter;
    filter.card = card;
    std::vector<double> listMs;
    std::vector<double> exportMs;
    for (int run = 0; run < kCardRuns; ++run) {
        Clock::time_point start = Clock::now();
        results::Result<std::vector<results::PassSummary>> listed = reader->List(filter);
        listMs.push_back(MsSince(start));
        start = Clock::now();
        std::int64_t passes = 0;
        std::optional<results::StoreError> error =
            reader->ForEach(filter, true, [&passes](const results::PassRecord&) {
                ++passes;
                return true;
            });
        exportMs.push_back(MsSince(start));
        if (!listed || error || passes == 0) {
            std::fprintf(stderr, "reading the card on an open connection failed\n");
            return false;
        }
    }
    std::printf("the same card on a reader's open connection (median of %d):\n", kCardRuns);
    std::printf("  list                           %8.2f ms\n", bench::Median(listMs));
    std::printf("  passes with their commands     %8.2f ms\n", bench::Median(exportMs));
    std::fflush(stdout);
    return true;
}

bool MeasureTools(const proc::PostgresServer& server, results::ServerConnection& connection,
                  const bench::DataSetMark& mark, int runs, const std::filesystem::path& folder) {
    std::optional<std::string> card = SampleCard(connection, mark);
    if (!card) {
        return false;
    }
    std::string conninfo = server.ConnInfo();
    std::printf("brenkor_results --server, the whole process (card %s):\n", card->c_str());
    std::filesystem::path out = folder / "tool.out";
    bool ok =
        PrintTool("  list --card", TimeTool(conninfo, {"list", "--card", *card}, kCardRuns, out),
                  kCardRuns, kTargetCardMs) &&
        PrintTool(
            "  export --format json --card",
            TimeTool(conninfo, {"export", "--format", "json", "--card", *card}, kCardRuns, out),
            kCardRuns, kTargetCardMs) &&
        MeasureOpenReader(server, *card);
    std::vector<std::string> month = {"--since", results::IsoUtc(mark.monthStartMs), "--until",
                                      results::IsoUtc(mark.monthEndMs)};
    std::vector<std::string> stats = {"stats"};
    stats.insert(stats.end(), month.begin(), month.end());
    std::vector<std::string> report = {"report", "--html", (folder / "report.html").string()};
    report.insert(report.end(), month.begin(), month.end());
    // From 7 minutes and 1 ms after its first hour to 13 minutes before its last hour's end:
    // whole hours from the counts, the rest from the passes.
    std::vector<std::string> toTheMs = {"stats", "--since",
                                        results::IsoUtc(mark.monthStartMs + 420'001), "--until",
                                        results::IsoUtc(mark.monthEndMs - 780'000)};
    return ok &&
           PrintTool("  stats of the month", TimeTool(conninfo, stats, runs, out), runs,
                     kTargetMonthMs) &&
           PrintTool("  stats of the month to the ms", TimeTool(conninfo, toTheMs, runs, out), runs,
                     kTargetMonthMs) &&
           PrintTool("  report --html of the month", TimeTool(conninfo, report, runs, out), runs,
                     kTargetMonthMs);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<Options> options = ParseOptions(argc, argv, &error);
    if (!options) {
        return platform::RefuseCommandLine("bench_server_scale", error, 2);
    }
    if (options->help) {
        std::printf(kUsage, argv[0]);
        return 0;
    }
    proc::Fd lock;
    if (!bench::LockDataSets(lock)) {
        return 1;
    }
    std::filesystem::path folder = bench::DataSetFolder(options->passes);
    std::optional<bench::DataSetMark> mark = bench::ReadMark(folder);
    if (!bench::ClearOtherDataSets(folder) ||
        (!bench::Usable(mark, options->passes) && !bench::RemoveDataSet(folder))) {
        return 1;
    }
    proc::PostgresServer server(folder);
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start: %s\n", server.Error().c_str());
        return 1;
    }
    if (!bench::Usable(mark, options->passes)) {
        std::printf("generating %lld passes in %s\n", static_cast<long long>(options->passes),
                    folder.c_str());
        std::fflush(stdout);
        mark = bench::Generate(server, options->passes);
        if (!mark) {
            return 1;
        }
    } else {
        std::printf("using the data set in %s\n", folder.c_str());
    }
    if (options->generateOnly) {
        return 0;
    }
    results::Result<std::unique_ptr<results::ServerConnection>> owner =
        results::ServerConnection::Open(server.ConnInfo());
    if (!owner.ok()) {
        std::fprintf(stderr, "%s\n", owner.error().message.c_str());
        return 1;
    }
    proc::TempDir scratch("server_scale_bench");
    bool measured = PrintSizes(**owner, *mark) && MeasureStore(server) &&
                    MeasureTools(server, **owner, *mark, options->runs, scratch.Path());
    std::printf("%s\n", measured ? "done" : "a measurement failed");
    return measured ? 0 : 1;
}
