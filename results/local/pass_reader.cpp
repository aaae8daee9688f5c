/*
 * Builds PassRecords from the database: SelectPasses makes the statement that picks the passes,
 * and a PassReader steps through it and fills in each record from two further statements, one for
 * card attributes and one for commands. Those two are prepared once and run again for each pass.
 * Nothing is collected, so memory holds one pass at a time unless the visitor keeps them.
 */
#include "results/local/pass_reader.h"

#include <string>
#include <utility>
#include <variant>

#include "results/common/filter_sql.h"
#include "results/common/pass_rows.h"
#include "results/local/schema.h"

namespace results {

Result<PassReader> PassReader::Prepare(Database& db, bool withCommands) {
    Result<Statement> attributes =
        db.Prepare("SELECT name, value FROM card_attribute WHERE pass = ?1");
    if (!attributes) {
        return attributes.error();
    }
    Result<int> version = SchemaVersion(db);
    if (!version) {
        return version.error();
    }
    // The file's schema version decides which columns are asked for, so a file from before
    // kJudgedCommandsVersion can still be read. It is prepared even when commands are not wanted.
    Result<Statement> commands =
        db.Prepare("SELECT " + CommandColumns(*version >= kJudgedCommandsVersion) +
                   " FROM command c JOIN step s ON s.id = c.step WHERE c.pass = ?1 "
                   "ORDER BY c.position");
    if (!commands) {
        return commands.error();
    }
    return PassReader(std::move(*attributes), std::move(*commands), withCommands);
}

PassReader::PassReader(Statement attributes, Statement commands, bool withCommands)
    : m_attributes(std::move(attributes)),
      m_commands(std::move(commands)),
      m_withCommands(withCommands) {}

// The first column of passes must be the pass's seq, as ReadRest looks up the rest by it. The end
// of the rows and a stop by visit both return nullopt; a caller that must tell them apart has to
// note it in visit.
std::optional<StoreError> PassReader::ReadAll(Statement& passes,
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
        if (std::optional<StoreError> error = ReadRest(passes.Int(0), record)) {
            return error;
        }
        if (!visit(record)) {
            return std::nullopt;
        }
    }
}

std::optional<StoreError> PassReader::ReadRest(std::int64_t seq, PassRecord& record) {
    // SQLite refuses new values for a statement that is still part-way through its rows, so the
    // reset comes before the bind.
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
        record.commands.push_back(CommandFromRow(m_commands));
    }
}

Result<Statement> SelectPasses(Database& db, const std::string& select, const PassFilter& filter,
                               const char* order, std::string_view condition) {
    Result<FilterSql> where = FilterToSql(filter);
    if (!where) {
        return where.error();
    }
    Result<Statement> statement = db.Prepare(select + WhereAnd(where->where, condition) + order);
    if (statement) {
        // SQL parameters count from 1. Only the filter's values are bound, so the condition must
        // not bring parameters of its own.
        int index = 1;
        for (const auto& value : where->values) {
            std::visit([&](const auto& v) { statement->Bind(index, v); }, value);
            ++index;
        }
    }
    return statement;
}

}  // namespace results
