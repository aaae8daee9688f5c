#include "results/local/result_store.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/shared_file.h"
#include "results/local/database_file.h"
#include "results/local/file_error.h"
#include "results/local/schema.h"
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

// A damaged page anywhere shows now rather than in the middle of a pass's write.
std::optional<StoreError> CheckIntact(Database& db) {
    Result<std::string> check = db.QueryText("PRAGMA quick_check(1)");
    if (!check) {
        return check.error();
    }
    if (*check != "ok") {
        return StoreError{Kind::kCorrupt,
                          db.Path() + ": the database file is damaged (" + *check + ")"};
    }
    return std::nullopt;
}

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
    // SQLite would make the file 0644 less the umask, and its -wal and -shm files after it.
    bool created = false;
    if ((error = platform::CreateSharedFile(path, &created))) {
        return FileError(path, error, "creating the database file");
    }
    Result<DatabaseFileLook> look = LookAtDatabaseFile(path, true, created);
    if (!look) {
        return look.error();
    }
    Result<std::unique_ptr<Database>> db =
        Database::Open(path, Database::Access::kReadWrite, kBusyTimeoutMs, std::move(wait));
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
    if (std::optional<StoreError> damaged = CheckIntact(database)) {
        return *damaged;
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
    return ResultStore(path, std::move(*db));
}

Result<ResultStore> ResultStore::OpenReadOnly(const std::string& path) {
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

}  // namespace results
