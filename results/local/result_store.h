#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_query.h"
#include "results/common/pass_record.h"
#include "results/common/pass_source.h"
#include "results/common/store_error.h"
#include "results/local/busy_wait.h"
#include "results/local/database_lock.h"
#include "results/local/schema.h"

namespace results {

class Database;

// The station's results database: one SQLite file, versioned schema, WAL, full sync. Several
// processes may write and read the same file; a busy file is waited for, not failed on, up to
// the busy time-out. Not shared between threads: each thread opens its own.
//
// A store opened for writing follows the rule of database_lock.h: it opens under the shared
// lock, and before each transaction of its own checks, under that lock, that the path still
// names the file it has open; when another process has replaced the file, it opens the new one.
class ResultStore : public PassSource {
public:
    static constexpr int kSchemaVersion = kStoreSchemaVersion;
    static constexpr int kBusyTimeoutMs = 5000;

    ResultStore(ResultStore&&) noexcept;
    ResultStore& operator=(ResultStore&&) noexcept;
    ~ResultStore() override;

    // Opens the file for writing, creating it (and its folder) when missing, and brings its
    // schema to kSchemaVersion. Every file is left as it is when it is not ours
    // (kNotADatabase: another program's SQLite database, a file that is not one), when it is
    // not a regular file (kCannotOpen: a symbolic link, a pipe, a device, a folder) or when
    // it is ours but damaged (kCorrupt: only then may the caller set it aside); see
    // database_file.h. With a busy wait, that decides every wait for another program, in
    // opening and in every write after.
    static Result<ResultStore> OpenForWriting(const std::string& path, BusyWait wait = {});
    // Opens an existing file read-only, refused as for writing; never creates or changes
    // anything.
    static Result<ResultStore> OpenReadOnly(const std::string& path);

    // What ReplaceDamaged did.
    struct Replacement;
    // For a file that OpenForWriting found damaged: under the exclusive lock, checks it again;
    // when it is still damaged, sets it aside (set_aside.h), makes a new one in its place and
    // takes into it the passes of the old one that the server has not confirmed, keeping their
    // ids. When another process has set it aside already, opens the file now at the path.
    static Result<Replacement> ReplaceDamaged(const std::string& path, BusyWait wait = {});

    // Stores the whole pass in one transaction. A pass whose id is stored already is left as
    // it is and counts as stored, so a retry or an import never doubles it.
    std::optional<StoreError> Insert(const PassRecord& record);
    // Many passes in one transaction, for imports and generated data; all or nothing.
    std::optional<StoreError> InsertBatch(const std::vector<PassRecord>& records);
    // Whether a pass with this id is stored.
    Result<bool> Contains(const std::string& id);

    // Newest first.
    Result<std::vector<PassSummary>> List(const PassFilter& filter) override;
    // nullopt when no pass has this id.
    Result<std::optional<PassRecord>> Get(const std::string& id) override;
    // Passes newest first, each whole (commands only when withCommands), one at a time, so an
    // export of a month never holds it all in memory. Stops early when visit returns false.
    std::optional<StoreError> ForEach(const PassFilter& filter, bool withCommands,
                                      const std::function<bool(const PassRecord&)>& visit) override;
    // From the sums when the filter takes in every pass of the file (Sums), else from the
    // passes.
    std::optional<StoreError> ForEachMeasure(
        const PassFilter& filter, const std::function<bool(const MeasureFact&)>& visit) override;
    std::optional<StoreError> ForEachFact(
        const PassFilter& filter, const std::function<bool(const PassFacts&)>& visit) override;
    Result<PassStats> Stats(const PassFilter& filter) override;
    // The sums kept as passes are stored (pass_tally.h) when the filter takes in every pass of
    // the file; nullopt for any other filter, and while a file of an earlier release has passes
    // not yet added to them.
    Result<std::optional<PassSums>> Sums(const PassFilter& filter) override;
    // The counts of the measurements when the filter takes in every pass; else nullopt.
    Result<std::optional<MeasureCounts>> CountMeasures(const PassFilter& filter) override;
    Result<std::vector<MeasurePoint>> LatestValues(const PassFilter& filter,
                                                   const MeasureGroup& group, std::size_t most,
                                                   std::int64_t fromMs,
                                                   std::int64_t beforeMs) override;
    // Stats read from the passes themselves.
    Result<PassStats> StatsOfPasses(const PassFilter& filter);

    // Forwarding to the line's server. Which passes the server has confirmed is kept in the
    // file itself, so a restart resumes where the last run stopped.
    struct Backlog {
        std::int64_t passes = 0;  // waiting: not yet confirmed by the server, nor refused
        std::optional<std::int64_t> oldestStartedAtMs;
        std::int64_t refused = 0;
    };
    // A pass the server refused as it is: set aside until it is sent again on request.
    struct RefusedPass {
        std::string id;
        std::int64_t startedAtMs = 0;
        std::int64_t refusedAtMs = 0;
        std::string reason;
    };
    // Up to limit passes waiting for the server, whole, in the order they were stored.
    Result<std::vector<PassRecord>> Unforwarded(int limit);
    // The server has the pass: it is never sent again, and no longer refused. An unknown id
    // changes nothing.
    std::optional<StoreError> MarkForwarded(const std::string& id);
    // The server refused the pass as it is (kBadInput): the forwarder goes past it from now on.
    // Refused again, it keeps the latest reason. An unknown id or a forwarded pass changes
    // nothing.
    std::optional<StoreError> MarkRefused(const std::string& id, const std::string& reason);
    // The refused passes, in the order they were stored.
    Result<std::vector<RefusedPass>> RefusedPasses();
    Result<Backlog> ForwardBacklog();
    // Every pass the server has not confirmed, refused ones too, whole, in the order they were
    // stored, one at a time; stops early when visit returns false.
    std::optional<StoreError> ForEachUnforwarded(
        const std::function<bool(const PassRecord&)>& visit);

    // Removing old passes. Confirmed: only those the line's server has confirmed; every: refused
    // and waiting ones too.
    enum class PruneScope { kConfirmed, kEvery };
    struct PruneCounts {
        std::int64_t passes = 0;           // removed, or that would be
        std::int64_t keptUnconfirmed = 0;  // before the time, but not confirmed: kept
        bool stopped = false;              // ended early when asked; keptUnconfirmed not counted
    };
    // What goes on between the batches of a removal. A rest of kRestBetweenBatches lets the
    // commits of stations that wait for the file in first, as their busy waits look every
    // few milliseconds.
    static constexpr std::chrono::milliseconds kRestBetweenBatches{25};
    struct PruneSteps {
        std::function<bool()> stop;  // true ends the removal early; asked between batches
        std::function<void()> rest;  // a pause, so that other stations' commits come in first
    };
    // How many passes started before beforeMs Prune would remove; changes nothing, so a store
    // opened read-only answers too.
    Result<PruneCounts> PruneCount(std::int64_t beforeMs, PruneScope scope);
    // Removes the passes started before beforeMs, with their command and attribute rows, in
    // batches of kPruneBatch, each its own short write transaction under the shared lock, so a
    // station writing to the file waits for one batch at most. Plans and steps stay, though no
    // pass may refer to them any more. What was removed when a batch fails stays removed.
    static constexpr int kPruneBatch = 100;
    Result<PruneCounts> Prune(std::int64_t beforeMs, PruneScope scope,
                              const PruneSteps& steps = {});
    // A file made with room to give back (every file this program makes): gives the pages
    // freed by removals back to the file system, kFreePagesStep pages per write transaction,
    // resting between them as a removal does; a file made by an earlier release keeps them for
    // its new passes. False when stopped early.
    static constexpr int kFreePagesStep = 256;
    Result<bool> GiveBackFreePages(const PruneSteps& steps = {});

    // How a piece of a shared file's upkeep went: one process at a time does it (CheckWhole).
    enum class Upkeep { kDone, kStopped, kElsewhere };
    // A station's removal of the passes its retention no longer keeps (retention.h): Prune,
    // then GiveBackFreePages, as upkeep.
    struct Retained {
        Upkeep outcome = Upkeep::kDone;
        std::int64_t passes = 0;  // removed
    };
    Result<Retained> Retain(std::int64_t beforeMs, PruneScope scope, const PruneSteps& steps);
    // Adds to the sums, in batches of kTallyBatch, each a write transaction of
    // its own, with the steps between them, the passes a file of an earlier release held before
    // it had them, as upkeep. kDone once every pass is counted.
    static constexpr int kTallyBatch = 200;
    Result<Upkeep> TallyBacklog(const PruneSteps& steps);

    // Opening reads only the pages the next writes go through (schema.h); the rest of the
    // file is checked here, by a store opened for writing, while the station is idle.
    enum class WholeCheck {
        kIntact,
        kStopped,    // stop() said so before the end; nothing learned
        kElsewhere,  // another process is checking the file now
    };
    // Reads every page of the file (PRAGMA quick_check), asking stop() every few milliseconds;
    // a damaged file is kCorrupt, for ReplaceDamaged. Only one process at a time looks after a
    // file, checking or removing (Retain).
    Result<WholeCheck> CheckWhole(const std::function<bool()>& stop);
    // Pages read from the file since it was opened: what opening it cost.
    std::int64_t PagesRead();

    const std::string& Path() const { return m_path; }

private:
    enum class Check { kWhereNewRowsGo, kWhole };
    ResultStore(std::string path, std::unique_ptr<Database> db);
    // OpenForWriting with the lock held by the caller.
    static Result<ResultStore> OpenLocked(const std::string& path, BusyWait wait, Check check);
    // For a store opened for writing: takes the shared lock into lock and, when the path names
    // another file than the one open, opens that one in its place.
    std::optional<StoreError> FollowPath(std::optional<DatabaseLock>& lock);
    // Runs batch, each time in a write transaction of its own under the shared lock (let go
    // between them, so that a replacement of the file may come in), and committed after each
    // that committed, until batch says it is done (true) or steps.stop says to stop (false),
    // with steps.rest between them.
    Result<bool> InBatches(const PruneSteps& steps, const std::function<Result<bool>()>& batch,
                           const std::function<void()>& committed = {});
    // Passes of the set-aside file the server has not confirmed, into this store.
    std::size_t ImportUnforwarded(const std::string& from, std::optional<StoreError>& unread);
    std::optional<StoreError> InsertLocked(const PassRecord& record);
    std::optional<StoreError> MarkRefusedLocked(const std::string& id, const std::string& reason,
                                                std::int64_t atMs);
    Result<std::vector<RefusedPass>> RefusedPassesLocked();
    std::optional<StoreError> InsertBatchLocked(const std::vector<PassRecord>& records);

    std::string m_path;
    std::unique_ptr<Database> m_db;
    bool m_writable = false;
    BusyWait m_wait;                         // for the lock, as for the file
    std::optional<FileIdentity> m_identity;  // of the file m_db has open
};

struct ResultStore::Replacement {
    ResultStore store;  // the file now at the path, open for writing
    // Where the damaged file went, with what was found wrong with it; none when another
    // process had set it aside already.
    std::optional<std::string> setAsideAs;
    std::string damage;
    // Its passes that the line's server had not confirmed, taken into the new file.
    std::size_t imported = 0;
    // What kept the rest of them from being read; they stay in the set-aside file only.
    std::optional<StoreError> unread;
};

}  // namespace results
