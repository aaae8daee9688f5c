// Writing passes into the station's results database.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "results/local/measure_tally.h"
#include "results/local/pass_tally.h"

#include "results/local/result_store.h"
#include "results/local/sqlite_db.h"

namespace results {
namespace {

using Kind = StoreError::Kind;

// A row of a table of texts that are kept once (plan, step): the id of the row that holds
// them, added when there is none.
class TextTable {
public:
    // Takes over both statements but keeps only a reference to the database, which must outlive
    // the table. The find statement has to select the id as its first column.
    TextTable(Database& db, Statement find, Statement add)
        : m_db(db), m_find(std::move(find)), m_add(std::move(add)) {}

    // The same bind fills both statements, so they must number their parameters alike: ?1 has to
    // mean the same text in find and in add. The first call for a text adds a row; a later one
    // finds it and returns the same id.
    template <typename Bind>
    Result<std::int64_t> IdOf(const Bind& bind) {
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
        // SQLite keeps this id per connection and a later insert replaces it, so it is read
        // directly after the add has run.
        return m_db.LastInsertId();
    }

private:
    Database& m_db;
    Statement m_find;
    Statement m_add;
};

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

// Writes the plan and the steps first, because the pass and command rows refer to their ids, and
// then the pass row, whose seq ties the rest to it. It has to run inside a write transaction: an
// error can return after some rows are in, and nothing here takes them back.
std::optional<StoreError> InsertPass(Database& db, PassTally& tally, const PassRecord& record) {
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
    // Runs parallel to record.commands: entry i is the step of command i. The command loop further
    // down depends on that.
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
        // Only the first failure in list order is kept. With outcomes pass, fail, fail the second
        // command is the one that the pass row names. The pointer refers into record, which stays
        // unchanged meanwhile.
        if (failed == nullptr && command.outcome == Outcome::kFail) {
            failed = &command;
            failedStep = *step;
        }
    }

    // A repeated id is passed over by the conflict clause instead of failing, so the same pass can
    // be handed in again.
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
    // A parameter that is not bound is NULL to SQLite. A pass without a loop, without this card
    // attribute or without a failed command therefore stores NULL in those columns.
    if (record.loop) {
        pass->Bind(8, record.loop->index);
        pass->Bind(9, record.loop->total);
    }
    auto imei = record.card.find(kImeiAttribute);
    if (imei != record.card.end()) {
        pass->Bind(10, imei->second);
    }
    pass->Bind(11, std::string_view(VerdictName(record.verdict)));
    pass->BindOptional(12, record.reason);
    if (failed != nullptr) {
        pass->Bind(13, *failedStep);
        pass->Bind(14, failed->position);
    }
    if (std::optional<StoreError> error = pass->Run()) {
        return error;
    }
    // Asked directly after the insert, before another statement can change the count. Leaving here
    // also skips the sums, commands and attributes, so a repeat is not counted twice.
    if (db.Changes() == 0) {
        return std::nullopt;  // stored before: kept as it was
    }
    // Taken before any further insert, which would replace the connection's last id.
    std::int64_t seq = db.LastInsertId();
    // The sums count the whole pass: its rows go in within this transaction too.
    if (std::optional<StoreError> error = tally.Add(seq)) {
        return error;
    }

    Result<Statement> command = db.Prepare(
        "INSERT INTO command (pass, position, step, reply, outcome, attempts, elapsed_ms, "
        "measure_name, measure_value, measure_low, measure_high, measure_unit, measure_outcome, "
        "measure_reason, check_kind, check_value, check_outcome, check_reason) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
        "?18)");
    if (!command) {
        return command.error();
    }
    for (std::size_t i = 0; i < record.commands.size(); ++i) {
        const CommandResult& row = record.commands[i];
        // Parameters 8 to 14 are bound only for a measured command and 15 to 18 only for a checked
        // one. Each row must therefore start without the values of the row before.
        command->Reset();
        command->Bind(1, seq);
        command->Bind(2, row.position);
        command->Bind(3, stepIds[i]);
        command->BindBlob(4, row.reply);
        // The outcome is stored as its number, which makes the enum's values part of the file
        // format. Renumbering them would change the meaning of rows already stored.
        command->Bind(5, static_cast<std::int64_t>(row.outcome));
        command->Bind(6, row.attempts);
        command->Bind(7, row.elapsedMs);
        if (const std::optional<MeasurementResult>& m = row.measurement) {
            command->Bind(8, m->name);
            command->BindReal(9, m->value);
            command->BindReal(10, m->low);
            command->BindReal(11, m->high);
            command->BindOptional(12, m->unit);
            command->Bind(13, static_cast<std::int64_t>(m->outcome));
            command->BindOptional(14, m->reason);
        }
        if (const std::optional<CheckResult>& k = row.check) {
            command->Bind(15, k->kind);
            command->BindOptional(16, k->value);
            command->Bind(17, static_cast<std::int64_t>(k->outcome));
            command->BindOptional(18, k->reason);
        }
        if (std::optional<StoreError> error = command->Run()) {
            return error;
        }
    }

    // Called once the command rows are in, as Add is given the pass's seq and not the values. A
    // pass without a measurement skips it.
    if (std::any_of(record.commands.begin(), record.commands.end(),
                    [](const CommandResult& c) { return c.measurement.has_value(); })) {
        if (std::optional<StoreError> error = MeasureTallyRows(db).Add(seq)) {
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

}  // namespace

std::optional<StoreError> ResultStore::Insert(const PassRecord& record) {
    // Declared here so that what FollowPath puts into it lasts until InsertLocked has returned.
    std::optional<DatabaseLock> lock;
    if (std::optional<StoreError> error = FollowPath(lock)) {
        return error;
    }
    return InsertLocked(record);
}

// Takes no lock itself: the caller must have been through FollowPath first, as Insert has.
std::optional<StoreError> ResultStore::InsertLocked(const PassRecord& record) {
    // The id is how a repeat is recognised. With an empty one allowed, the second such pass would
    // be taken for the first and dropped without an error.
    if (record.id.empty()) {
        return StoreError{Kind::kBadInput, m_path + ": a pass without an id cannot be stored"};
    }
    return m_db->InWriteTransaction([this, &record] {
        PassTally tally(*m_db);
        return InsertPass(*m_db, tally, record);
    });
}

std::optional<StoreError> ResultStore::InsertBatch(const std::vector<PassRecord>& records) {
    std::optional<DatabaseLock> lock;
    if (std::optional<StoreError> error = FollowPath(lock)) {
        return error;
    }
    return InsertBatchLocked(records);
}

std::optional<StoreError> ResultStore::InsertBatchLocked(const std::vector<PassRecord>& records) {
    // The ids are checked before the transaction begins, so one empty id among 50 records refuses
    // the batch with nothing written.
    for (const PassRecord& record : records) {
        if (record.id.empty()) {
            return StoreError{Kind::kBadInput, m_path + ": a pass without an id cannot be stored"};
        }
    }
    // One transaction and one PassTally serve the whole batch. The first error ends the loop and
    // goes to InWriteTransaction, and the records after it are not tried. An id that occurs twice
    // in the batch keeps its first record.
    return m_db->InWriteTransaction([this, &records]() -> std::optional<StoreError> {
        PassTally tally(*m_db);
        for (const PassRecord& record : records) {
            if (std::optional<StoreError> error = InsertPass(*m_db, tally, record)) {
                return error;
            }
        }
        return std::nullopt;
    });
}

// The answer is whether a row exists; the selected 1 is not read. False means that the id is not
// stored, while a failed look-up comes back as an error.
Result<bool> ResultStore::Contains(const std::string& id) {
    std::optional<DatabaseLock> lock;
    if (std::optional<StoreError> error = FollowPath(lock)) {
        return *error;
    }
    Result<Statement> statement = m_db->Prepare("SELECT 1 FROM pass WHERE id = ?1");
    if (!statement) {
        return statement.error();
    }
    statement->Bind(1, id);
    return statement->Next();
}

}  // namespace results
