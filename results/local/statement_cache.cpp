/*
 * Compiles each SQL text once and hands the same statement out again after a reset.
 */
#include "results/local/statement_cache.h"

#include <utility>

namespace results {

Result<Statement*> StatementCache::Prepared(const std::string& sql) {
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        Result<Statement> statement = m_db->Prepare(sql);
        if (!statement) {
            return statement.error();
        }
        found = m_statements.emplace(sql, std::move(*statement)).first;
    } else {
        found->second.Reset();
    }
    // Map nodes do not move, so pointers given out earlier survive later inserts.
    return &found->second;
}

}  // namespace results
