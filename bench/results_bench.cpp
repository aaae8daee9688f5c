// What keeping a record of every pass costs. (a) The pass thread's hand-over of a 20-command
// record to the writer, and the writer's commit of it. (b) A generated month of passes: bytes on
// disk per pass, statistics over all of it, and one card's export, as a process and in process.
// Each figure is printed against its target; the exit status says only whether it could be
// measured.
//
//   bench_results [--passes N] [--dir DIR] [--keep] [--benchmark_...]
//
// N passes (default 1000000) are generated into DIR (default: a new folder in the temporary
// folder); what the bench made there is removed at the end unless --keep.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/commit_watch.h"
#include "bench/generated_passes.h"
#include "bench/median.h"
#include "platform/command_options.h"
#include "results/common/pass_record.h"
#include "results/local/result_store.h"
#include "results/local/result_writer.h"
#include "tests/common/child_process.h"

namespace {

using bench::FreshPasses;
using bench::Median;
using bench::MonthOfPasses;
using bench::Percentile;
using proc::Clock;
using results::PassRecord;
using namespace std::chrono_literals;

constexpr int kHandOvers = 200;
constexpr int kWarmUpPasses = 5;
constexpr int kMonthCommits = 50;
constexpr std::size_t kBatchPasses = 10000;
constexpr std::int64_t kDefaultPasses = 1000000;
constexpr int kStatsRuns = 3;
constexpr int kExportRuns = 5;
constexpr auto kCommitDeadline = 60s;
constexpr auto kExportDeadline = 60s;
constexpr auto kExportPoll = 100us;
constexpr auto kGenerationDeadline = std::chrono::hours(12);
constexpr std::uint64_t kSeed = 20261101;

constexpr double kTargetHandOverUs = 100;
constexpr double kTargetBytesPerPass = 6 * 1024;
constexpr double kTargetStatsMs = 2000;
constexpr double kTargetExportMs = 50;

constexpr const char* kHandOverDb = "handover.db";
constexpr const char* kMonthDb = "month.db";
constexpr const char* kExportFile = "export.json";
constexpr const char* kSampleCardFile = "sample-card";

// ---- the writer -----------------------------------------------------------------------------

// A writer on a database of its own, fed one pass at a time, as a station feeds it.
class WriterTrial {
public:
    explicit WriterTrial(const std::string& path) : m_writer(path, m_watch) { m_writer.Start(); }

    // Hands the record over as a pass does and waits for its commit; false when it was not
    // stored. The Submit call's time goes to submitUs, the time to the commit's report to
    // commitMs.
    bool HandOver(PassRecord record) {
        m_watch.Expect();
        Clock::time_point start = Clock::now();
        m_writer.Submit(std::move(record));
        Clock::time_point end = Clock::now();
        std::optional<double> committed = m_watch.WaitCommitted(start);
        if (!committed) {
            return false;
        }
        submitUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        commitMs.push_back(*committed);
        return true;
    }

    std::vector<double> submitUs;
    std::vector<double> commitMs;

private:
    bench::CommitWatch m_watch{kCommitDeadline};
    results::ResultWriter m_writer;
};

WriterTrial* g_trial = nullptr;
std::vector<PassRecord> g_records;
bool g_failed = false;

void BenchHandOver(benchmark::State& state) {
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == g_records.size() || !g_trial->HandOver(std::move(g_records[next++]))) {
            state.SkipWithError("the writer did not store the pass");
            g_failed = true;
            break;
        }
        state.SetIterationTime(g_trial->submitUs.back() / 1e6);
    }
}

BENCHMARK(BenchHandOver)->Iterations(kHandOvers)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- figures --------------------------------------------------------------------------------

const char* Against(bool met) {
    return met ? "OK" : "MISSED";
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void PrintCommits(const char* where, const std::vector<double>& commitMs) {
    std::printf(
        "writer's commit per pass, %s: median %.2f ms, p99 %.2f ms over %zu passes "
        "(synchronous=FULL, bound by the disk's flush; no target)\n",
        where, Median(commitMs), Percentile(commitMs, 0.99), commitMs.size());
}

// Warms the writer up (opening, schema, first pages), then hands over `count` passes.
bool CommitPasses(WriterTrial& trial, FreshPasses& passes, int count) {
    for (int i = 0; i < kWarmUpPasses; ++i) {
        if (!trial.HandOver(passes.Next())) {
            return false;
        }
    }
    trial.submitUs.clear();
    trial.commitMs.clear();
    for (int i = 0; i < count; ++i) {
        if (!trial.HandOver(passes.Next())) {
            return false;
        }
    }
    return true;
}

bool MeasureHandOver(const std::string& path) {
    std::printf("(a) a %d-command pass handed to the writer, into %s\n", bench::kPassCommands,
                path.c_str());
    std::fflush(stdout);
    FreshPasses passes(kSeed + 1);
    WriterTrial trial(path);
    if (!CommitPasses(trial, passes, 0)) {
        std::fprintf(stderr, "the writer did not store the warm-up passes\n");
        return false;
    }
    for (int i = 0; i < kHandOvers; ++i) {
        g_records.push_back(passes.Next());
    }
    g_trial = &trial;
    benchmark::RunSpecifiedBenchmarks();
    g_trial = nullptr;
    g_records.clear();
    if (g_failed) {
        return false;
    }
    if (!trial.submitUs.empty()) {
        double handOverUs = Median(trial.submitUs);
        std::printf(
            "hand-over (Submit, the record moved in): median %.2f us, p99 %.2f us "
            "(target < %.0f us) %s\n",
            handOverUs, Percentile(trial.submitUs, 0.99), kTargetHandOverUs,
            Against(handOverUs < kTargetHandOverUs));
        PrintCommits("new database", trial.commitMs);
    }
    std::printf(
        "the window's thread takes no part: the pass thread hands over, the writer's "
        "thread commits; nothing to measure there\n");
    std::fflush(stdout);
    return true;
}

std::int64_t FileBytes(const std::filesystem::path& path) {
    std::error_code error;
    std::uintmax_t bytes = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(bytes);
}

// Fills the database with the month; false on an error.
bool Generate(const std::string& path, MonthOfPasses& month, std::int64_t passes) {
    Clock::time_point start = Clock::now();
    double insertMs = 0;
    {
        results::Result<results::ResultStore> store = results::ResultStore::OpenForWriting(path);
        if (!store) {
            std::fprintf(stderr, "%s\n", store.error().message.c_str());
            return false;
        }
        std::int64_t made = 0;
        std::int64_t nextReport = passes / 10;
        for (auto batch = month.NextBatch(kBatchPasses); !batch.empty();
             batch = month.NextBatch(kBatchPasses)) {
            Clock::time_point insertStart = Clock::now();
            if (std::optional<results::StoreError> error = store->InsertBatch(batch)) {
                std::fprintf(stderr, "InsertBatch: %s\n", error->message.c_str());
                return false;
            }
            insertMs += MsSince(insertStart);
            made += static_cast<std::int64_t>(batch.size());
            if (made >= nextReport && made < passes) {
                std::printf("  %lld of %lld passes, %.0f s\n", static_cast<long long>(made),
                            static_cast<long long>(passes), MsSince(start) / 1000);
                std::fflush(stdout);
                nextReport += passes / 10;
            }
        }
    }  // the last connection's close checkpoints the log into the file
    double totalMs = MsSince(start);
    std::printf(
        "generation of %lld cards' passes: %.1f s, %.0f passes/s (InsertBatch of %zu passes "
        "%.1f s; the rest making the records and the closing checkpoint)\n",
        static_cast<long long>(month.Cards()), totalMs / 1000,
        static_cast<double>(passes) / (totalMs / 1000), kBatchPasses, insertMs / 1000);
    return true;
}

bool MeasureStats(results::ResultStore& store, std::int64_t passes) {
    std::vector<double> runsMs;
    results::PassStats stats;
    for (int run = 0; run < kStatsRuns; ++run) {
        Clock::time_point start = Clock::now();
        results::Result<results::PassStats> got = store.Stats(results::PassFilter{});
        runsMs.push_back(MsSince(start));
        if (!got) {
            std::fprintf(stderr, "Stats: %s\n", got.error().message.c_str());
            return false;
        }
        stats = *got;
    }
    if (stats.passes != passes) {
        std::fprintf(stderr, "Stats counted %lld passes of %lld\n",
                     static_cast<long long>(stats.passes), static_cast<long long>(passes));
        return false;
    }
    std::printf(
        "the month: %lld cards (%lld tested more than once), %.1f%% of passes FAIL, "
        "first-pass yield %.1f%%\n",
        static_cast<long long>(stats.cards), static_cast<long long>(stats.cardsRetested),
        100.0 * static_cast<double>(stats.failed) / static_cast<double>(stats.passes),
        100.0 * stats.firstPassYield.value_or(0));
    std::string runs;
    for (double ms : runsMs) {
        runs += (runs.empty() ? "" : ", ") + std::to_string(std::lround(ms));
    }
    double median = Median(runsMs);
    std::printf(
        "ResultStore::Stats over all: median of %d %.0f ms (runs %s) (target < %.0f ms) %s\n",
        kStatsRuns, median, runs.c_str(), kTargetStatsMs, Against(median < kTargetStatsMs));
    return true;
}

// The card's passes through ForEach, whole, in this process; false on an error.
bool MeasureForEach(results::ResultStore& store, const std::string& card) {
    results::PassFilter filter;
    filter.card = card;
    std::vector<double> runsMs;
    std::size_t passes = 0;
    std::size_t commands = 0;
    for (int run = 0; run < kExportRuns; ++run) {
        passes = 0;
        commands = 0;
        Clock::time_point start = Clock::now();
        std::optional<results::StoreError> error =
            store.ForEach(filter, true, [&](const PassRecord& record) {
                ++passes;
                commands += record.commands.size();
                return true;
            });
        runsMs.push_back(MsSince(start));
        if (error) {
            std::fprintf(stderr, "ForEach: %s\n", error->message.c_str());
            return false;
        }
    }
    std::printf(
        "ResultStore::ForEach of card %s in process (%zu passes, %zu commands): median of %d "
        "%.2f ms\n",
        card.c_str(), passes, commands, kExportRuns, Median(runsMs));
    return true;
}

// Medians of kExportRuns whole runs of the program with these arguments; nullopt when one did
// not end well or its output lacks `mustSay`.
std::optional<double> MedianRunMs(const std::vector<std::string>& argv, std::string_view mustSay,
                                  const std::filesystem::path& outPath, std::string* out) {
    std::vector<double> runsMs;
    for (int i = 0; i < kExportRuns; ++i) {
        Clock::time_point start = Clock::now();
        proc::ToolRun run = proc::RunTool(argv, {}, outPath.string(), kExportDeadline, kExportPoll);
        runsMs.push_back(MsSince(start));
        if (!run.exitedZero || run.out.find(mustSay) == std::string::npos) {
            std::fprintf(stderr, "%s %s failed:\n%s\n", argv[0].c_str(), argv[1].c_str(),
                         run.out.c_str());
            return std::nullopt;
        }
        *out = std::move(run.out);
    }
    return Median(runsMs);
}

bool MeasureExport(const std::string& path, const std::string& card,
                   const std::filesystem::path& outPath) {
    std::string out;
    std::optional<double> exportMs = MedianRunMs(
        {BRENKOR_RESULTS_BIN, "export", "--format", "json", "--card", card, "--db", path}, card,
        outPath, &out);
    if (!exportMs) {
        return false;
    }
    std::printf(
        "brenkor_results export --format json --card %s, the whole process (%zu bytes "
        "out): median of %d %.1f ms (target < %.0f ms) %s\n",
        card.c_str(), out.size(), kExportRuns, *exportMs, kTargetExportMs,
        Against(*exportMs < kTargetExportMs));
    // What starting the program costs on this machine now, whatever it is asked.
    std::optional<double> helpMs =
        MedianRunMs({BRENKOR_RESULTS_BIN, "--help"}, "export", outPath, &out);
    if (!helpMs) {
        return false;
    }
    std::printf(
        "of which starting and ending the process (brenkor_results --help): median of %d "
        "%.1f ms\n",
        kExportRuns, *helpMs);
    return true;
}

// Makes the month in a child process and returns its sample card. This process stays small
// that way: the records it would leave in its heap make every fork of it slower, and a fork
// starts each run of brenkor_results that is timed.
std::optional<std::string> GenerateApart(const std::string& path, std::int64_t passes,
                                         const std::filesystem::path& cardFile) {
    std::fflush(stdout);
    proc::Child child;
    bool forked = child.Fork([&] {
        MonthOfPasses month(passes, kSeed);
        bool made = Generate(path, month, passes);
        if (made) {
            std::ofstream(cardFile) << month.SampleCard();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(made ? 0 : 1);
    });
    std::optional<int> status = forked ? child.WaitExit(kGenerationDeadline, 50ms) : std::nullopt;
    std::string card = proc::ReadFile(cardFile);
    if (status != 0 || card.empty()) {
        std::fprintf(stderr, "the month could not be made\n");
        return std::nullopt;
    }
    return card;
}

bool MeasureMonth(const std::filesystem::path& folder, std::int64_t passes) {
    std::string path = (folder / kMonthDb).string();
    std::printf("\n(b) a month of %lld passes of %d commands, into %s\n",
                static_cast<long long>(passes), bench::kPassCommands, path.c_str());
    std::fflush(stdout);
    std::optional<std::string> card = GenerateApart(path, passes, folder / kSampleCardFile);
    if (!card) {
        return false;
    }
    std::int64_t fileBytes = FileBytes(path);
    std::int64_t logBytes = FileBytes(path + "-wal");
    double perPass = static_cast<double>(fileBytes + logBytes) / static_cast<double>(passes);
    std::printf(
        "size: %lld bytes (file %lld, log %lld) after the checkpoint, %.0f bytes per pass "
        "(target <= %.0f) %s\n",
        static_cast<long long>(fileBytes + logBytes), static_cast<long long>(fileBytes),
        static_cast<long long>(logBytes), perPass, kTargetBytesPerPass,
        Against(perPass <= kTargetBytesPerPass));
    std::fflush(stdout);

    {
        results::Result<results::ResultStore> store = results::ResultStore::OpenReadOnly(path);
        if (!store) {
            std::fprintf(stderr, "%s\n", store.error().message.c_str());
            return false;
        }
        if (!MeasureStats(*store, passes) || !MeasureForEach(*store, *card) ||
            !MeasureExport(path, *card, folder / kExportFile)) {
            return false;
        }
    }

    FreshPasses fresh(kSeed + 2);
    WriterTrial trial(path);
    if (!CommitPasses(trial, fresh, kMonthCommits)) {
        std::fprintf(stderr, "the writer did not store passes into the month's database\n");
        return false;
    }
    PrintCommits("this month's database", trial.commitMs);
    std::fflush(stdout);
    return true;
}

// ---- the run --------------------------------------------------------------------------------

struct Options {
    std::int64_t passes = kDefaultPasses;
    std::string dir;
    bool keep = false;
};

constexpr const char* kUsage = "usage: %s [--passes N] [--dir DIR] [--keep] [--benchmark_...]\n";
const char* g_program = "bench_results";

// Google Benchmark answers --help itself, with this before its own flags.
void PrintHelp() {
    std::printf(kUsage, g_program);
    benchmark::PrintDefaultHelp();
}

// What Google Benchmark left of the command line; nullopt with *error set to "<option>: <why>"
// for a bad one.
std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
    Options options;
    platform::CommandLine line = platform::ReadOptionsOnly(
        std::vector<std::string>(argv + 1, argv + argc),
        {platform::FlagOption("--keep", &options.keep), platform::TextOption("--dir", &options.dir),
         platform::NumberOption("--passes", 1, INT64_MAX, &options.passes)});
    if (line.error) {
        *error = line.error->Message();
        return std::nullopt;
    }
    return options;
}

// A new folder in the temporary folder; empty when none could be made.
std::filesystem::path NewTempFolder() {
    std::random_device entropy;
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    for (int attempt = 0; attempt < 10 && !error; ++attempt) {
        std::filesystem::path folder = base / ("results_bench." + std::to_string(entropy()));
        if (std::filesystem::create_directory(folder, error)) {
            return folder;
        }
    }
    return {};
}

// The files the bench makes in its folder, so that a folder it was given keeps the rest.
void RemoveOurFiles(const std::filesystem::path& folder) {
    std::error_code ignored;
    for (const char* database : {kHandOverDb, kMonthDb}) {
        for (const char* suffix : {"", "-wal", "-shm", ".pending.jsonl"}) {
            std::filesystem::remove(folder / (std::string(database) + suffix), ignored);
        }
    }
    for (const char* file : {kExportFile, kSampleCardFile}) {
        std::filesystem::remove(folder / file, ignored);
    }
}

int Run(const Options& options) {
    std::error_code error;
    bool ownFolder = options.dir.empty();
    std::filesystem::path folder = ownFolder ? NewTempFolder() : std::filesystem::path(options.dir);
    if (!ownFolder) {
        std::filesystem::create_directories(folder, error);
    }
    if (!error && !folder.empty()) {
        folder = std::filesystem::absolute(folder, error);
    }
    if (error || folder.empty() || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "cannot make a folder for the databases: %s\n",
                     ownFolder ? "in the temporary folder" : options.dir.c_str());
        return 1;
    }
    // A database left by a kept run would turn the generation into a check for duplicates.
    RemoveOurFiles(folder);
    // The writer imports and writes fallback files in the user's data folder too; a station's
    // own must stay out of the bench's databases.
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);

    bool measured = MeasureHandOver((folder / kHandOverDb).string());
    measured = measured && MeasureMonth(folder, options.passes);

    if (options.keep) {
        std::printf("\nkept: %s\n", folder.c_str());
    } else if (ownFolder) {
        std::filesystem::remove_all(folder, error);
    } else {
        RemoveOurFiles(folder);
    }
    return measured ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    g_program = argv[0];
    benchmark::Initialize(&argc, argv, PrintHelp);
    std::string error;
    std::optional<Options> options = ParseOptions(argc, argv, &error);
    if (!options) {
        benchmark::Shutdown();
        return platform::RefuseCommandLine("bench_results", error, 1);
    }
    int status = Run(*options);
    benchmark::Shutdown();
    return status;
}
