/*
 * Keeps passes in a SQLite file and gives them back as whole records, summaries or statistics.
 * Both ways of opening check the schema version before a store exists, and later calls share the
 * one connection it owns. A write stores plan and step texts once, then the pass row, then
 * commands and card attributes under its seq, in one transaction. Reads join a fixed column list
 * with the filter's SQL and decode columns by position, so a list and its decoder must change
 * together. Forwarding reads passes without a mark in stored order, and MarkForwarded sets the
 * mark.
 */
#include "results/result_store.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/shared_file.h"
#include "results/file_error.h"
#include "results/filter_sql.h"
#include "results/pass_stats.h"
#include "results/schema.h"
#include "results/sqlite_db.h"

namespace results {
namespace {

using Kind = StoreError::Kind;

// Used by both ways of opening, so that a version above kSchemaVersion is refused alike for
// reading and for writing.
StoreError TooNew(const std::string& path, int version) {
    return {Kind::kSchemaTooNew, path + ": written by a newer program (schema version " +
                                     std::to_string(version) + ", this program knows up to " +
                                     std::to_string(ResultStore::kSchemaVersion) +
                                     "); it was left as it is"};
}

// A damaged page anywhere shows now rather than in the middle of a pass's write.
std::optional<StoreError> CheckIntact(Database& db) {
    // The 1 stops the report at the first problem, which is enough to refuse the file. SQLite
    // answers with the single text ok when it finds none. quick_check does not compare the indexes
    // with the tables, which makes it quicker than integrity_check.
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

// ---- Writing -------------------------------------------------------------------------------

// A row of a table of texts that are kept once (plan, step): the id of the row that holds
// them, added when there is none.
class TextTable {
public:
    // The statements are moved in and belong to the table, while the database is only referred to
    // and must outlive it. IdOf reads column 0 of the find statement as the id.
    TextTable(Database& db, Statement find, Statement add)
        : m_db(db), m_find(std::move(find)), m_add(std::move(add)) {}

    // Looks the texts up and inserts them only if that finds nothing. One bind fills both
    // statements, so their parameters must be numbered alike. Two passes of the same plan thus get
    // the same id, the first by the insert and the second by the look-up.
    template <typename Bind>
    Result<std::int64_t> IdOf(const Bind& bind) {
        // The statements are used again for each command of a pass. SQLite does not accept new
        // values on a statement that has been stepped and not reset.
        m_find.Reset();
        bind(m_find);
        Result<bool> found = m_find.Next();
        if (!found) {
            return found.error();
        }
        if (*found) {
            return m_find.Int(0);
        }
        m_add.Reset();
        bind(m_add);
        if (std::optional<StoreError> error = m_add.Run()) {
            return *error;
        }
        // The id is the connection's last insert, so it has to be read before anything else
        // inserts a row.
        return m_db.LastInsertId();
    }

private:
    Database& m_db;
    Statement m_find;
    Statement m_add;
};

// Needed because a constructor could not return an error: the table is built only when both
// statements have been prepared.
Result<TextTable> PrepareTextTable(Database& db, const char* find, const char* add) {
    Result<Statement> findStatement = db.Prepare(find);
    if (!findStatement) {
        return findStatement.error();
    }
    Result<Statement> addStatement = db.Prepare(add);
    if (!addStatement) {
        return addStatement.error();
    }
    return TextTable(db, std::move(*findStatement), std::move(*addStatement));
}

// Works from the referred-to rows to the referring ones: plan and steps, then the pass, then its
// commands and attributes. The caller supplies the write transaction. Without it, an error halfway
// would leave a pass with only some of its commands.
std::optional<StoreError> InsertPass(Database& db, const PassRecord& record) {
    Result<TextTable> plans = PrepareTextTable(
        db, "SELECT id FROM plan WHERE path = ?1 AND sha256 = ?2 AND title = ?3 AND disp_type = ?4",
        "INSERT INTO plan (path, sha256, title, disp_type) VALUES (?1, ?2, ?3, ?4)");
    if (!plans) {
        return plans.error();
    }
    Result<std::int64_t> plan = plans->IdOf([&record](Statement& s) {
        s.Bind(1, record.plan.path);
        s.Bind(2, record.plan.sha256);
        s.Bind(3, record.plan.title);
        s.Bind(4, record.plan.dispType);
    });
    if (!plan) {
        return plan.error();
    }

    Result<TextTable> steps = PrepareTextTable(
        db,
        "SELECT id FROM step WHERE section = ?1 AND description = ?2 AND command_type = ?3 "
        "AND sent = ?4 AND expected = ?5",
        "INSERT INTO step (section, description, command_type, sent, expected) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!steps) {
        return steps.error();
    }
    // Filled in the order of record.commands, so that entry i can be used for command i when its
    // row is written.
    std::vector<std::int64_t> stepIds;
    const CommandResult* failed = nullptr;
    std::optional<std::int64_t> failedStep;
    for (const CommandResult& command : record.commands) {
        Result<std::int64_t> step = steps->IdOf([&command](Statement& s) {
            s.Bind(1, command.section);
            s.Bind(2, command.description);
            s.Bind(3, command.commandType);
            s.Bind(4, command.sent);
            s.Bind(5, command.expected);
        });
        if (!step) {
            return step.error();
        }
        stepIds.push_back(*step);
        // The null test keeps the first failing command. If the commands at positions 3 and 5 both
        // fail, the pass row gets step and position of the one listed first, and the later failure
        // shows only in its own command row.
        if (failed == nullptr && command.outcome == Outcome::kFail) {
            failed = &command;
            failedStep = *step;
        }
    }

    // The conflict clause makes storing the same id again a success without effect. Other
    // constraint failures still come back as errors from Run.
    Result<Statement> pass = db.Prepare(
        "INSERT INTO pass (id, station, socket, started_at, ended_at, duration_ms, plan, "
        "loop_index, loop_total, card, verdict, reason, failed_step, failed_position) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
        "ON CONFLICT (id) DO NOTHING");
    if (!pass) {
        return pass.error();
    }
    pass->Bind(1, record.id);
    pass->Bind(2, record.station);
    pass->Bind(3, record.socket);
    pass->Bind(4, record.startedAtMs);
    pass->Bind(5, record.endedAtMs);
    pass->Bind(6, record.durationMs);
    pass->Bind(7, *plan);
    // The loop, card and failure columns are bound only when there is something to store. SQLite
    // treats an unbound parameter as NULL, and PassFromRow reads a NULL loop_index as no loop.
    if (record.loop) {
        pass->Bind(8, record.loop->index);
        pass->Bind(9, record.loop->total);
    }
    auto imei = record.card.find(kImeiAttribute);
    if (imei != record.card.end()) {
        pass->Bind(10, imei->second);
    }
    // The verdict is stored by name, not by number. What VerdictName writes here is what
    // StoredVerdict has to read back.
    pass->Bind(11, std::string_view(VerdictName(record.verdict)));
    pass->BindOptional(12, record.reason);
    if (failed != nullptr) {
        pass->Bind(13, *failedStep);
        pass->Bind(14, failed->position);
    }
    if (std::optional<StoreError> error = pass->Run()) {
        return error;
    }
    // No changed row means that the id was there already. The return keeps the stored commands and
    // attributes from being added a second time.
    if (db.Changes() == 0) {
        return std::nullopt;  // stored before: kept as it was
    }
    // This seq is the key for the command and attribute rows, and it must be fetched before they
    // are inserted, since each insert replaces the last id.
    std::int64_t seq = db.LastInsertId();

    Result<Statement> command = db.Prepare(
        "INSERT INTO command (pass, position, step, reply, outcome, attempts, elapsed_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!command) {
        return command.error();
    }
    for (std::size_t i = 0; i < record.commands.size(); ++i) {
        const CommandResult& row = record.commands[i];
        command->Reset();
        command->Bind(1, seq);
        command->Bind(2, row.position);
        command->Bind(3, stepIds[i]);
        command->BindBlob(4, row.reply);
        // Stored as a number, so the values of Outcome belong to the file format. ReadRest accepts
        // 0 to 2 when reading it back.
        command->Bind(5, static_cast<std::int64_t>(row.outcome));
        command->Bind(6, row.attempts);
        command->Bind(7, row.elapsedMs);
        if (std::optional<StoreError> error = command->Run()) {
            return error;
        }
    }

    Result<Statement> attribute =
        db.Prepare("INSERT INTO card_attribute (pass, name, value) VALUES (?1, ?2, ?3)");
    if (!attribute) {
        return attribute.error();
    }
    for (const auto& [name, value] : record.card) {
        if (name == kImeiAttribute) {
            continue;  // the pass row's card
        }
        attribute->Reset();
        attribute->Bind(1, seq);
        attribute->Bind(2, name);
        attribute->Bind(3, value);
        if (std::optional<StoreError> error = attribute->Run()) {
            return error;
        }
    }
    return std::nullopt;
}

// ---- Reading -------------------------------------------------------------------------------

constexpr const char* kPassColumns =
    "SELECT p.seq, p.id, p.station, p.socket, p.started_at, p.ended_at, p.duration_ms, "
    "pl.path, pl.sha256, pl.title, pl.disp_type, p.loop_index, p.loop_total, p.card, "
    "p.verdict, p.reason FROM pass p JOIN plan pl ON pl.id = p.plan";
// The seq settles the order of passes that started in the same millisecond, the one stored later
// coming first. The leading space is needed because the text is joined straight onto the query.
constexpr const char* kNewestFirst = " ORDER BY p.started_at DESC, p.seq DESC";

// The column numbers follow kPassColumns. Column 0 is the seq, which the record does not hold;
// ReadAll takes it from the row itself. The commands and the other card attributes are left for
// ReadRest.
PassRecord PassFromRow(const Statement& row) {
    PassRecord record;
    record.id = row.Text(1);
    record.station = row.Text(2);
    record.socket = static_cast<int>(row.Int(3));
    record.startedAtMs = row.Int(4);
    record.endedAtMs = row.Int(5);
    record.durationMs = row.Int(6);
    record.plan = {row.Text(7), row.Text(8), row.Text(9), static_cast<int>(row.Int(10))};
    // Only loop_index is tested, because InsertPass binds index and total together or not at all.
    if (!row.IsNull(11)) {
        record.loop = LoopPosition{static_cast<int>(row.Int(11)), static_cast<int>(row.Int(12))};
    }
    // Puts the pass row's card column back into the map from which InsertPass took it.
    if (std::optional<std::string> imei = row.OptionalText(13)) {
        record.card[kImeiAttribute] = *imei;
    }
    record.verdict = StoredVerdict(row.Text(14));
    record.reason = row.OptionalText(15);
    return record;
}

// Reads whole passes off a statement that starts with kPassColumns, one at a time.
class PassReader {
public:
    // Prepares both look-ups once for the whole reading instead of once per pass. The commands
    // statement is prepared even if withCommands is false, so an error in it shows here in either
    // case.
    static Result<PassReader> Prepare(Database& db, bool withCommands) {
        Result<Statement> attributes =
            db.Prepare("SELECT name, value FROM card_attribute WHERE pass = ?1");
        if (!attributes) {
            return attributes.error();
        }
        Result<Statement> commands = db.Prepare(
            "SELECT c.position, s.section, s.description, s.command_type, s.sent, s.expected, "
            "c.reply, c.outcome, c.attempts, c.elapsed_ms FROM command c "
            "JOIN step s ON s.id = c.step WHERE c.pass = ?1 ORDER BY c.position");
        if (!commands) {
            return commands.error();
        }
        return PassReader(std::move(*attributes), std::move(*commands), withCommands);
    }

    // Visits passes until the rows run out or visit returns false. Both end in nullopt, so a
    // caller that must tell them apart has to note it in visit. If visit returns false on the
    // second of ten passes, the other eight are not read.
    std::optional<StoreError> ReadAll(Statement& passes,
                                      const std::function<bool(const PassRecord&)>& visit) {
        for (;;) {
            Result<bool> row = passes.Next();
            if (!row) {
                return row.error();
            }
            if (!*row) {
                return std::nullopt;
            }
            PassRecord record = PassFromRow(passes);
            // The attributes and commands come from the reader's own statements, so the outer
            // statement stays on its row meanwhile. The record is complete before visit sees it.
            if (std::optional<StoreError> error = ReadRest(passes.Int(0), record)) {
                return error;
            }
            if (!visit(record)) {
                return std::nullopt;
            }
        }
    }

private:
    PassReader(Statement attributes, Statement commands, bool withCommands)
        : m_attributes(std::move(attributes)),
          m_commands(std::move(commands)),
          m_withCommands(withCommands) {}

    std::optional<StoreError> ReadRest(std::int64_t seq, PassRecord& record) {
        // The statement was run for the pass before, so it is rewound and given the new seq.
        // Without the reset it could not be bound again.
        m_attributes.Reset();
        m_attributes.Bind(1, seq);
        for (;;) {
            Result<bool> row = m_attributes.Next();
            if (!row) {
                return row.error();
            }
            if (!*row) {
                break;
            }
            record.card[m_attributes.Text(0)] = m_attributes.Text(1);
        }
        // The card is filled in either way. Without commands the list stays empty and one query
        // per pass is saved.
        if (!m_withCommands) {
            return std::nullopt;
        }
        m_commands.Reset();
        m_commands.Bind(1, seq);
        for (;;) {
            Result<bool> row = m_commands.Next();
            if (!row) {
                return row.error();
            }
            if (!*row) {
                return std::nullopt;
            }
            const Statement& c = m_commands;
            // A number outside 0 to 2 becomes kNone instead of being cast unchecked. A stored 1 is
            // cast to the Outcome with that value, while a stored 7 reads as kNone.
            std::int64_t outcome = c.Int(7);
            record.commands.push_back(
                {static_cast<int>(c.Int(0)), c.Text(1), c.Text(2), static_cast<int>(c.Int(3)),
                 c.Text(4), c.Text(5), c.Blob(6),
                 outcome >= 0 && outcome <= 2 ? static_cast<Outcome>(outcome) : Outcome::kNone,
                 static_cast<int>(c.Int(8)), c.Int(9)});
        }
    }

    Statement m_attributes;
    Statement m_commands;
    bool m_withCommands;
};

// A statement over the passes the filter picks, its values bound.
Result<Statement> SelectPasses(Database& db, const char* select, const PassFilter& filter,
                               const char* order) {
    // Turned into SQL first, so a filter that cannot be expressed is reported before a statement
    // is prepared.
    Result<FilterSql> where = FilterToSql(filter);
    if (!where) {
        return where.error();
    }
    // The three parts are joined as they are, so each has to bring its own spaces. The select text
    // must call the pass table p, the name that kNewestFirst uses.
    Result<Statement> statement = db.Prepare(std::string(select) + where->where + order);
    // Values are bound only to a statement that was prepared. Otherwise the result already holds
    // the error and is returned unchanged.
    if (statement) {
        where->BindTo(*statement);
    }
    return statement;
}

// ---- Forwarding ----------------------------------------------------------------------------

// The schema version that added forwarding marks. An older file, which a reader may open as it
// is, predates forwarding: nothing in it has been confirmed.
constexpr int kForwardingMarksVersion = 2;

// Gives the WHERE clause for passes without a mark, or no clause for an older file, which lacks
// the forwarded_at column and would make the query fail to prepare. On such a file each pass
// counts as unforwarded. The text begins with a space, so it can follow the FROM part directly.
Result<std::string> UnforwardedTerm(Database& db) {
    Result<int> version = SchemaVersion(db);
    if (!version) {
        return version.error();
    }
    return std::string(*version >= kForwardingMarksVersion ? " WHERE p.forwarded_at IS NULL" : "");
}

// Uses the system clock because the time is stored in the file and has to make sense to another
// process. A steady clock has no meaning outside the running system.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ResultStore::ResultStore(std::string path, std::unique_ptr<Database> db)
    : m_path(std::move(path)), m_db(std::move(db)) {}
// These are defaulted here, where Database is a complete type, because unique_ptr must be able to
// delete it.
ResultStore::ResultStore(ResultStore&&) noexcept = default;
ResultStore& ResultStore::operator=(ResultStore&&) noexcept = default;
ResultStore::~ResultStore() = default;

// The order of steps matters. Folder and file are made first, then the version and the pages are
// checked, and only after that are the journal mode and the schema changed. A file that is too new
// or damaged is thus refused before its contents are altered.
Result<ResultStore> ResultStore::OpenForWriting(const std::string& path) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path and needs no folder. A folder that exists already
    // is not an error for create_directories.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            return FileError(path, error, "creating its folder");
        }
    }
    // SQLite would make the file 0644 less the umask, and its -wal and -shm files after it.
    if ((error = platform::CreateSharedFile(path))) {
        return FileError(path, error, "creating the database file");
    }
    Result<std::unique_ptr<Database>> db =
        Database::Open(path, Database::Access::kReadWrite, kBusyTimeoutMs);
    if (!db) {
        return db.error();
    }
    Database& database = **db;
    // SQLite may open a write-protected file read-only although read-write was asked for. Refusing
    // it here shows the trouble at opening and not at the first insert.
    if (database.ReadOnly()) {
        return SqliteError(SQLITE_READONLY, path, "opening for writing", "");
    }
    // Read before anything is written, so that a file that is not ours stays untouched.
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
    // Only a busy error is tried again, every 20 ms until the deadline; another error leaves the
    // loop at once. The steady clock keeps a change of the system time from stretching or cutting
    // the wait.
    while (!mode && mode.error().kind == Kind::kBusy &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mode = database.QueryText("PRAGMA journal_mode = WAL");
    }
    if (!mode) {
        return mode.error();
    }
    // SQLite does not fail when it cannot switch: it answers with the mode still in force. The
    // answer has to be compared for that reason.
    if (mode.value() != "wal") {
        return StoreError{Kind::kIo, path +
                                         ": the file system cannot hold a write-ahead log "
                                         "(journal mode stays " +
                                         mode.value() + ")"};
    }
    // This setting belongs to the connection and is not kept in the file, so it is made at each
    // opening. With a write-ahead log, FULL syncs the log at each commit, whereas NORMAL could
    // lose the latest commits in a power cut.
    if (std::optional<StoreError> failed =
            database.Exec("PRAGMA synchronous = FULL", "setting full sync")) {
        return *failed;
    }
    // Runs last, on a file that has passed the checks and is in its final journal mode. A file
    // already at kSchemaVersion skips it.
    if (*version < kSchemaVersion) {
        if (std::optional<StoreError> failed = MigrateSchema(database)) {
            return *failed;
        }
    }
    return ResultStore(path, std::move(*db));
}

// Leaves an older file at its own version, so a query on later columns has to ask for the version
// first, as UnforwardedTerm does. Unlike the writing side, it does not check the pages for damage.
Result<ResultStore> ResultStore::OpenReadOnly(const std::string& path) {
    Result<std::unique_ptr<Database>> db =
        Database::Open(path, Database::Access::kReadOnly, kBusyTimeoutMs);
    if (!db) {
        return db.error();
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
        // Set only after the migration, which has to create the tables. From here on a write
        // through this store fails, as it would on a file opened read-only.
        if (std::optional<StoreError> error = (*db)->Exec("PRAGMA query_only = ON", "opening")) {
            return *error;
        }
    }
    return ResultStore(path, std::move(*db));
}

std::optional<StoreError> ResultStore::Insert(const PassRecord& record) {
    // The id decides whether a pass is stored already. Two passes with an empty id would count as
    // the same one, and the second would be lost without an error.
    if (record.id.empty()) {
        return StoreError{Kind::kBadInput, m_path + ": a pass without an id cannot be stored"};
    }
    return m_db->InWriteTransaction([this, &record] { return InsertPass(*m_db, record); });
}

std::optional<StoreError> ResultStore::InsertBatch(const std::vector<PassRecord>& records) {
    // Looks at the whole batch before the transaction starts, so a single empty id refuses the
    // batch before anything is written.
    for (const PassRecord& record : records) {
        if (record.id.empty()) {
            return StoreError{Kind::kBadInput, m_path + ": a pass without an id cannot be stored"};
        }
    }
    return m_db->InWriteTransaction([this, &records]() -> std::optional<StoreError> {
        // The records go in one after another in a single transaction. The first error ends the
        // loop and is returned to InWriteTransaction. A record whose id is stored already, or came
        // earlier in the batch, is passed over without stopping the rest.
        for (const PassRecord& record : records) {
            if (std::optional<StoreError> error = InsertPass(*m_db, record)) {
                return error;
            }
        }
        return std::nullopt;
    });
}

// Next itself is the answer: true if a row with this id exists, false if not. A failed read stays
// an error and is not taken for a missing pass.
Result<bool> ResultStore::Contains(const std::string& id) {
    Result<Statement> statement = m_db->Prepare("SELECT 1 FROM pass WHERE id = ?1");
    if (!statement) {
        return statement.error();
    }
    statement->Bind(1, id);
    return statement->Next();
}

Result<std::vector<PassSummary>> ResultStore::List(const PassFilter& filter) {
    // The LEFT JOIN keeps passes whose failed_step is NULL. A plain join would drop those from the
    // list, as they match no step row. Their last column is then NULL and gives an empty optional.
    Result<Statement> statement = SelectPasses(
        *m_db,
        "SELECT p.id, p.station, p.socket, p.started_at, p.card, p.verdict, p.reason, s.sent "
        "FROM pass p LEFT JOIN step s ON s.id = p.failed_step",
        filter, kNewestFirst);
    if (!statement) {
        return statement.error();
    }
    std::vector<PassSummary> summaries;
    for (;;) {
        Result<bool> row = statement->Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            return summaries;
        }
        const Statement& s = *statement;
        // The fields are filled by position from the select text above, so a column added there
        // shifts the numbers here.
        summaries.push_back({s.Text(0), s.Text(1), static_cast<int>(s.Int(2)), s.Int(3),
                             s.OptionalText(4), StoredVerdict(s.Text(5)), s.OptionalText(6),
                             s.OptionalText(7)});
    }
}

// Uses the reader that ForEach uses, on a query for a single id. No row leaves found empty, which
// is returned as a success.
Result<std::optional<PassRecord>> ResultStore::Get(const std::string& id) {
    Result<PassReader> reader = PassReader::Prepare(*m_db, true);
    if (!reader) {
        return reader.error();
    }
    Result<Statement> passes = m_db->Prepare(std::string(kPassColumns) + " WHERE p.id = ?1");
    if (!passes) {
        return passes.error();
    }
    passes->Bind(1, id);
    std::optional<PassRecord> found;
    if (std::optional<StoreError> error = reader->ReadAll(*passes, [&found](const PassRecord& r) {
            // The record lives only as long as one turn of the loop in ReadAll, hence the copy.
            // False then ends the loop without another step.
            found = r;
            return false;
        })) {
        return *error;
    }
    return found;
}

// Reads newest first and holds one record at a time, so a large file need not fit into memory.
// Errors in preparing come back before the first visit.
std::optional<StoreError> ResultStore::ForEach(
    const PassFilter& filter, bool withCommands,
    const std::function<bool(const PassRecord&)>& visit) {
    Result<PassReader> reader = PassReader::Prepare(*m_db, withCommands);
    if (!reader) {
        return reader.error();
    }
    Result<Statement> passes = SelectPasses(*m_db, kPassColumns, filter, kNewestFirst);
    if (!passes) {
        return passes.error();
    }
    return reader->ReadAll(*passes, visit);
}

// Goes over the filtered passes once, in no set order, and lets the tally do the counting. Step
// names are fetched afterwards for the failed steps alone, which spares the main query a join.
Result<PassStats> ResultStore::Stats(const PassFilter& filter) {
    Result<Statement> statement = SelectPasses(
        *m_db,
        "SELECT p.seq, p.started_at, p.duration_ms, p.card, p.verdict, p.reason, p.failed_step "
        "FROM pass p",
        filter, "");
    if (!statement) {
        return statement.error();
    }
    StatsTally tally;
    for (;;) {
        Result<bool> row = statement->Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            break;
        }
        const Statement& s = *statement;
        // The TextView fields look into the statement's current row, and SQLite drops that text at
        // the next step. The facts are therefore good for this turn only.
        PassFacts pass{s.Int(0),
                       s.Int(1),
                       s.Int(2),
                       s.TextView(3),
                       StoredVerdict(s.TextView(4).value_or("")),
                       s.TextView(5),
                       s.IsNull(6) ? std::nullopt : std::optional(s.Int(6))};
        tally.Add(pass);
    }

    std::map<std::int64_t, StepName> names;
    Result<Statement> step = m_db->Prepare("SELECT section, description FROM step WHERE id = ?1");
    if (!step) {
        return step.error();
    }
    for (std::int64_t id : tally.FailedSteps()) {
        step->Reset();
        step->Bind(1, id);
        Result<bool> row = step->Next();
        if (!row) {
            return row.error();
        }
        // A step that is no longer in the table is left out of names, and the statistics are
        // finished without it.
        if (*row) {
            names[id] = {step->Text(0), step->Text(1)};
        }
    }
    return tally.Finish(names);
}

// Gives up to limit whole passes, commands included, in the order in which they were stored and
// not by start time. Reading does not mark them: until MarkForwarded is called for a pass, the
// next call returns it again.
Result<std::vector<PassRecord>> ResultStore::Unforwarded(int limit) {
    std::vector<PassRecord> records;
    if (limit <= 0) {
        return records;  // SQLite reads a negative LIMIT as none
    }
    Result<std::string> unforwarded = UnforwardedTerm(*m_db);
    if (!unforwarded) {
        return unforwarded.error();
    }
    Result<PassReader> reader = PassReader::Prepare(*m_db, true);
    if (!reader) {
        return reader.error();
    }
    // The unforwarded term has no parameter of its own, so ?1 is the limit.
    Result<Statement> passes =
        m_db->Prepare(kPassColumns + *unforwarded + " ORDER BY p.seq LIMIT ?1");
    if (!passes) {
        return passes.error();
    }
    passes->Bind(1, limit);
    if (std::optional<StoreError> error = reader->ReadAll(*passes, [&records](const PassRecord& r) {
            records.push_back(r);
            return true;
        })) {
        return *error;
    }
    return records;
}

// Sets the mark only where there is none, so a second call for the same id keeps the first time
// and still succeeds. An id that is not in the file changes nothing and is not reported either.
std::optional<StoreError> ResultStore::MarkForwarded(const std::string& id) {
    return m_db->InWriteTransaction([this, &id]() -> std::optional<StoreError> {
        Result<Statement> mark = m_db->Prepare(
            "UPDATE pass SET forwarded_at = ?1 WHERE id = ?2 AND forwarded_at IS NULL");
        if (!mark) {
            return mark.error();
        }
        mark->Bind(1, NowMs());
        mark->Bind(2, id);
        return mark->Run();
    });
}

// Count and oldest start come from a single query, so both describe the same state of the file
// even while another process writes.
Result<ResultStore::Backlog> ResultStore::ForwardBacklog() {
    Result<std::string> unforwarded = UnforwardedTerm(*m_db);
    if (!unforwarded) {
        return unforwarded.error();
    }
    Result<Statement> count =
        m_db->Prepare("SELECT count(*), min(p.started_at) FROM pass p" + *unforwarded);
    if (!count) {
        return count.error();
    }
    // An aggregate without GROUP BY yields one row even if no pass matches, so only an error needs
    // a test here.
    Result<bool> row = count->Next();
    if (!row) {
        return row.error();
    }
    Backlog backlog;
    backlog.passes = count->Int(0);
    // With nothing left to forward the count is 0 and min is NULL, and oldestStartedAtMs stays as
    // Backlog sets it up.
    if (!count->IsNull(1)) {
        backlog.oldestStartedAtMs = count->Int(1);
    }
    return backlog;
}

}  // namespace results
