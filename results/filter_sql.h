#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "results/pass_query.h"
#include "results/store_error.h"

namespace results {

class Statement;

// A PassFilter as SQL over the pass table, named p: the WHERE clause and the values for its
// parameters, in order.
struct FilterSql {
    std::string where;  // empty, or " WHERE ..."
    std::vector<std::variant<std::int64_t, std::string>> values;

    // Binds the values to the statement's parameters from `first` on.
    void BindTo(Statement& statement, int first = 1) const;
};

// How a statement's parameters are written: SQLite's `?`, or PostgreSQL's `$1`, `$2`, ...
// counted from `first`.
struct Placeholders {
    bool numbered = false;
    int first = 1;
};

// kBadInput when the plan's SHA-256 prefix is not hex digits.
Result<FilterSql> FilterToSql(const PassFilter& filter, Placeholders placeholders = {});

}  // namespace results
