// What a station's retention costs the stations sharing its file. A generated month of passes,
// all confirmed by the line's server, is removed as a station's retention removes it, while
// another connection commits a pass every few milliseconds as a socket's station does: how long
// those commits take meanwhile (the longest is the removal's longest hold on a commit), how
// long the removal takes, and the space it gives back. Twice: on a file as this release makes
// it (incremental auto_vacuum) and on the same passes in a file of an earlier release (without
// auto_vacuum), which keeps the freed pages for its next passes.
//
//   bench_retention [--passes N] [--dir DIR] [--keep]
//
// N passes (default 200000) are generated into DIR (default: a new folder in the temporary
// folder), removed at the end unless --keep. Exit status 0 when it could be measured.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/generated_passes.h"
#include "bench/median.h"
#include "platform/command_options.h"
#include "results/local/result_store.h"

namespace {

using bench::FreshPasses;
using bench::Median;
using bench::MonthOfPasses;
using bench::Percentile;
using results::ResultStore;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultPasses = 200000;
constexpr std::size_t kBatchPasses = 10000;
constexpr int kBaselineCommits = 200;
// A socket's station commits a pass every few seconds; here far more often, so that a removal's
// batches meet many commits.
constexpr auto kCommitEvery = std::chrono::milliseconds(20);
constexpr double kTargetHoldMs = 50;
constexpr std::uint64_t kSeed = 20261218;

struct Options {
    std::int64_t passes = kDefaultPasses;
    std::string dir;
    bool keep = false;
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double MegaBytes(const std::filesystem::path& path) {
    std::error_code error;
    return static_cast<double>(std::filesystem::file_size(path, error)) / 1e6;
}

bool Exec(const std::filesystem::path& path, const char* sql);

// The file's size once everything in its -wal is in it, as after the stations' next checkpoint.
double CheckpointedMegaBytes(const std::filesystem::path& path) {
    Exec(path, "PRAGMA wal_checkpoint(TRUNCATE)");
    return MegaBytes(path);
}

bool Exec(const std::filesystem::path& path, const char* sql) {
    sqlite3* db = nullptr;
    bool done = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!done) {
        std::fprintf(stderr, "%s: %s: %s\n", path.c_str(), sql, sqlite3_errmsg(db));
    }
    sqlite3_close_v2(db);
    return done;
}

// count passes of a month, generated with seed, into the file.
bool Generate(const std::filesystem::path& path, std::int64_t count, std::uint64_t seed) {
    results::Result<ResultStore> store = ResultStore::OpenForWriting(path.string());
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().message.c_str());
        return false;
    }
    MonthOfPasses month(count, seed);
    for (;;) {
        std::vector<results::PassRecord> batch = month.NextBatch(kBatchPasses);
        if (batch.empty()) {
            return true;
        }
        if (std::optional<results::StoreError> error = store->InsertBatch(batch)) {
            std::fprintf(stderr, "%s\n", error->message.c_str());
            return false;
        }
    }
}

// A socket's station beside the removal: commits a pass every kCommitEvery on a connection of
// its own, timing each commit, until told to stop or count passes are in.
class Station {
public:
    Station(const std::filesystem::path& path, std::uint64_t seed) : m_path(path), m_passes(seed) {}

    bool Run(std::optional<int> count, const std::atomic<bool>& stop) {
        results::Result<ResultStore> store = ResultStore::OpenForWriting(m_path.string());
        if (!store) {
            std::fprintf(stderr, "%s\n", store.error().message.c_str());
            return false;
        }
        for (int n = 0; count ? n < *count : !stop.load(); ++n) {
            results::PassRecord pass = m_passes.Next();
            Clock::time_point start = Clock::now();
            if (std::optional<results::StoreError> error = store->Insert(pass)) {
                std::fprintf(stderr, "a station's commit failed: %s\n", error->message.c_str());
                return false;
            }
            double ms = MsSince(start);
            std::lock_guard<std::mutex> hold(m_lock);
            commitMs.push_back(ms);
            std::this_thread::sleep_for(kCommitEvery);
        }
        return true;
    }

    std::size_t Committed() {
        std::lock_guard<std::mutex> hold(m_lock);
        return commitMs.size();
    }

    // Guarded by m_lock while Run runs.
    std::vector<double> commitMs;

private:
    std::mutex m_lock;
    std::filesystem::path m_path;
    FreshPasses m_passes;
};

void PrintCommits(const char* when, const std::vector<double>& commitMs) {
    std::printf("  a station's commit %s: median %.2f ms, p99 %.2f ms, longest %.2f ms (%zu)\n",
                when, Median(commitMs), Percentile(commitMs, 0.99), Percentile(commitMs, 1.0),
                commitMs.size());
}

// The removal of every confirmed pass of the file with a station committing beside it.
bool MeasureRemoval(const std::filesystem::path& path, const char* kind, std::int64_t passes) {
    std::printf("\n%s: %.1f MB, %lld passes\n", kind, CheckpointedMegaBytes(path),
                static_cast<long long>(passes));
    std::atomic<bool> stop = false;
    Station quiet(path, kSeed + 10);
    if (!quiet.Run(kBaselineCommits, stop)) {
        return false;
    }
    PrintCommits("alone", quiet.commitMs);

    results::Result<ResultStore> store = ResultStore::OpenForWriting(path.string());
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().message.c_str());
        return false;
    }
    Station busy(path, kSeed + 11);
    bool stationWorked = true;
    std::thread beside([&] { stationWorked = busy.Run(std::nullopt, stop); });
    // Retain's two steps one after the other, so that each one's hold is seen on its own.
    const ResultStore::PruneSteps steps{
        {}, [] { std::this_thread::sleep_for(ResultStore::kRestBetweenBatches); }};
    Clock::time_point start = Clock::now();
    results::Result<ResultStore::PruneCounts> pruned =
        store->Prune(INT64_MAX, ResultStore::PruneScope::kConfirmed, steps);
    double pruneMs = MsSince(start);
    std::size_t duringPrune = busy.Committed();
    Clock::time_point givingBack = Clock::now();
    results::Result<bool> given = store->GiveBackFreePages(steps);
    double giveBackMs = MsSince(givingBack);
    stop = true;
    beside.join();
    if (!pruned || !given || !stationWorked) {
        std::fprintf(stderr, "%s%s\n", pruned ? "" : pruned.error().message.c_str(),
                     given ? "" : given.error().message.c_str());
        return false;
    }
    std::vector<double> whilePruning(
        busy.commitMs.begin(), busy.commitMs.begin() + static_cast<std::ptrdiff_t>(duringPrune));
    std::vector<double> whileGivingBack(
        busy.commitMs.begin() + static_cast<std::ptrdiff_t>(duringPrune), busy.commitMs.end());
    PrintCommits("while removing passes", whilePruning);
    PrintCommits("while giving pages back", whileGivingBack);
    double longest = Percentile(busy.commitMs, 1.0);
    std::printf("  longest hold on a commit: %.2f ms (target <= %.0f ms) %s\n", longest,
                kTargetHoldMs, longest <= kTargetHoldMs ? "OK" : "MISSED");
    std::printf(
        "  removed %lld passes in %.1f s (%.0f passes/s, batches of %d with %lld ms rests), "
        "pages given back in %.1f s (%d a step), file now %.1f MB\n",
        static_cast<long long>(pruned->passes), pruneMs / 1000,
        static_cast<double>(pruned->passes) / (pruneMs / 1000), ResultStore::kPruneBatch,
        static_cast<long long>(ResultStore::kRestBetweenBatches.count()), giveBackMs / 1000,
        ResultStore::kFreePagesStep, CheckpointedMegaBytes(path));
    return pruned->passes == passes;
}

std::filesystem::path NewTempFolder() {
    std::random_device entropy;
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    for (int attempt = 0; attempt < 10 && !error; ++attempt) {
        std::filesystem::path folder = base / ("retention_bench." + std::to_string(entropy()));
        if (std::filesystem::create_directory(folder, error)) {
            return folder;
        }
    }
    return {};
}

bool Measure(const std::filesystem::path& folder, std::int64_t passes) {
    const std::filesystem::path fresh = folder / "new.db";
    const std::filesystem::path old = folder / "old.db";
    Clock::time_point start = Clock::now();
    if (!Generate(fresh, passes, kSeed) ||
        !Exec(fresh, "UPDATE pass SET forwarded_at = 1; PRAGMA wal_checkpoint(TRUNCATE)")) {
        return false;
    }
    const double generatedMb = CheckpointedMegaBytes(fresh);
    std::error_code error;
    std::filesystem::copy_file(fresh, old, error);
    // The same passes as an earlier release kept them: without auto_vacuum.
    if (error || !Exec(old,
                       "PRAGMA journal_mode = DELETE; PRAGMA auto_vacuum = NONE; VACUUM; "
                       "PRAGMA journal_mode = WAL")) {
        return false;
    }
    std::printf("generated %lld passes of %d commands twice in %.0f s\n",
                static_cast<long long>(passes), bench::kPassCommands, MsSince(start) / 1000);
    if (!MeasureRemoval(fresh, "a file of this release (auto_vacuum = incremental)", passes)) {
        return false;
    }
    if (!MeasureRemoval(old, "a file of an earlier release (no auto_vacuum)", passes)) {
        return false;
    }
    start = Clock::now();
    if (!Generate(old, passes, kSeed + 1)) {
        return false;
    }
    std::printf(
        "  as many new passes again: file now %.1f MB (the first file took %.1f MB for as many "
        "passes stored one batch after another), in %.0f s\n",
        CheckpointedMegaBytes(old), generatedMb, MsSince(start) / 1000);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    platform::CommandLine line = platform::ReadOptionsOnly(
        std::vector<std::string>(argv + 1, argv + argc),
        {platform::FlagOption("--keep", &options.keep), platform::TextOption("--dir", &options.dir),
         platform::NumberOption("--passes", 1, INT64_MAX, &options.passes)});
    if (line.error) {
        return platform::RefuseCommandLine("bench_retention", line.error->Message(), 1);
    }
    bool ownFolder = options.dir.empty();
    std::filesystem::path folder = ownFolder ? NewTempFolder() : std::filesystem::path(options.dir);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (folder.empty() || error) {
        std::fprintf(stderr, "cannot make a folder for the files\n");
        return 1;
    }
    // The files of a kept run would turn the generation into a check for duplicates.
    for (const char* name : {"new.db", "old.db"}) {
        for (const char* suffix : {"", "-wal", "-shm", ".lock", ".check"}) {
            std::filesystem::remove(folder / (std::string(name) + suffix), error);
        }
    }
    bool measured = Measure(folder, options.passes);
    if (options.keep) {
        std::printf("\nkept: %s\n", folder.c_str());
    } else if (ownFolder) {
        std::filesystem::remove_all(folder, error);
    }
    return measured ? 0 : 1;
}
