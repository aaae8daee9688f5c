#pragma once

#include <functional>
#include <optional>
#include <string>

#include "results/common/pass_query.h"
#include "results/common/pass_record.h"
#include "results/common/pass_rows.h"
#include "results/common/store_error.h"
#include "results/local/sqlite_db.h"

namespace results {

// The file's tables, as the readers shared with the server name them.
inline constexpr StoreTables kFileTables{"", false};

// Reads whole passes off a statement of PassColumns, one at a time: each with its card
// attributes and, when asked, its commands.
class PassReader {
public:
    static Result<PassReader> Prepare(Database& db, bool withCommands);

    // Stops early when visit returns false.
    std::optional<StoreError> ReadAll(Statement& passes,
                                      const std::function<bool(const PassRecord&)>& visit);

private:
    PassReader(Statement attributes, Statement commands, bool withCommands);

    std::optional<StoreError> ReadRest(std::int64_t seq, PassRecord& record);

    Statement m_attributes;
    Statement m_commands;
    bool m_withCommands;
};

// A statement of `select` over the passes the filter picks and the condition keeps, in `order`,
// its values bound.
Result<Statement> SelectPasses(Database& db, const std::string& select, const PassFilter& filter,
                               const char* order, std::string_view condition = "");

}  // namespace results
