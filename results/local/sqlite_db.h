#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "results/common/store_error.h"
#include "results/local/busy_wait.h"

// A thin layer over SQLite's C API: a connection, its prepared statements, write transactions
// that wait out other writers, and SQLite's result codes as the store's error kinds.
namespace results {

// The store's error for an SQLite result code (extended or primary): the kind, and a message
// that names the file, the cause in plain words, what was being done and SQLite's own text.
StoreError SqliteError(int code, const std::string& path, std::string_view doing,
                       std::string_view detail);

class Database;

// One prepared statement; finalized when it goes. Parameters count from 1, columns from 0.
class Statement {
public:
    Statement(Database& db, sqlite3_stmt* statement) : m_db(&db), m_statement(statement) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    void Bind(int index, std::int64_t value);
    void Bind(int index, std::string_view text);
    void BindOptional(int index, const std::optional<std::string>& text);  // NULL for none
    void BindBlob(int index, std::string_view bytes);
    void BindNull(int index);
    // Named apart from Bind, which an int would otherwise find ambiguous.
    void BindReal(int index, std::optional<double> value);  // NULL for none

    // Steps once: true with a row to read, false when done.
    Result<bool> Next();
    // Steps to the end, for statements whose rows are not wanted.
    std::optional<StoreError> Run();
    // Back to the start with no parameters bound, to be run again.
    void Reset();

    bool IsNull(int column) const;
    std::int64_t Int(int column) const;
    std::string Text(int column) const;
    // The text without a copy, valid until the next step or reset; nullopt for NULL.
    std::optional<std::string_view> TextView(int column) const;
    std::string Blob(int column) const;
    std::optional<std::string> OptionalText(int column) const;
    std::optional<double> OptionalReal(int column) const;

private:
    void Check(int code);

    Database* m_db;
    sqlite3_stmt* m_statement;
    int m_bindError = SQLITE_OK;
};

// One connection; not shared between threads.
class Database {
public:
    enum class Access { kReadWrite, kReadOnly };

    // Opens an existing file (never creates one) with extended result codes and the busy
    // time-out set, or wait in its place when given. The path names a file literally, never
    // a "file:" URI, and is refused when it is a symbolic link.
    static Result<std::unique_ptr<Database>> Open(const std::string& path, Access access,
                                                  int busyTimeoutMs, BusyWait wait = {});
    // An empty database in memory; `shownPath` names it in messages.
    static Result<std::unique_ptr<Database>> OpenInMemory(const std::string& shownPath);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    const std::string& Path() const { return m_path; }
    // Whether writes are refused: opened read-only, or the file or its folder is.
    bool ReadOnly() const;

    Result<Statement> Prepare(std::string_view sql);
    // Runs one or more statements whose rows are not wanted.
    std::optional<StoreError> Exec(const char* sql, std::string_view doing);
    // The first column of the first row, as an integer; 0 when there is no row.
    Result<std::int64_t> QueryInt(const char* sql);
    // The first column of the first row, as text; empty when there is no row.
    Result<std::string> QueryText(const char* sql);
    // QueryText that asks stop() now and then while it runs and ends early when it says so:
    // nullopt then.
    Result<std::optional<std::string>> QueryTextUntil(const char* sql,
                                                      const std::function<bool()>& stop);
    // Pages this connection has read from the file (and its -wal) since it opened.
    std::int64_t PagesRead();

    // Runs body in a BEGIN IMMEDIATE transaction and commits it; rolls back when body or the
    // commit fails. While another connection holds the write lock the whole transaction is
    // tried again, until the busy time-out has passed since the first try (or the busy wait
    // says no more).
    std::optional<StoreError> InWriteTransaction(
        const std::function<std::optional<StoreError>()>& body);

    std::int64_t LastInsertId() const { return sqlite3_last_insert_rowid(m_db); }
    int Changes() const { return sqlite3_changes(m_db); }

    // The error for a result code of this connection, with SQLite's message for it.
    StoreError Error(int code, std::string_view doing) const;

    // Before another try of something the database was too busy for: the busy wait's answer,
    // or, without one, a real pause while deadline has not passed.
    bool PauseWhileBusy(std::chrono::steady_clock::time_point deadline);

private:
    Database(sqlite3* db, std::string path, int busyTimeoutMs)
        : m_db(db), m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs) {}
    static Result<std::unique_ptr<Database>> OpenAs(const std::string& name,
                                                    const std::string& shownPath, int flags,
                                                    int busyTimeoutMs);
    static int OnBusy(void* self, int tries);
    template <typename T, typename Read>
    Result<T> QueryFirst(const char* sql, Read read);
    std::optional<StoreError> TryWriteTransaction(
        const std::function<std::optional<StoreError>()>& body);

    sqlite3* m_db;
    std::string m_path;
    int m_busyTimeoutMs;
    BusyWait m_busyWait;  // none: SQLite's own busy time-out
};

// Steps the statement's rows, each through read, until read returns false or there are none.
std::optional<StoreError> EachRow(Statement& statement,
                                  const std::function<bool(Statement&)>& read);
// Steps every row of a fixed query through read.
std::optional<StoreError> EachRow(Database& db, const char* sql,
                                  const std::function<void(Statement&)>& read);

}  // namespace results
