#include "results/server/server_store.h"

#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "results/common/filter_sql.h"
#include "results/common/pass_rows.h"
#include "results/common/pass_stats.h"
#include "results/common/record_text.h"
#include "results/server/pg_connection.h"
#include "results/server/server_schema.h"

namespace results {
namespace {

using Kind = StoreError::Kind;
using End = ServerConnection::End;

// One snapshot for every statement of a read, so a pass and its commands agree.
constexpr const char* kReadTransaction = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
// Rows per fetch: whole passes with their commands, and the narrow rows of a listing or of the
// statistics.
constexpr int kPassBatch = 500;
constexpr int kNarrowBatch = 10000;

// "($1, $2), ($3, $4)": rows of `columns` parameters, numbered on from `first`, each row led
// by `lead` when it is not empty.
std::string ValuesRows(std::size_t rows, int columns, int first, const std::string& lead) {
    std::string sql;
    int next = first;
    for (std::size_t row = 0; row < rows; ++row) {
        sql += row == 0 ? "(" : ", (";
        sql += lead.empty() ? "" : lead + ", ";
        for (int column = 0; column < columns; ++column) {
            sql += (column == 0 ? "$" : ", $") + std::to_string(next++);
        }
        sql += ")";
    }
    return sql;
}

// A bigint[] parameter.
std::string IntArray(const std::vector<std::int64_t>& values) {
    std::string array = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        array += (i == 0 ? "" : ",") + std::to_string(values[i]);
    }
    return array + "}";
}

std::vector<SqlParam> ParamsOf(const FilterSql& filter) {
    std::vector<SqlParam> params;
    for (const auto& value : filter.values) {
        std::visit([&params](const auto& v) { params.emplace_back(v); }, value);
    }
    return params;
}

// The server holds every text as RecordText writes it: its text columns take no NUL and no
// bytes that are not UTF-8, and a value comes back as the station stored it.
PassRecord ServerTexts(PassRecord record) {
    record.station = RecordText(record.station);
    record.plan.path = RecordText(record.plan.path);
    record.plan.title = RecordText(record.plan.title);
    std::map<std::string, std::string> card;
    for (const auto& [name, value] : record.card) {
        card[RecordText(name)] = RecordText(value);
    }
    record.card = std::move(card);
    if (record.reason) {
        record.reason = RecordText(*record.reason);
    }
    for (CommandResult& command : record.commands) {
        command.section = RecordText(command.section);
        command.description = RecordText(command.description);
        command.sent = RecordText(command.sent);
        command.expected = RecordText(command.expected);
    }
    return record;
}

void StationTexts(std::string& text) {
    text = RecordBytesOrText(text);
}

void StationTexts(std::optional<std::string>& text) {
    if (text) {
        StationTexts(*text);
    }
}

void StationTexts(PassRecord& record) {
    StationTexts(record.station);
    StationTexts(record.plan.path);
    StationTexts(record.plan.title);
    std::map<std::string, std::string> card;
    for (const auto& [name, value] : record.card) {
        card[RecordBytesOrText(name)] = RecordBytesOrText(value);
    }
    record.card = std::move(card);
    StationTexts(record.reason);
    for (CommandResult& command : record.commands) {
        StationTexts(command.section);
        StationTexts(command.description);
        StationTexts(command.sent);
        StationTexts(command.expected);
    }
}

// A filter's texts as the server holds them.
Result<FilterSql> ServerFilterSql(PassFilter filter) {
    if (filter.card) {
        filter.card = RecordText(*filter.card);
    }
    if (filter.station) {
        filter.station = RecordText(*filter.station);
    }
    return FilterToSql(filter, {.numbered = true});
}

// ---- Writing -------------------------------------------------------------------------------

// INSERT ... ON CONFLICT DO NOTHING and then SELECT: a row another station adds at the same
// time is waited for and found rather than doubled.
Result<std::int64_t> PlanId(ServerConnection& server, const PlanIdentity& plan) {
    const std::vector<SqlParam> key = {plan.path, plan.sha256, plan.title, plan.dispType};
    const char* find =
        "SELECT id FROM plan WHERE path = $1 AND sha256 = $2 AND title = $3 AND disp_type = $4";
    Result<ServerRows> found = server.Run(find, key, "finding the plan");
    if (found && found->Count() == 0) {
        Result<ServerRows> added = server.Run(
            "INSERT INTO plan (path, sha256, title, disp_type) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT DO NOTHING",
            key, "adding the plan");
        if (!added) {
            return added.error();
        }
        found = server.Run(find, key, "finding the plan");
    }
    if (!found) {
        return found.error();
    }
    if (found->Count() == 0) {
        return StoreError{Kind::kOther, server.Server() + ": the plan was added but not found"};
    }
    return found->Int(0, 0);
}

using StepKey = std::tuple<std::string, std::string, std::int64_t, std::string, std::string>;

StepKey KeyOf(const CommandResult& command) {
    return {command.section, command.description, command.commandType, command.sent,
            command.expected};
}

// Fills in the ids of those steps in `ids` that the server has.
std::optional<StoreError> FindSteps(ServerConnection& server, const std::vector<StepKey>& keys,
                                    std::map<StepKey, std::int64_t>& ids) {
    std::vector<SqlParam> params;
    for (const auto& [section, description, type, sent, expected] : keys) {
        params.insert(params.end(), {section, description, type, sent, expected});
    }
    Result<ServerRows> found = server.Run(
        "SELECT id, section, description, command_type, sent, expected FROM step "
        "WHERE (section, description, command_type, sent, expected) IN (" +
            ValuesRows(keys.size(), 5, 1, "") + ")",
        params, "finding the plan's steps");
    if (!found) {
        return found.error();
    }
    for (int row = 0; row < found->Count(); ++row) {
        StepKey key{std::string(found->Text(row, 1)), std::string(found->Text(row, 2)),
                    found->Int(row, 3), std::string(found->Text(row, 4)),
                    std::string(found->Text(row, 5))};
        ids[key] = found->Int(row, 0);
    }
    return std::nullopt;
}

std::vector<StepKey> Unknown(const std::map<StepKey, std::int64_t>& ids) {
    std::vector<StepKey> unknown;
    for (const auto& [key, id] : ids) {
        if (id == 0) {
            unknown.push_back(key);
        }
    }
    return unknown;
}

// The step id of every command, in order; steps the server lacks are added.
Result<std::vector<std::int64_t>> StepIds(ServerConnection& server,
                                          const std::vector<CommandResult>& commands) {
    std::map<StepKey, std::int64_t> ids;
    for (const CommandResult& command : commands) {
        ids.emplace(KeyOf(command), 0);
    }
    std::vector<StepKey> unknown = Unknown(ids);
    if (!unknown.empty()) {
        if (std::optional<StoreError> error = FindSteps(server, unknown, ids)) {
            return *error;
        }
        unknown = Unknown(ids);
    }
    if (!unknown.empty()) {
        std::vector<SqlParam> params;
        for (const auto& [section, description, type, sent, expected] : unknown) {
            params.insert(params.end(), {section, description, type, sent, expected});
        }
        Result<ServerRows> added = server.Run(
            "INSERT INTO step (section, description, command_type, sent, expected) VALUES " +
                ValuesRows(unknown.size(), 5, 1, "") + " ON CONFLICT DO NOTHING",
            params, "adding the plan's steps");
        if (!added) {
            return added.error();
        }
        if (std::optional<StoreError> error = FindSteps(server, unknown, ids)) {
            return *error;
        }
        if (!Unknown(ids).empty()) {
            return StoreError{Kind::kOther,
                              server.Server() + ": the plan's steps were added but not found"};
        }
    }
    std::vector<std::int64_t> stepIds;
    for (const CommandResult& command : commands) {
        stepIds.push_back(ids[KeyOf(command)]);
    }
    return stepIds;
}

// The pass's rows refer to the pass row just added through its sequence, which needs no right
// to read the pass table.
constexpr const char* kThisPass = "currval('pass_seq_seq')";

Result<End> InsertPass(ServerConnection& server, const PassRecord& record) {
    Result<std::int64_t> plan = PlanId(server, record.plan);
    if (!plan) {
        return plan.error();
    }
    Result<std::vector<std::int64_t>> steps = StepIds(server, record.commands);
    if (!steps) {
        return steps.error();
    }
    std::optional<std::int64_t> failedStep;
    std::optional<std::int64_t> failedPosition;
    for (std::size_t i = 0; i < record.commands.size(); ++i) {
        if (record.commands[i].outcome == Outcome::kFail) {
            failedStep = (*steps)[i];
            failedPosition = record.commands[i].position;
            break;
        }
    }
    auto imei = record.card.find(kImeiAttribute);
    std::optional<std::int64_t> loopIndex;
    std::optional<std::int64_t> loopTotal;
    if (record.loop) {
        loopIndex = record.loop->index;
        loopTotal = record.loop->total;
    }
    Result<ServerRows> pass = server.Run(
        "INSERT INTO pass (id, station, socket, started_at, ended_at, duration_ms, plan, "
        "loop_index, loop_total, card, verdict, reason, failed_step, failed_position) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) "
        "ON CONFLICT (id) DO NOTHING",
        {record.id, record.station, record.socket, record.startedAtMs, record.endedAtMs,
         record.durationMs, *plan, loopIndex, loopTotal,
         imei != record.card.end() ? std::optional(imei->second) : std::nullopt,
         VerdictName(record.verdict), record.reason, failedStep, failedPosition},
        "adding the pass");
    if (!pass) {
        return pass.error();
    }
    if (pass->Changed() == 0) {
        return End::kRollBack;  // stored before: kept as it was, and nothing else added
    }

    if (!record.commands.empty()) {
        std::vector<SqlParam> params;
        for (std::size_t i = 0; i < record.commands.size(); ++i) {
            const CommandResult& row = record.commands[i];
            params.insert(params.end(),
                          {row.position, (*steps)[i], SqlParam::Bytes(row.reply),
                           static_cast<std::int64_t>(row.outcome), row.attempts, row.elapsedMs});
        }
        Result<ServerRows> commands = server.Run(
            "INSERT INTO command (pass, position, step, reply, outcome, attempts, elapsed_ms) "
            "VALUES " +
                ValuesRows(record.commands.size(), 6, 1, kThisPass),
            params, "adding the pass's commands");
        if (!commands) {
            return commands.error();
        }
    }

    std::vector<SqlParam> attributes;
    for (const auto& [name, value] : record.card) {
        if (name != kImeiAttribute) {  // the pass row's card
            attributes.insert(attributes.end(), {name, value});
        }
    }
    if (!attributes.empty()) {
        Result<ServerRows> added =
            server.Run("INSERT INTO card_attribute (pass, name, value) VALUES " +
                           ValuesRows(attributes.size() / 2, 2, 1, kThisPass),
                       attributes, "adding the card's attributes");
        if (!added) {
            return added.error();
        }
    }
    return End::kCommit;
}

// ---- Reading -------------------------------------------------------------------------------

// A fetched batch of passes made whole: their attributes and, when asked, their commands.
std::optional<StoreError> CompleteBatch(ServerConnection& server, std::vector<PassRecord>& records,
                                        const std::vector<std::int64_t>& seqs, bool withCommands) {
    std::unordered_map<std::int64_t, std::size_t> indexOf;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        indexOf[seqs[i]] = i;
    }
    const std::vector<SqlParam> batch = {IntArray(seqs)};
    Result<ServerRows> attributes =
        server.Run("SELECT pass, name, value FROM card_attribute WHERE pass = ANY($1::bigint[])",
                   batch, "reading card attributes");
    if (!attributes) {
        return attributes.error();
    }
    for (int row = 0; row < attributes->Count(); ++row) {
        records[indexOf[attributes->Int(row, 0)]].card[std::string(attributes->Text(row, 1))] =
            attributes->Text(row, 2);
    }
    if (!withCommands) {
        return std::nullopt;
    }
    Result<ServerRows> commands = server.Run(
        std::string("SELECT c.pass, ") + kCommandColumns +
            " FROM command c JOIN step s ON s.id = c.step WHERE c.pass = ANY($1::bigint[]) "
            "ORDER BY c.pass, c.position",
        batch, "reading commands");
    if (!commands) {
        return commands.error();
    }
    for (int row = 0; row < commands->Count(); ++row) {
        ServerRow command(*commands, row);
        records[indexOf[command.Int(0)]].commands.push_back(CommandFromRow(command, 1));
    }
    return std::nullopt;
}

// Whole passes off a query that starts with kPassColumns, a batch at a time, inside a read
// transaction.
std::optional<StoreError> ReadPasses(ServerConnection& server, const std::string& sql,
                                     const std::vector<SqlParam>& params, bool withCommands,
                                     const std::function<bool(const PassRecord&)>& visit) {
    return server.ForEachBatch(
        sql, params, kPassBatch, "reading passes",
        [&server, withCommands, &visit](const ServerRows& rows) -> Result<bool> {
            std::vector<PassRecord> records;
            std::vector<std::int64_t> seqs;
            for (int row = 0; row < rows.Count(); ++row) {
                records.push_back(PassFromRow(ServerRow(rows, row)));
                seqs.push_back(rows.Int(row, 0));
            }
            if (std::optional<StoreError> error =
                    CompleteBatch(server, records, seqs, withCommands)) {
                return *error;
            }
            for (PassRecord& record : records) {
                StationTexts(record);
                if (!visit(record)) {
                    return false;
                }
            }
            return true;
        });
}

}  // namespace

ServerStore::ServerStore(std::unique_ptr<ServerConnection> connection)
    : m_connection(std::move(connection)) {}
ServerStore::ServerStore(ServerStore&&) noexcept = default;
ServerStore& ServerStore::operator=(ServerStore&&) noexcept = default;
ServerStore::~ServerStore() = default;

Result<ServerStore> ServerStore::Connect(const std::string& conninfo) {
    Result<std::unique_ptr<ServerConnection>> connection = ServerConnection::Open(conninfo);
    if (!connection) {
        return connection.error();
    }
    if (std::optional<StoreError> error = CheckServerSchema(**connection)) {
        return *error;
    }
    return ServerStore(std::move(*connection));
}

std::optional<StoreError> ServerStore::InitSchema(const std::string& conninfo) {
    Result<std::unique_ptr<ServerConnection>> connection = ServerConnection::Open(conninfo);
    if (!connection) {
        return connection.error();
    }
    return MigrateServerSchema(**connection);
}

std::string ServerStore::RolesSql() {
    return ServerRolesSql();
}

std::optional<StoreError> ServerStore::Insert(const PassRecord& record) {
    if (record.id.empty()) {
        return StoreError{Kind::kBadInput,
                          m_connection->Server() + ": a pass without an id cannot be stored"};
    }
    return m_connection->InTransaction("BEGIN", [this, stored = ServerTexts(record)] {
        return InsertPass(*m_connection, stored);
    });
}

Result<std::vector<PassSummary>> ServerStore::List(const PassFilter& filter) {
    Result<FilterSql> where = ServerFilterSql(filter);
    if (!where) {
        return where.error();
    }
    std::vector<PassSummary> summaries;
    std::optional<StoreError> error =
        m_connection->InTransaction(kReadTransaction, [&]() -> Result<End> {
            std::optional<StoreError> read = m_connection->ForEachBatch(
                kSummaryColumns + where->where + kNewestFirst, ParamsOf(*where), kNarrowBatch,
                "listing passes", [&summaries](const ServerRows& rows) -> Result<bool> {
                    for (int row = 0; row < rows.Count(); ++row) {
                        PassSummary summary = SummaryFromRow(ServerRow(rows, row));
                        StationTexts(summary.station);
                        StationTexts(summary.card);
                        StationTexts(summary.reason);
                        StationTexts(summary.failedCommand);
                        summaries.push_back(std::move(summary));
                    }
                    return true;
                });
            if (read) {
                return *read;
            }
            return End::kCommit;
        });
    if (error) {
        return *error;
    }
    return summaries;
}

Result<std::optional<PassRecord>> ServerStore::Get(const std::string& id) {
    std::optional<PassRecord> found;
    std::optional<StoreError> error =
        m_connection->InTransaction(kReadTransaction, [&]() -> Result<End> {
            std::optional<StoreError> read =
                ReadPasses(*m_connection, std::string(kPassColumns) + " WHERE p.id = $1", {id},
                           true, [&found](const PassRecord& record) {
                               found = record;
                               return false;
                           });
            if (read) {
                return *read;
            }
            return End::kCommit;
        });
    if (error) {
        return *error;
    }
    return found;
}

std::optional<StoreError> ServerStore::ForEach(
    const PassFilter& filter, bool withCommands,
    const std::function<bool(const PassRecord&)>& visit) {
    Result<FilterSql> where = ServerFilterSql(filter);
    if (!where) {
        return where.error();
    }
    return m_connection->InTransaction(kReadTransaction, [&]() -> Result<End> {
        std::optional<StoreError> read =
            ReadPasses(*m_connection, kPassColumns + where->where + kNewestFirst, ParamsOf(*where),
                       withCommands, visit);
        if (read) {
            return *read;
        }
        return End::kCommit;
    });
}

Result<PassStats> ServerStore::Stats(const PassFilter& filter) {
    Result<FilterSql> where = ServerFilterSql(filter);
    if (!where) {
        return where.error();
    }
    StatsTally tally;
    std::map<std::int64_t, StepName> names;
    std::optional<StoreError> error =
        m_connection->InTransaction(kReadTransaction, [&]() -> Result<End> {
            std::optional<StoreError> read = m_connection->ForEachBatch(
                kFactColumns + where->where, ParamsOf(*where), kNarrowBatch, "counting passes",
                [&tally](const ServerRows& rows) -> Result<bool> {
                    for (int row = 0; row < rows.Count(); ++row) {
                        PassFacts facts = FactsFromRow(ServerRow(rows, row));
                        std::string card;
                        std::string reason;
                        if (facts.card) {
                            card = RecordBytesOrText(*facts.card);
                            facts.card = card;
                        }
                        if (facts.reason) {
                            reason = RecordBytesOrText(*facts.reason);
                            facts.reason = reason;
                        }
                        tally.Add(facts);
                    }
                    return true;
                });
            if (read) {
                return *read;
            }
            Result<ServerRows> steps = m_connection->Run(
                "SELECT id, section, description FROM step WHERE id = ANY($1::bigint[])",
                {IntArray(tally.FailedSteps())}, "reading the failing steps");
            if (!steps) {
                return steps.error();
            }
            for (int row = 0; row < steps->Count(); ++row) {
                names[steps->Int(row, 0)] = {RecordBytesOrText(steps->Text(row, 1)),
                                             RecordBytesOrText(steps->Text(row, 2))};
            }
            return End::kCommit;
        });
    if (error) {
        return *error;
    }
    return tally.Finish(names);
}

}  // namespace results
