// Removing the passes the station no longer needs to keep.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/file_lock.h"
#include "results/local/database_lock.h"
#include "results/local/measure_tally.h"
#include "results/local/pass_tally.h"
#include "results/local/result_store.h"
#include "results/local/schema.h"
#include "results/local/sqlite_db.h"

namespace results {
namespace {

// The schema version that added forwarding marks: in an older file nothing is confirmed.
constexpr int kPruneForwardedColumnVersion = 2;

// PRAGMA auto_vacuum of a file that can give pages back a few at a time.
constexpr std::int64_t kIncrementalVacuum = 2;

// The passes a prune of this scope removes, as a condition on pass; ?1 is the time.
Result<std::string> PrunedPassTerm(Database& db, ResultStore::PruneScope scope) {
    if (scope == ResultStore::PruneScope::kEvery) {
        return std::string("started_at < ?1");
    }
    Result<int> version = SchemaVersion(db);
    if (!version) {
        return version.error();
    }
    // A condition that holds for no row, as nothing in such a file is confirmed. It leaves ?1 out,
    // yet binding 1 still works, because ?2 in the selection makes the statement's parameters run
    // up to 2.
    if (*version < kPruneForwardedColumnVersion) {
        return std::string("0");
    }
    return std::string("started_at < ?1 AND forwarded_at IS NOT NULL");
}

// How many passes started before the time, and how many of them the server has confirmed.
struct PassesBefore {
    std::int64_t all = 0;
    std::int64_t confirmed = 0;
};

Result<PassesBefore> CountPassesBefore(Database& db, std::int64_t beforeMs) {
    Result<int> version = SchemaVersion(db);
    if (!version) {
        return version.error();
    }
    // count(forwarded_at) skips NULLs and so gives the confirmed passes. The older file has no
    // such column, and a constant 0 keeps the row's shape the same for the read below.
    Result<Statement> count =
        db.Prepare(*version < kPruneForwardedColumnVersion
                       ? "SELECT count(*), 0 FROM pass WHERE started_at < ?1"
                       : "SELECT count(*), count(forwarded_at) FROM pass WHERE started_at < ?1");
    if (!count) {
        return count.error();
    }
    count->Bind(1, beforeMs);
    Result<bool> row = count->Next();
    if (!row) {
        return row.error();
    }
    return PassesBefore{count->Int(0), count->Int(1)};
}

// One batch: the rows of up to limit passes of the term, then the passes; how many passes went.
Result<std::int64_t> RemoveBatch(Database& db, const std::string& term, std::int64_t beforeMs,
                                 int limit) {
    // Inside one write transaction the selections are the same passes.
    const std::string selection = "SELECT seq FROM pass WHERE " + term + " LIMIT ?2";
    const std::string chosen = "(" + selection + ")";
    Result<Statement> choose = db.Prepare(selection);
    if (!choose) {
        return choose.error();
    }
    choose->Bind(1, beforeMs);
    choose->Bind(2, limit);
    std::vector<std::int64_t> seqs;
    for (;;) {
        Result<bool> row = choose->Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            break;
        }
        seqs.push_back(choose->Int(0));
    }
    // Out of the sums first, while the passes are still there to read.
    PassTally tally(db);
    // Grows as the loop goes, so that Take is told which passes of this batch are already out of
    // the sums.
    std::set<std::int64_t> gone;
    for (std::int64_t seq : seqs) {
        if (std::optional<StoreError> error = tally.Take(seq, gone)) {
            return *error;
        }
        gone.insert(seq);
    }
    // The hours whose measurements are counted again once the passes are gone.
    Result<Statement> starts = db.Prepare("SELECT started_at FROM pass WHERE seq IN " + chosen);
    if (!starts) {
        return starts.error();
    }
    starts->Bind(1, beforeMs);
    starts->Bind(2, limit);
    std::set<std::int64_t> hours;
    for (;;) {
        Result<bool> row = starts->Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            break;
        }
        hours.insert(MeasureHourOf(starts->Int(0)));
    }
    std::int64_t removed = 0;
    // The pass rows go last, since the subquery reads pass: were they deleted first, the other two
    // statements would pick different passes and leave orphaned rows behind.
    for (const std::string& sql : {"DELETE FROM command WHERE pass IN " + chosen,
                                   "DELETE FROM card_attribute WHERE pass IN " + chosen,
                                   "DELETE FROM pass WHERE seq IN " + chosen}) {
        Result<Statement> remove = db.Prepare(sql);
        if (!remove) {
            return remove.error();
        }
        remove->Bind(1, beforeMs);
        remove->Bind(2, limit);
        if (std::optional<StoreError> error = remove->Run()) {
            return *error;
        }
        // Overwritten on each turn; the value that remains is from the last DELETE, so it counts
        // passes and not commands or attributes.
        removed = db.Changes();
    }
    if (std::optional<StoreError> error = MeasureTallyRows(db).Recount(hours)) {
        return *error;
    }
    return removed;
}

// With 10 passes before the time and 7 of them confirmed, kEvery gives 10 to remove and 0 kept;
// otherwise it is 7 to remove and 3 kept as unconfirmed.
ResultStore::PruneCounts CountsOf(const PassesBefore& before, ResultStore::PruneScope scope) {
    if (scope == ResultStore::PruneScope::kEvery) {
        return {before.all, 0};
    }
    return {before.confirmed, before.all - before.confirmed};
}

}  // namespace

// Foretells what Prune would do by counting alone; nothing is removed.
Result<ResultStore::PruneCounts> ResultStore::PruneCount(std::int64_t beforeMs, PruneScope scope) {
    std::optional<DatabaseLock> lock;
    if (std::optional<StoreError> error = FollowPath(lock)) {
        return *error;
    }
    Result<PassesBefore> before = CountPassesBefore(*m_db, beforeMs);
    if (!before) {
        return before.error();
    }
    return CountsOf(*before, scope);
}

Result<ResultStore::PruneCounts> ResultStore::Prune(std::int64_t beforeMs, PruneScope scope,
                                                    const PruneSteps& steps) {
    PruneCounts counts;
    std::int64_t removed = 0;
    // The first function removes one batch and answers whether it was the last; the second adds
    // the batch to the total. The body assigns removed instead of adding to it, so a batch run
    // again after a rollback is not counted twice.
    Result<bool> done = InBatches(
        steps,
        [this, &removed, beforeMs, scope]() -> Result<bool> {
            Result<std::string> term = PrunedPassTerm(*m_db, scope);
            if (!term) {
                return term.error();
            }
            Result<std::int64_t> batch = RemoveBatch(*m_db, *term, beforeMs, kPruneBatch);
            if (!batch) {
                return batch.error();
            }
            removed = *batch;
            // A batch that comes back short means no passes are left to take. When the last one is
            // exactly full, one more run removes 0 and ends it.
            return removed < kPruneBatch;
        },
        [&counts, &removed] { counts.passes += removed; });
    if (!done) {
        return done.error();
    }
    // Passes removed so far stay in the counts, but keptUnconfirmed is not worked out for a
    // stopped run.
    if (!*done) {
        counts.stopped = true;
        return counts;
    }
    Result<PassesBefore> before = CountPassesBefore(*m_db, beforeMs);
    if (!before) {
        return before.error();
    }
    counts.keptUnconfirmed = CountsOf(*before, scope).keptUnconfirmed;
    return counts;
}

Result<bool> ResultStore::GiveBackFreePages(const PruneSteps& steps) {
    Result<std::int64_t> mode = m_db->QueryInt("PRAGMA auto_vacuum");
    if (!mode) {
        return mode.error();
    }
    if (*mode != kIncrementalVacuum) {
        return true;
    }
    const std::string step = "PRAGMA incremental_vacuum(" + std::to_string(kFreePagesStep) + ")";
    return InBatches(steps, [this, &step]() -> Result<bool> {
        if (std::optional<StoreError> failed =
                m_db->Exec(step.c_str(), "giving the space of removed passes back")) {
            return *failed;
        }
        Result<std::int64_t> free = m_db->QueryInt("PRAGMA freelist_count");
        if (!free) {
            return free.error();
        }
        // Done once the free list is empty; until then another step of up to kFreePagesStep pages
        // is due.
        return *free == 0;
    });
}

// Holds the upkeep lock over both steps, so that one holder at a time does this work on the file.
// Pruning comes first, because its deletions free pages that the second step can give back.
Result<ResultStore::Retained> ResultStore::Retain(std::int64_t beforeMs, PruneScope scope,
                                                  const PruneSteps& steps) {
    Result<std::unique_ptr<platform::FileLock>> upkeep = TryUpkeepLock(m_path);
    if (!upkeep) {
        return upkeep.error();
    }
    Retained retained;
    // A null lock is no error: the upkeep is in hand elsewhere, and the counts stay at their start
    // values.
    if (!*upkeep) {
        retained.outcome = Upkeep::kElsewhere;
        return retained;
    }
    Result<PruneCounts> pruned = Prune(beforeMs, scope, steps);
    if (!pruned) {
        return pruned.error();
    }
    retained.passes = pruned->passes;
    if (pruned->stopped) {
        retained.outcome = Upkeep::kStopped;
        return retained;
    }
    Result<bool> given = GiveBackFreePages(steps);
    if (!given) {
        return given.error();
    }
    // The passes are already gone by now, so their number is reported even when the second step
    // stops early.
    if (!*given) {
        retained.outcome = Upkeep::kStopped;
    }
    return retained;
}

}  // namespace results
