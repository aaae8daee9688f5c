#include "results/local/result_store.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/file_lock.h"
#include "platform/shared_file.h"
#include "results/local/database_file.h"
#include "results/local/file_error.h"
#include "results/local/schema.h"
#include "results/local/set_aside.h"
#include "results/local/sqlite_db.h"

namespace results {
namespace {

using Kind = StoreError::Kind;

StoreError TooNew(const std::string& path, int version) {
    return {Kind::kSchemaTooNew, path + ": written by a newer program (schema version " +
                                     std::to_string(version) + ", this program knows up to " +
                                     std::to_string(ResultStore::kSchemaVersion) +
                                     "); it was left as it is"};
}

// The verdict of PRAGMA quick_check: none when it says the file is whole.
std::optional<StoreError> DamageIn(Database& db, const std::string& verdict) {
    if (verdict == "ok") {
        return std::nullopt;
    }
    return StoreError{Kind::kCorrupt,
                      db.Path() + ": the database file is damaged (" + verdict + ")"};
}

// The whole file, page by page: as long as the file is, so only where that is worth it.
std::optional<StoreError> CheckWholeFile(Database& db) {
    Result<std::string> check = db.QueryText("PRAGMA quick_check(1)");
    if (!check) {
        return check.error();
    }
    return DamageIn(db, *check);
}

bool IsDamage(const StoreError& error) {
    return error.kind == Kind::kNotADatabase || error.kind == Kind::kCorrupt;
}

// Passes taken from a set-aside file per transaction: the other sockets wait for the exclusive
// lock meanwhile, and the memory stays small.
constexpr std::size_t kImportBatch = 50;

}  // namespace

ResultStore::ResultStore(std::string path, std::unique_ptr<Database> db)
    : m_path(std::move(path)), m_db(std::move(db)) {}
ResultStore::ResultStore(ResultStore&&) noexcept = default;
ResultStore& ResultStore::operator=(ResultStore&&) noexcept = default;
ResultStore::~ResultStore() = default;

Result<ResultStore> ResultStore::OpenForWriting(const std::string& path, BusyWait wait) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            return FileError(path, error, "creating its folder");
        }
    }
    // The folder first: the lock file lives beside the database.
    Result<DatabaseLock> lock = DatabaseLock::Take(path, DatabaseLock::Mode::kShared, wait);
    if (!lock) {
        return lock.error();
    }
    return OpenLocked(path, std::move(wait), Check::kWhereNewRowsGo);
}

Result<ResultStore> ResultStore::OpenLocked(const std::string& path, BusyWait wait, Check check) {
    std::error_code error;
    // SQLite would make the file 0644 less the umask, and its -wal and -shm files after it.
    bool created = false;
    if ((error = platform::CreateSharedFile(path, &created))) {
        return FileError(path, error, "creating the database file");
    }
    Result<DatabaseFileLook> look = LookAtDatabaseFile(path, true, created);
    if (!look) {
        return look.error();
    }
    // The lock keeps the file at the path while it is opened and read.
    Result<std::optional<FileIdentity>> identity = IdentityAt(path);
    if (!identity) {
        return identity.error();
    }
    Result<std::unique_ptr<Database>> db =
        Database::Open(path, Database::Access::kReadWrite, kBusyTimeoutMs, wait);
    if (!db) {
        return db.error();
    }
    Database& database = **db;
    if (database.ReadOnly()) {
        return SqliteError(SQLITE_READONLY, path, "opening for writing", "");
    }
    // Read before anything is written, so that a file that is not ours stays untouched.
    if (std::optional<StoreError> notOurs = CheckOurDatabase(database, *look)) {
        return *notOurs;
    }
    Result<int> version = SchemaVersion(database);
    if (!version) {
        return version.error();
    }
    if (*version > kSchemaVersion) {
        return TooNew(path, *version);
    }
    // A pass waits for the open: it reads the pages its commit goes through, in time that
    // does not grow with the file; the rest is checked whole when the station is idle.
    std::optional<StoreError> damaged =
        check == Check::kWhole ? CheckWholeFile(database) : ReadWhereNewRowsGo(database, *version);
    if (damaged) {
        return *damaged;
    }
    // A new file can give the space of removed passes back a few pages at a time; this must be
    // said before the file's first page is written, which switching to WAL does.
    if (*version == 0) {
        if (std::optional<StoreError> failed =
                database.Exec("PRAGMA auto_vacuum = INCREMENTAL", "making the file")) {
            return *failed;
        }
    }
    // A committed pass must survive a killed process and a power cut; readers never block the
    // writer.
    // Switching a new file to WAL takes it whole: a second process opening it at the same
    // moment is waited for, since SQLite's busy handler does not cover this step.
    Result<std::string> mode = database.QueryText("PRAGMA journal_mode = WAL");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (!mode && mode.error().kind == Kind::kBusy && database.PauseWhileBusy(deadline)) {
        mode = database.QueryText("PRAGMA journal_mode = WAL");
    }
    if (!mode) {
        return mode.error();
    }
    if (mode.value() != "wal") {
        return StoreError{Kind::kIo, path +
                                         ": the file system cannot hold a write-ahead log "
                                         "(journal mode stays " +
                                         mode.value() + ")"};
    }
    if (std::optional<StoreError> failed =
            database.Exec("PRAGMA synchronous = FULL", "setting full sync")) {
        return *failed;
    }
    if (*version < kSchemaVersion) {
        if (std::optional<StoreError> failed = MigrateSchema(database)) {
            return *failed;
        }
    }
    if (std::optional<StoreError> failed = MarkOurDatabase(database)) {
        return *failed;
    }
    ResultStore store(path, std::move(*db));
    store.m_writable = true;
    store.m_wait = std::move(wait);
    store.m_identity = *identity;
    return store;
}

Result<ResultStore> ResultStore::OpenReadOnly(const std::string& path) {
    // Not while another process renames the file and its -wal: the schema's read below opens
    // the -wal beside the file.
    Result<DatabaseLock> lock = DatabaseLock::TakeSharedIfPresent(path, {});
    if (!lock) {
        return lock.error();
    }
    Result<DatabaseFileLook> look = LookAtDatabaseFile(path, false, false);
    if (!look) {
        return look.error();
    }
    Result<std::unique_ptr<Database>> db =
        Database::Open(path, Database::Access::kReadOnly, kBusyTimeoutMs);
    if (!db) {
        return db.error();
    }
    if (std::optional<StoreError> notOurs = CheckOurDatabase(**db, *look)) {
        return *notOurs;
    }
    Result<int> version = SchemaVersion(**db);
    if (!version) {
        return version.error();
    }
    if (*version > kSchemaVersion) {
        return TooNew(path, *version);
    }
    if (*version == 0) {
        // A file that no writer has set up yet holds no pass: read an empty one in its place.
        db = Database::OpenInMemory(path);
        if (!db) {
            return db.error();
        }
        if (std::optional<StoreError> error = MigrateSchema(**db)) {
            return *error;
        }
        if (std::optional<StoreError> error = (*db)->Exec("PRAGMA query_only = ON", "opening")) {
            return *error;
        }
    }
    return ResultStore(path, std::move(*db));
}

std::optional<StoreError> ResultStore::FollowPath(std::optional<DatabaseLock>& lock) {
    if (!m_writable) {
        return std::nullopt;
    }
    Result<DatabaseLock> taken = DatabaseLock::Take(m_path, DatabaseLock::Mode::kShared, m_wait);
    if (!taken) {
        return taken.error();
    }
    lock.emplace(std::move(*taken));
    Result<std::optional<FileIdentity>> now = IdentityAt(m_path);
    if (!now) {
        return now.error();
    }
    if (*now == m_identity) {
        return std::nullopt;
    }
    // Until the new file opens, the old connection stays, and the next try looks again. SQLite
    // leaves the -wal and -shm of a file that has moved alone when it closes it.
    Result<ResultStore> reopened = OpenLocked(m_path, m_wait, Check::kWhereNewRowsGo);
    if (!reopened) {
        return reopened.error();
    }
    m_db = std::move(reopened->m_db);
    m_identity = reopened->m_identity;
    return std::nullopt;
}

Result<bool> ResultStore::InBatches(const PruneSteps& steps,
                                    const std::function<Result<bool>()>& batch,
                                    const std::function<void()>& committed) {
    for (;;) {
        bool done = false;
        {
            std::optional<DatabaseLock> lock;
            if (std::optional<StoreError> error = FollowPath(lock)) {
                return *error;
            }
            std::optional<StoreError> error =
                m_db->InWriteTransaction([&batch, &done]() -> std::optional<StoreError> {
                    Result<bool> result = batch();
                    if (!result) {
                        return result.error();
                    }
                    done = *result;
                    return std::nullopt;
                });
            if (error) {
                return *error;
            }
        }
        if (committed) {
            committed();
        }
        if (done) {
            return true;
        }
        if (steps.stop && steps.stop()) {
            return false;
        }
        if (steps.rest) {
            steps.rest();
        }
    }
}

Result<ResultStore::WholeCheck> ResultStore::CheckWhole(const std::function<bool()>& stop) {
    Result<std::unique_ptr<platform::FileLock>> upkeep = TryUpkeepLock(m_path);
    if (!upkeep) {
        return upkeep.error();
    }
    if (!*upkeep) {
        return WholeCheck::kElsewhere;
    }
    {
        // Only to follow a file another process has set aside; the check itself is a read,
        // which takes no lock from a commit.
        std::optional<DatabaseLock> lock;
        if (std::optional<StoreError> error = FollowPath(lock)) {
            return *error;
        }
    }
    Result<std::optional<std::string>> check = m_db->QueryTextUntil("PRAGMA quick_check(1)", stop);
    if (!check) {
        return check.error();
    }
    if (!*check) {
        return WholeCheck::kStopped;
    }
    if (std::optional<StoreError> damaged = DamageIn(*m_db, **check)) {
        return *damaged;
    }
    return WholeCheck::kIntact;
}

std::int64_t ResultStore::PagesRead() {
    return m_db->PagesRead();
}

Result<ResultStore::Replacement> ResultStore::ReplaceDamaged(const std::string& path,
                                                             BusyWait wait) {
    // Exclusive: nobody opens the file, or writes to it, while it and its -wal and -shm are
    // renamed one after the other and the new one is filled.
    Result<DatabaseLock> lock = DatabaseLock::Take(path, DatabaseLock::Mode::kExclusive, wait);
    if (!lock) {
        return lock.error();
    }
    // Whole: the damage may have been found anywhere in it.
    Result<ResultStore> opened = OpenLocked(path, wait, Check::kWhole);
    if (!opened && !IsDamage(opened.error())) {
        return opened.error();
    }
    if (opened) {
        // Another process set it aside since this one found it damaged.
        return Replacement{std::move(*opened), std::nullopt, {}, 0, std::nullopt};
    }
    // Never overwritten, never deleted: the records in it may still be read by hand.
    Result<std::string> setAside = SetAsideDatabase(path);
    if (!setAside) {
        return StoreError{setAside.error().kind,
                          opened.error().message + "; " + setAside.error().message};
    }
    Result<ResultStore> fresh = OpenLocked(path, wait, Check::kWhereNewRowsGo);
    if (!fresh) {
        return fresh.error();
    }
    Replacement replacement{std::move(*fresh), *setAside, opened.error().message, 0, std::nullopt};
    replacement.imported = replacement.store.ImportUnforwarded(*setAside, replacement.unread);
    return replacement;
}

std::size_t ResultStore::ImportUnforwarded(const std::string& from,
                                           std::optional<StoreError>& unread) {
    Result<ResultStore> old = OpenReadOnly(from);
    if (!old) {
        unread = old.error();
        return 0;
    }
    std::size_t imported = 0;
    std::vector<PassRecord> batch;
    std::optional<StoreError> stored;
    auto flush = [&] {
        if (!batch.empty() && !stored) {
            stored = InsertBatchLocked(batch);
            imported += stored ? 0 : batch.size();
            batch.clear();
        }
        return !stored;
    };
    // A damaged page stops the read: what came before it is kept.
    unread = old->ForEachUnforwarded([&](const PassRecord& record) {
        batch.push_back(record);
        return batch.size() < kImportBatch || flush();
    });
    flush();
    if (stored) {
        unread = stored;
        return imported;
    }
    // Refused passes stay refused, with their reasons, rather than being sent and refused again.
    Result<std::vector<RefusedPass>> refused = old->RefusedPassesLocked();
    if (!refused) {
        if (!unread) {
            unread = refused.error();
        }
        return imported;
    }
    for (const RefusedPass& pass : *refused) {
        if (std::optional<StoreError> marked =
                MarkRefusedLocked(pass.id, pass.reason, pass.refusedAtMs)) {
            unread = marked;
            break;
        }
    }
    return imported;
}

}  // namespace results
