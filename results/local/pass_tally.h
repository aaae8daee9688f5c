#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "results/common/store_error.h"
#include "results/local/sqlite_db.h"
#include "results/local/statement_cache.h"

// The figures of statistics and reports over the whole file, kept in the tally tables of the
// schema as passes are stored and removed, so that those of a year read a few thousand rows
// instead of the passes. The tables hold the sums over the tallied passes: every pass when
// tally_state.through is NULL, else those with seq up to it (a file made before the tables
// has its passes tallied in batches in the background). Each card's first pass (which counts
// it, in its hour and at its socket) and first judged pass are kept right whatever order passes
// arrive in: each change looks at the card's other tallied passes through the card's index.
namespace results {

class PassTally {
public:
    // Within the caller's write transaction, for the whole of it.
    explicit PassTally(Database& db) : m_db(&db), m_statements(db) {}

    // Adds the stored pass of this seq to the sums, when they count it (its seq is not past
    // tally_state.through).
    std::optional<StoreError> Add(std::int64_t seq);
    // Takes the pass of this seq out of the sums, when they count it, before it is removed;
    // passes taken out before it in the same transaction are named in gone, still stored but
    // no longer counted.
    std::optional<StoreError> Take(std::int64_t seq, const std::set<std::int64_t>& gone);

    // Tallies up to most passes not yet tallied, in the order stored; true once every pass is.
    Result<bool> AddBacklog(int most);

private:
    struct Key {
        const char* column;
        std::variant<std::int64_t, std::string> value;
    };

    std::optional<StoreError> Change(std::int64_t seq, int sign,
                                     const std::set<std::int64_t>& gone);
    // Adds delta to the counter of the row of these keys, made when missing; a row that comes to
    // nothing goes, so that the tables hold only what is there.
    std::optional<StoreError> Bump(const char* table, const char* counter,
                                   const std::vector<Key>& keys, std::int64_t delta);
    // Through which seq the sums count; nullopt for every pass.
    Result<std::optional<std::int64_t>> Through();

    Database* m_db;
    StatementCache m_statements;
};

}  // namespace results
