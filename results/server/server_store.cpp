/*
 * Stores passes through the station interface and reads them back from the brenkor tables, both
 * over the one connection a store owns. A store comes from one of two connect functions, which
 * check different things because a reader needs the tables and a station only the interface. For a
 * read, the filter's texts are first put in the form the server holds, the rows are fetched in
 * batches inside a read-only transaction, and the station's texts are turned back into its own
 * bytes before the caller sees them. Full records are assembled in memory batch by batch;
 * listings, facts and measurements come from one narrow query each.
 */
#include "results/server/server_store.h"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "results/common/filter_sql.h"
#include "results/common/pass_rows.h"
#include "results/common/pass_stats.h"
#include "results/common/record_json.h"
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

// A bigint[] parameter.
std::string IntArray(const std::vector<std::int64_t>& values) {
    // Seqs 42 and 40 become "{42,40}". An empty list becomes "{}", a valid array that = ANY
    // matches with no row, so callers need no special case for it.
    std::string array = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        array += (i == 0 ? "" : ",") + std::to_string(values[i]);
    }
    return array + "}";
}

// The order is kept because it carries the meaning: the first value is bound to $1, the second to
// $2, as in the numbered SQL made from the same filter. Each alternative of the variant goes to
// the SqlParam constructor for its own type.
std::vector<SqlParam> ParamsOf(const FilterSql& filter) {
    std::vector<SqlParam> params;
    for (const auto& value : filter.values) {
        std::visit([&params](const auto& v) { params.emplace_back(v); }, value);
    }
    return params;
}

// The server holds every text as RecordText wrote it into the JSON a station sends: its
// text columns take no NUL and no bytes that are not UTF-8. Read back, a value is the bytes
// the station stored.
void StationTexts(std::string& text) {
    text = RecordBytesOrText(text);
}

// An absent text stays absent, so a NULL column does not turn into an empty string.
void StationTexts(std::optional<std::string>& text) {
    if (text) {
        StationTexts(*text);
    }
}

// Must run once the attributes and commands are in the record, as it converts only what it finds
// there. The id and the plan's sha256 are left as read, and so is the reply, which the schema
// keeps as bytea rather than text. A new text field that a station sends through RecordText needs
// its line here.
void StationTexts(PassRecord& record) {
    StationTexts(record.station);
    StationTexts(record.plan.path);
    StationTexts(record.plan.title);
    // A map's keys cannot be changed in place, so the card is built anew. Should two stored names
    // turn into the same bytes, the later one in the map's order wins.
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
        if (command.measurement) {
            StationTexts(command.measurement->name);
            StationTexts(command.measurement->unit);
            StationTexts(command.measurement->reason);
        }
        if (command.check) {
            StationTexts(command.check->kind);
            StationTexts(command.check->value);
            StationTexts(command.check->reason);
        }
    }
}

// A filter's texts as the server holds them.
Result<FilterSql> ServerFilterSql(PassFilter filter) {
    // The comparison happens on the server, so the wanted text must be in the stored form;
    // unconverted, a card with a NUL or a byte outside UTF-8 would not match its own row. The
    // filter is taken by value so that the caller's stays unchanged.
    if (filter.card) {
        filter.card = RecordText(*filter.card);
    }
    if (filter.station) {
        filter.station = RecordText(*filter.station);
    }
    // The prefix has to be the 64 characters of substr(card, 1, 64) and substr(station, 1, 64) in
    // the indexes, since PostgreSQL uses an expression index only for the same expression.
    return FilterToSql(filter, {.numbered = true}, kServerTables.schema, kServerKeyPrefix);
}

// ---- Reading -------------------------------------------------------------------------------

// A fetched batch of passes made whole: their attributes and, when asked, their commands.
std::optional<StoreError> CompleteBatch(ServerConnection& server, std::vector<PassRecord>& records,
                                        const std::vector<std::int64_t>& seqs, bool withCommands) {
    // From a pass's seq to its place in records: seqs {42, 40} give 42 -> 0 and 40 -> 1, so rows
    // may come back in whatever order the server likes. The lookups below use operator[], which
    // would quietly add place 0 for an unknown seq; both queries ask for this batch's seqs only,
    // so none turns up.
    std::unordered_map<std::int64_t, std::size_t> indexOf;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        indexOf[seqs[i]] = i;
    }
    // The whole batch goes as one array parameter, so up to 500 passes cost one query for
    // attributes and one for commands, not two for each pass.
    const std::vector<SqlParam> batch = {IntArray(seqs)};
    Result<ServerRows> attributes = server.Run(
        "SELECT pass, name, value FROM brenkor.card_attribute WHERE pass = ANY($1::bigint[])",
        batch, "reading card attributes");
    if (!attributes) {
        return attributes.error();
    }
    for (int row = 0; row < attributes->Count(); ++row) {
        // Name and value are still in the server's form here; StationTexts converts them when the
        // batch is complete.
        records[indexOf[attributes->Int(row, 0)]].card[std::string(attributes->Text(row, 1))] =
            attributes->Text(row, 2);
    }
    if (!withCommands) {
        return std::nullopt;
    }
    Result<ServerRows> commands =
        server.Run("SELECT c.pass, " + CommandColumns() +
                       " FROM brenkor.command c JOIN brenkor.step s ON s.id = c.step "
                       "WHERE c.pass = ANY($1::bigint[]) "
                       "ORDER BY c.pass, c.position",
                   batch, "reading commands");
    if (!commands) {
        return commands.error();
    }
    for (int row = 0; row < commands->Count(); ++row) {
        ServerRow command(*commands, row);
        // Rows arrive by position within each pass, so appending keeps the order in which the
        // commands ran. Column 0 is the pass, added in front of CommandColumns, hence the record's
        // own columns start at 1.
        records[indexOf[command.Int(0)]].commands.push_back(CommandFromRow(command, 1));
    }
    return std::nullopt;
}

// Whole passes off a query that starts with PassColumns, a batch at a time, inside a read
// transaction.
std::optional<StoreError> ReadPasses(ServerConnection& server, const std::string& sql,
                                     const std::vector<SqlParam>& params, bool withCommands,
                                     const std::function<bool(const PassRecord&)>& visit) {
    // The query's first column must be the pass's seq, which ties attributes and commands to their
    // record. The follow-up queries run on the same connection between two fetches, and so within
    // the caller's transaction and its snapshot.
    return server.ForEachBatch(
        sql, params, kPassBatch, "reading passes",
        [&server, withCommands, &visit](const ServerRows& rows) -> Result<bool> {
            std::vector<PassRecord> records;
            std::vector<std::int64_t> seqs;
            for (int row = 0; row < rows.Count(); ++row) {
                records.push_back(PassFromRow(ServerRow(rows, row)));
                seqs.push_back(rows.Int(row, 0));
            }
            // Comes before StationTexts, or the attributes and commands would reach visit
            // unconverted. It also means that visit sees no pass of a batch whose details could
            // not be read.
            if (std::optional<StoreError> error =
                    CompleteBatch(server, records, seqs, withCommands)) {
                return *error;
            }
            for (PassRecord& record : records) {
                StationTexts(record);
                // The remaining passes of this batch are dropped, and the false is handed on to
                // ForEachBatch as the wish to stop.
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
// Defaulted here, where pg_connection.h has made ServerConnection a complete type, which a
// unique_ptr needs to delete it. A store that was moved from holds no connection and must be
// assigned again before it reads or stores.
ServerStore::ServerStore(ServerStore&&) noexcept = default;
ServerStore& ServerStore::operator=(ServerStore&&) noexcept = default;
ServerStore::~ServerStore() = default;

// For readers. The check refuses a schema that is missing or older than kServerSchemaVersion and
// accepts a newer one; on refusal the connection closes as the unique_ptr goes out of scope.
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

// For stations, whose role may call the interface but has no right on any table, schema_version
// included, so the check of Connect would fail for them. For the same reason a store opened with
// such a login can Insert but not List or Get.
Result<ServerStore> ServerStore::ConnectStation(const std::string& conninfo) {
    Result<std::unique_ptr<ServerConnection>> connection = ServerConnection::Open(conninfo);
    if (!connection) {
        return connection.error();
    }
    if (std::optional<StoreError> error = CheckStationInterface(**connection)) {
        return *error;
    }
    return ServerStore(std::move(*connection));
}

// Neither check of the connect functions is made, as a missing or older schema is just what this
// is called to change. The connection lasts for this call only.
std::optional<StoreError> ServerStore::InitSchema(const std::string& conninfo,
                                                  const SchemaPlan& plan) {
    Result<std::unique_ptr<ServerConnection>> connection = ServerConnection::Open(conninfo);
    if (!connection) {
        return connection.error();
    }
    return MigrateServerSchema(**connection, plan);
}

std::string ServerStore::RolesSql() {
    return ServerRolesSql();
}

// The function name holds the interface version: store_pass_v1 belongs to kStationInterface 1,
// which ConnectStation looked for, so the two must change together. An empty id is refused before
// anything is sent, because the column's NOT NULL would let an empty text through.
std::optional<StoreError> ServerStore::Insert(const PassRecord& record) {
    if (record.id.empty()) {
        return StoreError{Kind::kBadInput,
                          m_connection->Server() + ": a pass without an id cannot be stored"};
    }
    if (std::optional<StoreError> error = m_connection->Reconnect()) {
        return error;
    }
    // One statement: the function stores the whole pass or nothing.
    Result<ServerRows> stored = m_connection->Run("SELECT brenkor.store_pass_v1($1::json)",
                                                  {PassToFallbackLine(record)}, "storing the pass");
    return stored ? std::nullopt : std::optional(stored.error());
}

std::int64_t ServerStore::RoundTrips() const {
    return m_connection->RoundTrips();
}

bool ServerStore::InTheClear() const {
    return m_connection->InTheClear();
}

// Collects every match in memory, which suits the narrow summary rows; ForEach is the way to go
// through whole passes. The filter is turned into SQL first, so one that cannot be used fails
// without a transaction being opened.
Result<std::vector<PassSummary>> ServerStore::List(const PassFilter& filter) {
    Result<FilterSql> where = ServerFilterSql(filter);
    if (!where) {
        return where.error();
    }
    std::vector<PassSummary> summaries;
    std::optional<StoreError> error =
        m_connection->InTransaction(kReadTransaction, [&]() -> Result<End> {
            std::optional<StoreError> read = m_connection->ForEachBatch(
                SummaryColumns(kServerTables) + where->where + kNewestFirst, ParamsOf(*where),
                kNarrowBatch, "listing passes",
                [&summaries](const ServerRows& rows) -> Result<bool> {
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

// An unknown id is no error: the result then holds an empty optional, and a StoreError means the
// read itself failed.
Result<std::optional<PassRecord>> ServerStore::Get(const std::string& id) {
    std::optional<PassRecord> found;
    std::optional<StoreError> error =
        m_connection->InTransaction(kReadTransaction, [&]() -> Result<End> {
            std::optional<StoreError> read =
                ReadPasses(*m_connection, PassColumns(kServerTables) + " WHERE p.id = $1", {id},
                           true, [&found](const PassRecord& record) {
                               // Copied, because the record belongs to the batch and is gone after
                               // the visit. Ids are unique, so there is no second pass to wait
                               // for.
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

// Passes arrive newest first, and visit runs while the transaction is open, so a slow visit keeps
// the server's snapshot open for as long.
std::optional<StoreError> ServerStore::ForEach(
    const PassFilter& filter, bool withCommands,
    const std::function<bool(const PassRecord&)>& visit) {
    Result<FilterSql> where = ServerFilterSql(filter);
    if (!where) {
        return where.error();
    }
    return m_connection->InTransaction(kReadTransaction, [&]() -> Result<End> {
        std::optional<StoreError> read =
            ReadPasses(*m_connection, PassColumns(kServerTables) + where->where + kNewestFirst,
                       ParamsOf(*where), withCommands, visit);
        if (read) {
            return *read;
        }
        return End::kCommit;
    });
}

// Adds only the transaction; ReadFacts opens none itself, so that it can also be one of several
// reads sharing a snapshot.
std::optional<StoreError> ServerStore::ForEachFact(
    const PassFilter& filter, const std::function<bool(const PassFacts&)>& visit) {
    return m_connection->InTransaction(kReadTransaction, [&]() -> Result<End> {
        if (std::optional<StoreError> read = ReadFacts(filter, visit)) {
            return *read;
        }
        return End::kCommit;
    });
}

std::optional<StoreError> ServerStore::ForEachMeasure(
    const PassFilter& filter, const std::function<bool(const MeasureFact&)>& visit) {
    return m_connection->InTransaction(kReadTransaction, [&]() -> Result<End> {
        // No extra condition and no values for it: every measurement of the filtered passes.
        if (std::optional<StoreError> read = ReadMeasures(filter, "", {}, kInOrderTaken, visit)) {
            return *read;
        }
        return End::kCommit;
    });
}

std::optional<StoreError> ServerStore::ReadMeasures(
    const PassFilter& filter, const std::string& condition,
    const std::vector<SqlParam>& conditionValues, const char* order,
    const std::function<bool(const MeasureFact&)>& visit) {
    Result<FilterSql> where = ServerFilterSql(filter);
    if (!where) {
        return where.error();
    }
    std::vector<SqlParam> values = ParamsOf(*where);
    // The condition's values follow the filter's, so its placeholders must count on from them:
    // after a filter with two values, the first one here is $3. The condition is appended directly
    // to kMeasuredOnly, so it must bring its own joining " AND ".
    values.insert(values.end(), conditionValues.begin(), conditionValues.end());
    return m_connection->ForEachBatch(
        MeasureColumns(kServerTables) +
            WhereAnd(where->where, std::string(kMeasuredOnly) + condition) + order,
        values, kNarrowBatch, "reading measurements",
        [&visit](const ServerRows& rows) -> Result<bool> {
            for (int row = 0; row < rows.Count(); ++row) {
                MeasureFact fact = MeasureFromRow(ServerRow(rows, row));
                // As the station stored them; they live while visit runs.
                std::string station = RecordBytesOrText(fact.station);
                std::string name = RecordBytesOrText(fact.name);
                std::string card;
                std::string unit;
                fact.station = station;
                fact.name = name;
                // The strings are declared outside the ifs because the fact only refers to them;
                // inside, they would be gone before visit ran. A visit that keeps a text must copy
                // it. An absent card or unit stays absent.
                if (fact.card) {
                    card = RecordBytesOrText(*fact.card);
                    fact.card = card;
                }
                if (fact.unit) {
                    unit = RecordBytesOrText(*fact.unit);
                    fact.unit = unit;
                }
                if (!visit(fact)) {
                    return false;
                }
            }
            return true;
        });
}

std::optional<StoreError> ServerStore::ReadFacts(
    const PassFilter& filter, const std::function<bool(const PassFacts&)>& visit) {
    Result<FilterSql> where = ServerFilterSql(filter);
    if (!where) {
        return where.error();
    }
    // No order is asked for, so the server need not sort and visit must not rely on one.
    return m_connection->ForEachBatch(
        FactColumns(kServerTables) + where->where, ParamsOf(*where), kNarrowBatch, "reading passes",
        [&visit](const ServerRows& rows) -> Result<bool> {
            for (int row = 0; row < rows.Count(); ++row) {
                PassFacts facts = FactsFromRow(ServerRow(rows, row));
                // As the station stored them; they live while visit runs.
                std::string station = RecordBytesOrText(facts.station);
                std::string card;
                std::string reason;
                facts.station = station;
                if (facts.card) {
                    card = RecordBytesOrText(*facts.card);
                    facts.card = card;
                }
                if (facts.reason) {
                    reason = RecordBytesOrText(*facts.reason);
                    facts.reason = reason;
                }
                if (!visit(facts)) {
                    return false;
                }
            }
            return true;
        });
}

// Works in two passes: the facts are counted with failing steps known by id alone, then the names
// of just those steps are fetched in one query. Without a failure the array is "{}", the query
// returns no rows and Finish gets an empty map.
Result<PassStats> ServerStore::StatsOfPasses(const PassFilter& filter) {
    StatsTally tally;
    if (std::optional<StoreError> error = ForEachFact(filter, [&tally](const PassFacts& pass) {
            tally.Add(pass);
            return true;
        })) {
        return *error;
    }
    std::map<std::int64_t, StepName> names;
    Result<ServerRows> steps = m_connection->Run(
        "SELECT id, section, description FROM brenkor.step WHERE id = ANY($1::bigint[])",
        {IntArray(tally.FailedSteps())}, "reading the failing steps");
    if (!steps) {
        return steps.error();
    }
    for (int row = 0; row < steps->Count(); ++row) {
        names[steps->Int(row, 0)] = {RecordBytesOrText(steps->Text(row, 1)),
                                     RecordBytesOrText(steps->Text(row, 2))};
    }
    return tally.Finish(names);
}

Result<std::vector<ServerMonth>> ServerStore::Months() {
    std::vector<ServerMonth> months;
    std::optional<StoreError> error =
        m_connection->InTransaction(kReadTransaction, [&]() -> Result<End> {
            Result<std::vector<ServerMonth>> read = ServerMonths(*m_connection);
            if (!read) {
                return read.error();
            }
            // Carried out through the captured variable, since the lambda can return only how the
            // transaction ends or an error.
            months = std::move(*read);
            return End::kCommit;
        });
    if (error) {
        return *error;
    }
    return months;
}

Result<std::vector<StrayPasses>> ServerStore::PassesOutsideMonths() {
    // Qualified because the member function of the same name hides the free one; unqualified, the
    // call would look for this method and not compile.
    Result<std::vector<StrayPasses>> strays = results::PassesOutsideMonths(*m_connection);
    if (strays) {
        for (StrayPasses& station : *strays) {
            StationTexts(station.station);
        }
    }
    return strays;
}

// The month is passed on by non-const reference, so the caller's own object may be changed. No
// transaction is opened here; that is left to the free function.
std::optional<StoreError> ServerStore::DropMonth(ServerMonth& month, const DropPatience& patience) {
    return results::DropMonth(*m_connection, month, patience);
}

}  // namespace results
