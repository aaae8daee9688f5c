#pragma once

#include <functional>
#include <map>
#include <string>

#include "results/common/store_error.h"
#include "results/local/sqlite_db.h"

namespace results {

// Statements prepared once for a transaction and reset for each use.
class StatementCache {
public:
    explicit StatementCache(Database& db) : m_db(&db) {}

    // The statement of this text, reset, with no parameters bound.
    Result<Statement*> Prepared(const std::string& sql);

private:
    Database* m_db;
    std::map<std::string, Statement, std::less<>> m_statements;
};

}  // namespace results
