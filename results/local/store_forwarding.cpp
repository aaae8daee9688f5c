// The station's marks of which passes the line's server has confirmed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_rows.h"
#include "results/local/pass_reader.h"
#include "results/local/result_store.h"
#include "results/local/schema.h"
#include "results/local/sqlite_db.h"

namespace results {
namespace {

// The schema versions that added forwarding marks and refusals. An older file, which a reader
// may open as it is, predates them: nothing in it has been confirmed, or refused.
constexpr int kForwardingMarksVersion = 2;
constexpr int kRefusalsVersion = 3;

// Refused passes are left out for the forwarder, which goes past them, and kept for a copy of
// the file, which must lose none of them.
enum class Refused { kLeftOut, kKept };

// Builds the WHERE clause for the file's own schema version, because naming a column the file
// lacks would make the prepare fail. It starts with a space and uses the alias p, so it can be
// appended straight after a FROM part. A version 1 file gets an empty clause, so all its passes
// count as unforwarded.
Result<std::string> UnforwardedTerm(Database& db, Refused refused = Refused::kLeftOut) {
    Result<int> version = SchemaVersion(db);
    if (!version) {
        return version.error();
    }
    // With kKept a version 3 file falls through to the test on forwarded_at alone, so refused
    // passes stay in.
    if (*version >= kRefusalsVersion && refused == Refused::kLeftOut) {
        return std::string(" WHERE p.forwarded_at IS NULL AND p.refused_at IS NULL");
    }
    return std::string(*version >= kForwardingMarksVersion ? " WHERE p.forwarded_at IS NULL" : "");
}

Result<bool> HasRefusals(Database& db) {
    Result<int> version = SchemaVersion(db);
    if (!version) {
        return version.error();
    }
    return *version >= kRefusalsVersion;
}

// Wall-clock time, since the value is written to the file and must still mean something after a
// restart; a steady clock's would not.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The passes the server has not confirmed, oldest first, up to limit (none: all of them).
std::optional<StoreError> ReadUnforwarded(Database& db, std::optional<int> limit,
                                          const std::function<bool(const PassRecord&)>& visit,
                                          Refused refused = Refused::kLeftOut) {
    Result<std::string> unforwarded = UnforwardedTerm(db, refused);
    if (!unforwarded) {
        return unforwarded.error();
    }
    Result<PassReader> reader = PassReader::Prepare(db, true);
    if (!reader) {
        return reader.error();
    }
    // ?1 is in the text only when there is a limit, and the bind below follows the same condition:
    // without the parameter, index 1 would be out of range.
    Result<Statement> passes = db.Prepare(PassColumns(kFileTables) + *unforwarded +
                                          " ORDER BY p.seq" + (limit ? " LIMIT ?1" : ""));
    if (!passes) {
        return passes.error();
    }
    if (limit) {
        passes->Bind(1, *limit);
    }
    return reader->ReadAll(*passes, visit);
}

}  // namespace

Result<std::vector<PassRecord>> ResultStore::Unforwarded(int limit) {
    std::vector<PassRecord> records;
    if (limit <= 0) {
        return records;  // SQLite reads a negative LIMIT as none
    }
    // Declared at method level so that what FollowPath puts in it lasts until the read has
    // finished.
    std::optional<DatabaseLock> lock;
    if (std::optional<StoreError> error = FollowPath(lock)) {
        return *error;
    }
    if (std::optional<StoreError> error =
            ReadUnforwarded(*m_db, limit, [&records](const PassRecord& r) {
                records.push_back(r);
                return true;
            })) {
        return *error;
    }
    return records;
}

// Unlike Unforwarded, this has no limit, keeps refused passes in and hands records to the caller
// instead of gathering them. The lock variable lives on through the calls to visit.
std::optional<StoreError> ResultStore::ForEachUnforwarded(
    const std::function<bool(const PassRecord&)>& visit) {
    std::optional<DatabaseLock> lock;
    if (std::optional<StoreError> error = FollowPath(lock)) {
        return error;
    }
    return ReadUnforwarded(*m_db, std::nullopt, visit, Refused::kKept);
}

std::optional<StoreError> ResultStore::MarkForwarded(const std::string& id) {
    std::optional<DatabaseLock> lock;
    if (std::optional<StoreError> error = FollowPath(lock)) {
        return error;
    }
    // The transaction may run this body more than once while another writer is busy, so the
    // statement and the time are made anew on each try.
    return m_db->InWriteTransaction([this, &id]() -> std::optional<StoreError> {
        // The test on forwarded_at keeps the first confirmation time when a pass is marked twice.
        // An unknown or already confirmed id changes no row and is not an error. Confirming also
        // clears an earlier refusal, so the pass leaves the refused list.
        Result<Statement> mark = m_db->Prepare(
            "UPDATE pass SET forwarded_at = ?1, refused_at = NULL, "
            "refused_reason = NULL WHERE id = ?2 AND forwarded_at IS NULL");
        if (!mark) {
            return mark.error();
        }
        mark->Bind(1, NowMs());
        mark->Bind(2, id);
        return mark->Run();
    });
}

std::optional<StoreError> ResultStore::MarkRefused(const std::string& id,
                                                   const std::string& reason) {
    std::optional<DatabaseLock> lock;
    if (std::optional<StoreError> error = FollowPath(lock)) {
        return error;
    }
    return MarkRefusedLocked(id, reason, NowMs());
}

// Does not call FollowPath, so the caller has to have done it. The time comes in as a value and
// stays the same over retries. A confirmed pass is left alone, while a second refusal overwrites
// the first one's time and reason.
std::optional<StoreError> ResultStore::MarkRefusedLocked(const std::string& id,
                                                         const std::string& reason,
                                                         std::int64_t atMs) {
    return m_db->InWriteTransaction([this, &id, &reason, atMs]() -> std::optional<StoreError> {
        Result<Statement> mark = m_db->Prepare(
            "UPDATE pass SET refused_at = ?1, refused_reason = ?2 "
            "WHERE id = ?3 AND forwarded_at IS NULL");
        if (!mark) {
            return mark.error();
        }
        mark->Bind(1, atMs);
        mark->Bind(2, reason);
        mark->Bind(3, id);
        return mark->Run();
    });
}

Result<std::vector<ResultStore::RefusedPass>> ResultStore::RefusedPasses() {
    std::optional<DatabaseLock> lock;
    if (std::optional<StoreError> error = FollowPath(lock)) {
        return *error;
    }
    return RefusedPassesLocked();
}

// Shared by RefusedPasses and ForwardBacklog, which both call FollowPath first.
Result<std::vector<ResultStore::RefusedPass>> ResultStore::RefusedPassesLocked() {
    std::vector<RefusedPass> refused;
    Result<bool> kept = HasRefusals(*m_db);
    if (!kept) {
        return kept.error();
    }
    if (!*kept) {
        return refused;
    }
    Result<Statement> read = m_db->Prepare(
        "SELECT id, started_at, refused_at, refused_reason FROM pass "
        "WHERE refused_at IS NOT NULL AND forwarded_at IS NULL ORDER BY seq");
    if (!read) {
        return read.error();
    }
    for (;;) {
        Result<bool> row = read->Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            return refused;
        }
        refused.push_back(RefusedPass{read->Text(0), read->Int(1), read->Int(2), read->Text(3)});
    }
}

// Counts waiting and refused passes apart: with 5 unconfirmed passes in a version 3 file, 2 of
// them refused, passes is 3 and refused is 2.
Result<ResultStore::Backlog> ResultStore::ForwardBacklog() {
    std::optional<DatabaseLock> lock;
    if (std::optional<StoreError> error = FollowPath(lock)) {
        return *error;
    }
    Result<std::string> unforwarded = UnforwardedTerm(*m_db);
    if (!unforwarded) {
        return unforwarded.error();
    }
    Result<Statement> count =
        m_db->Prepare("SELECT count(*), min(p.started_at) FROM pass p" + *unforwarded);
    if (!count) {
        return count.error();
    }
    // An aggregate without GROUP BY yields one row even over an empty table, so a false answer
    // needs no branch here.
    Result<bool> row = count->Next();
    if (!row) {
        return row.error();
    }
    Backlog backlog;
    backlog.passes = count->Int(0);
    // min() over no passes is NULL, so the oldest time is then left as Backlog starts out.
    if (!count->IsNull(1)) {
        backlog.oldestStartedAtMs = count->Int(1);
    }
    Result<std::vector<RefusedPass>> refused = RefusedPassesLocked();
    if (!refused) {
        return refused.error();
    }
    backlog.refused = static_cast<std::int64_t>(refused->size());
    return backlog;
}

}  // namespace results
