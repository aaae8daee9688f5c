#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "results/common/pass_query.h"
#include "results/common/store_error.h"

namespace results {

// A PassFilter as SQL over the pass table, named p: the WHERE clause and the values for its
// parameters, in order.
struct FilterSql {
    std::string where;  // empty, or " WHERE ..."
    std::vector<std::variant<std::int64_t, std::string>> values;
};

// A filter's WHERE clause (or none) with a condition added; the clause as it is for none.
std::string WhereAnd(std::string_view where, std::string_view condition);

// How a statement's parameters are written: SQLite's `?`, or PostgreSQL's `$1`, `$2`, ...
// counted from `first`.
struct Placeholders {
    bool numbered = false;
    int first = 1;
};

// kBadInput when the plan's SHA-256 prefix is not hex digits. `schema` goes before the name of
// any other table the clause reads: "" or "<schema>.". keyPrefix, when not 0, is the length of
// the prefix of card and station that the database indexes in place of the whole value: the
// clause compares that prefix too, so that the index serves it.
Result<FilterSql> FilterToSql(const PassFilter& filter, Placeholders placeholders = {},
                              std::string_view schema = "", int keyPrefix = 0);

}  // namespace results
