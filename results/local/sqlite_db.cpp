/*
 * Wraps an SQLite connection and its prepared statements so that failures come back as StoreError
 * values naming the path and what was being done. Database opens the file, prepares statements and
 * runs write transactions; a Statement is bound, stepped with Next and read column by column, and
 * EachRow drives that loop for callers. Result codes end up in SqliteError, which sorts them into
 * the kinds that callers act on. The kind kBusy matters inside as well: InWriteTransaction tries
 * again on it until the time-out or the caller's wait function ends the waiting.
 */
#include "results/local/sqlite_db.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

namespace results {
namespace {

// How long to wait before trying a write transaction again after SQLite said busy without
// waiting (a snapshot that went stale, another connection recovering the log).
constexpr int kBusyRetryPauseMs = 20;
// Each pause of a busy wait while SQLite waits for a lock; short, as a lock is mostly held for
// one commit.
constexpr int kBusyPauseMs = 10;

struct SqliteCause {
    StoreError::Kind kind;
    const char* words;
};

// The low byte of an extended code is its primary code, so the variants of one cause fall
// together: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
SqliteCause CauseOf(int code) {
    using Kind = StoreError::Kind;
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return {Kind::kBusy, "the database stayed locked by another program"};
        case SQLITE_FULL:
            return {Kind::kFull, "the disk is full"};
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return {Kind::kReadOnly,
                    "the file cannot be written (no permission, or a read-only file system)"};
        case SQLITE_NOTADB:
            return {Kind::kNotADatabase, "the file is not an SQLite database"};
        case SQLITE_CORRUPT:
            return {Kind::kCorrupt, "the database file is damaged"};
        case SQLITE_CANTOPEN:
            return {Kind::kCannotOpen, "the file cannot be opened"};
        case SQLITE_IOERR:
            return {Kind::kIo, "reading or writing the disk failed"};
        case SQLITE_CONSTRAINT:
        case SQLITE_TOOBIG:
        case SQLITE_MISMATCH:
            return {Kind::kBadInput, "the record does not fit the database"};
        default:
            return {Kind::kOther, "the database reported an error"};
    }
}

// The name SQLite is given for path: absolute, so that no name reads as a "file:" URI with
// options (Debian's SQLite takes URIs even without SQLITE_OPEN_URI), and with its folder's
// links resolved, so that SQLITE_OPEN_NOFOLLOW, which refuses a link anywhere in the name,
// refuses only one at the file itself.
std::string SqliteNameOf(const std::string& path) {
    std::filesystem::path file(path);
    std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::error_code error;
    // canonical needs an existing folder. Only the folder goes through it; the file's own name is
    // added unresolved, so a link there is still seen by SQLite.
    std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (!error) {
        return (real / file.filename()).string();
    }
    // The folder could not be resolved: the name is still made absolute, and failing that gets
    // "./" in front, so that "file:x" becomes "./file:x" and stays a plain name.
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (!error) {
        return absolute.string();
    }
    return path.starts_with('/') ? path : "./" + path;
}

}  // namespace

// Builds for example "<path>: the disk is full (committing: <detail>)"; without a detail the
// brackets hold only what was being done.
StoreError SqliteError(int code, const std::string& path, std::string_view doing,
                       std::string_view detail) {
    SqliteCause cause = CauseOf(code);
    std::string message = path + ": " + cause.words + " (" + std::string(doing);
    if (!detail.empty()) {
        message += ": " + std::string(detail);
    }
    message += ")";
    return {cause.kind, std::move(message)};
}

// ---- Statement -----------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db),
      m_statement(std::exchange(other.m_statement, nullptr)),
      m_bindError(other.m_bindError) {}

// A moved-from statement holds null, which sqlite3_finalize ignores.
Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

// Keeps the first bind error and leaves it for Next to report, so that callers can bind a whole
// row without checking each call.
void Statement::Check(int code) {
    if (code != SQLITE_OK && m_bindError == SQLITE_OK) {
        m_bindError = code;
    }
}

void Statement::Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(m_statement, index, value));
}

void Statement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer need not outlive
    // the call.
    Check(sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
}

void Statement::BindOptional(int index, const std::optional<std::string>& text) {
    if (text) {
        Bind(index, std::string_view(*text));
    } else {
        BindNull(index);
    }
}

void Statement::BindBlob(int index, std::string_view bytes) {
    // A null pointer would bind NULL rather than an empty blob.
    static const char kEmpty = 0;
    Check(sqlite3_bind_blob64(m_statement, index, bytes.empty() ? &kEmpty : bytes.data(),
                              bytes.size(), SQLITE_TRANSIENT));
}

void Statement::BindNull(int index) {
    Check(sqlite3_bind_null(m_statement, index));
}

void Statement::BindReal(int index, std::optional<double> value) {
    if (value) {
        Check(sqlite3_bind_double(m_statement, index, *value));
    } else {
        BindNull(index);
    }
}

// True means a row is there to read, false that the statement is done. A kept bind error is
// returned before stepping, so a statement with a missing value never runs.
Result<bool> Statement::Next() {
    if (m_bindError != SQLITE_OK) {
        return m_db->Error(m_bindError, sqlite3_sql(m_statement));
    }
    int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    return m_db->Error(code, sqlite3_sql(m_statement));
}

// Steps to the end and drops the rows, if there are any.
std::optional<StoreError> Statement::Run() {
    for (;;) {
        Result<bool> row = Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            return std::nullopt;
        }
    }
}

// Makes the statement ready for new values. sqlite3_reset leaves the old bindings in place, so
// they are cleared as well: a parameter not bound again is then NULL and not the last row's value.
// The code sqlite3_reset returns repeats the last step's error, which Next has already reported.
void Statement::Reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_bindError = SQLITE_OK;
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::string Statement::Text(int column) const {
    // The text is asked for before its size: the first call may convert the value, and the size is
    // then that of the converted text. NULL gives an empty string; OptionalText tells the two
    // apart.
    const unsigned char* text = sqlite3_column_text(m_statement, column);
    int size = sqlite3_column_bytes(m_statement, column);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// The view points into SQLite's memory: it holds only until the statement is stepped, reset or
// finalized, or the column is read as another type. Text makes a copy instead.
std::optional<std::string_view> Statement::TextView(int column) const {
    const unsigned char* text = sqlite3_column_text(m_statement, column);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
}

std::string Statement::Blob(int column) const {
    // SQLite returns a null pointer for an empty blob as well as for NULL, so both give an empty
    // string.
    const void* bytes = sqlite3_column_blob(m_statement, column);
    int size = sqlite3_column_bytes(m_statement, column);
    return bytes == nullptr
               ? std::string()
               : std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::OptionalText(int column) const {
    if (IsNull(column)) {
        return std::nullopt;
    }
    return Text(column);
}

std::optional<double> Statement::OptionalReal(int column) const {
    if (IsNull(column)) {
        return std::nullopt;
    }
    return sqlite3_column_double(m_statement, column);
}

// ---- Database ------------------------------------------------------------------------------

Result<std::unique_ptr<Database>> Database::OpenAs(const std::string& name,
                                                   const std::string& shownPath, int flags,
                                                   int busyTimeoutMs) {
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out the connection's lock: two threads must not use one Database
    // at the same time.
    int code = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // SQLite mostly hands back a connection even when opening fails. Its message and extended
        // code are taken before it is closed, as they go with it; closing null does nothing.
        std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        if (db != nullptr) {
            code = sqlite3_extended_errcode(db);
        }
        sqlite3_close_v2(db);
        return SqliteError(code, shownPath, "opening", detail);
    }
    // From here on calls return extended codes, which Error needs to match a code with the
    // connection's last one.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return std::unique_ptr<Database>(new Database(db, shownPath, busyTimeoutMs));
}

// SQLITE_OPEN_CREATE is not among the flags, so a missing file is an error and not a new database.
// Errors show path as the caller gave it, not the resolved name.
Result<std::unique_ptr<Database>> Database::Open(const std::string& path, Access access,
                                                 int busyTimeoutMs, BusyWait wait) {
    int flags = access == Access::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // A link at the file's own name may have been planted in the shared folder.
    flags |= SQLITE_OPEN_NOFOLLOW;
    Result<std::unique_ptr<Database>> db = OpenAs(SqliteNameOf(path), path, flags, busyTimeoutMs);
    // SQLite keeps the bare address of the Database for the handler. It stays good while the
    // unique_ptr is moved about, since the object itself does not move.
    if (db && wait) {
        (*db)->m_busyWait = std::move(wait);
        // Takes the place of the busy time-out.
        sqlite3_busy_handler((*db)->m_db, &Database::OnBusy, db->get());
    }
    return db;
}

// A result of 1 makes SQLite try the lock again, 0 makes it give up with SQLITE_BUSY. The count of
// tries is not used: how long to go on is for m_busyWait to say.
int Database::OnBusy(void* self, int) {
    return static_cast<Database*>(self)->m_busyWait(std::chrono::milliseconds(kBusyPauseMs)) ? 1
                                                                                             : 0;
}

// Pauses once and tells whether to try again. With a wait function the deadline plays no part;
// without one, a time-out of 0 has its deadline already reached and gives no second try.
bool Database::PauseWhileBusy(std::chrono::steady_clock::time_point deadline) {
    if (m_busyWait) {
        return m_busyWait(std::chrono::milliseconds(kBusyRetryPauseMs));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
        return false;
    }
    sqlite3_sleep(kBusyRetryPauseMs);
    return true;
}

Result<std::unique_ptr<Database>> Database::OpenInMemory(const std::string& shownPath) {
    // The name goes to OpenAs as it is: SqliteNameOf would turn it into the path of a file.
    return OpenAs(":memory:", shownPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0);
}

Database::~Database() {
    // With statements still open, sqlite3_close_v2 puts off the real closing until the last one is
    // finalized.
    sqlite3_close_v2(m_db);
}

bool Database::ReadOnly() const {
    // Asks the connection, not the flags: SQLite opens a write-protected file read-only even when
    // asked for read and write.
    return sqlite3_db_readonly(m_db, "main") == 1;
}

StoreError Database::Error(int code, std::string_view doing) const {
    // The connection's own message fits the last failed call only.
    std::string_view detail =
        sqlite3_extended_errcode(m_db) == code ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    return SqliteError(code, m_path, doing, detail);
}

// The size is passed, so sql need not end in a zero byte. Only the first statement in the text is
// compiled.
Result<Statement> Database::Prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    int code =
        sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (code != SQLITE_OK) {
        return Error(code, sql);
    }
    return Statement(*this, statement);
}

// Runs every statement in the text in turn, as the schema steps need, and stops at the first that
// fails. Those before it stay done unless a surrounding transaction is rolled back.
std::optional<StoreError> Database::Exec(const char* sql, std::string_view doing) {
    int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        return Error(sqlite3_extended_errcode(m_db), doing);
    }
    return std::nullopt;
}

template <typename T, typename Read>
Result<T> Database::QueryFirst(const char* sql, Read read) {
    Result<Statement> statement = Prepare(sql);
    if (!statement) {
        return statement.error();
    }
    Result<bool> row = statement->Next();
    if (!row) {
        return row.error();
    }
    // No row gives T(), 0 or an empty string, and a NULL column reads the same way: max(seq) of an
    // empty table is 0, not an error.
    return *row ? read(*statement) : T();
}

Result<std::int64_t> Database::QueryInt(const char* sql) {
    return QueryFirst<std::int64_t>(sql, [](const Statement& row) { return row.Int(0); });
}

Result<std::string> Database::QueryText(const char* sql) {
    return QueryFirst<std::string>(sql, [](const Statement& row) { return row.Text(0); });
}

namespace {

// Holds a reference to the caller's function, so it must not outlive the call it was made for.
struct ProgressAsk {
    const std::function<bool()>& stop;
    bool stopped = false;
};

int AskProgress(void* ask) {
    auto& progress = *static_cast<ProgressAsk*>(ask);
    // Once stop has said yes it is not asked again. The 1 returned makes SQLite break off the
    // query with an error.
    progress.stopped = progress.stopped || progress.stop();
    return progress.stopped ? 1 : 0;
}

}  // namespace

// Returns nullopt when stop ended the query. SQLite counts its own instructions between asks, so a
// short query may finish without asking at all.
Result<std::optional<std::string>> Database::QueryTextUntil(const char* sql,
                                                            const std::function<bool()>& stop) {
    // Often enough that a pass waits a few milliseconds at most, rarely enough to cost nothing.
    constexpr int kOpsBetweenAsks = 10000;
    ProgressAsk ask{stop};
    sqlite3_progress_handler(m_db, kOpsBetweenAsks, &AskProgress, &ask);
    Result<std::string> text = QueryText(sql);
    // The handler is removed before ask goes out of scope, or a later query would call it with a
    // dead address.
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    // Looked at before text, because a stopped query comes back as an error too.
    if (ask.stopped) {
        return std::optional<std::string>();
    }
    if (!text) {
        return text.error();
    }
    return std::optional<std::string>(*text);
}

// The count runs from the opening of the connection and is not reset here, so the cost of one
// piece of work is the difference of two calls.
std::int64_t Database::PagesRead() {
    int current = 0;
    int highest = 0;
    sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
    return current;
}

std::optional<StoreError> Database::TryWriteTransaction(
    const std::function<std::optional<StoreError>()>& body) {
    // BEGIN IMMEDIATE takes the write lock at once, so another writer shows up here and not
    // halfway through body.
    if (std::optional<StoreError> error = Exec("BEGIN IMMEDIATE", "starting a write")) {
        return error;
    }
    std::optional<StoreError> error = body();
    if (!error) {
        error = Exec("COMMIT", "committing");
    }
    // After some errors, a full disk among them, SQLite may have rolled back by itself; autocommit
    // is then on again and a ROLLBACK would fail. A busy COMMIT leaves the transaction open. The
    // result of ROLLBACK is dropped so that the first error is the one returned.
    if (error && sqlite3_get_autocommit(m_db) == 0) {
        Exec("ROLLBACK", "rolling back");
    }
    return error;
}

// Runs body again from the start after a busy error, so body must not rely on running once: what
// it changes outside the database is not undone. Other errors are returned at once. A BEGIN that
// has waited its full time-out inside SQLite comes back past the deadline and is not repeated.
std::optional<StoreError> Database::InWriteTransaction(
    const std::function<std::optional<StoreError>()>& body) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_busyTimeoutMs);
    for (;;) {
        std::optional<StoreError> error = TryWriteTransaction(body);
        if (!error || error->kind != StoreError::Kind::kBusy || !PauseWhileBusy(deadline)) {
            return error;
        }
    }
}

// Stops early when read returns false, which counts as success. The statement then still stands on
// that row, and its read stays open until it is reset or destroyed.
std::optional<StoreError> EachRow(Statement& statement,
                                  const std::function<bool(Statement&)>& read) {
    for (;;) {
        Result<bool> row = statement.Next();
        if (!row) {
            return row.error();
        }
        if (!*row || !read(statement)) {
            return std::nullopt;
        }
    }
}

std::optional<StoreError> EachRow(Database& db, const char* sql,
                                  const std::function<void(Statement&)>& read) {
    Result<Statement> query = db.Prepare(sql);
    if (!query) {
        return query.error();
    }
    return EachRow(*query, [&read](Statement& row) {
        read(row);
        return true;
    });
}

}  // namespace results
