/*
 * Turns a pass filter into a parameterised WHERE clause. Each field that is set adds a term and
 * its value, and the terms are joined with AND at the end. Placeholders and values must be
 * produced in the same order, since the database pairs them by position or number.
 */
#include "results/common/filter_sql.h"

#include <algorithm>

namespace results {
namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Result<FilterSql> FilterToSql(const PassFilter& filter, Placeholders placeholders,
                              std::string_view schema, int keyPrefix) {
    FilterSql sql;
    std::vector<std::string> terms;
    int next = placeholders.first;
    // Each call stands for one value to be pushed: with first = 3 the results are $3, $4 and so
    // on.
    auto param = [&placeholders, &next] {
        return placeholders.numbered ? "$" + std::to_string(next++) : std::string("?");
    };
    if (filter.sinceMs) {
        terms.push_back("p.started_at >= " + param());
        sql.values.emplace_back(*filter.sinceMs);
    }
    // The end is exclusive and the start inclusive, so of two periods that meet, only the later
    // takes a pass at the boundary.
    if (filter.untilMs) {
        terms.push_back("p.started_at < " + param());
        sql.values.emplace_back(*filter.untilMs);
    }
    auto whole = [&](const char* column, const std::string& value) {
        std::string placeholder = param();
        std::string term = std::string("p.") + column + " = " + placeholder;
        // The placeholder is written twice but one value is pushed, which numbered parameters
        // allow: with keyPrefix 16, $1 serves both the 16-character comparison and the full one.
        // The full comparison stays because different values can share a prefix.
        if (keyPrefix > 0) {
            std::string length = std::to_string(keyPrefix);
            term = "substr(p." + std::string(column) + ", 1, " + length + ") = substr(CAST(" +
                   placeholder + " AS TEXT), 1, " + length + ") AND " + term;
        }
        terms.push_back(term);
        sql.values.emplace_back(value);
    };
    if (filter.card) {
        whole("card", *filter.card);
    }
    if (filter.verdict) {
        terms.push_back("p.verdict = " + param());
        sql.values.emplace_back(std::string(VerdictName(*filter.verdict)));
    }
    if (filter.station) {
        whole("station", *filter.station);
    }
    if (filter.planSha) {
        if (!std::all_of(filter.planSha->begin(), filter.planSha->end(), IsHex)) {
            return StoreError{StoreError::Kind::kBadInput,
                              "a plan's SHA-256 is hex digits, not \"" + *filter.planSha + "\""};
        }
        // Kept in lower case; the plan table is small, so the prefix needs no index.
        std::string prefix = *filter.planSha;
        std::transform(prefix.begin(), prefix.end(), prefix.begin(), Lower);
        // Taken before the prefix's own placeholder, to match the pushes below: "AB12" gives
        // length 4, then "ab12". The size is likewise read before the string is moved away.
        std::string length = param();
        terms.push_back("p.plan IN (SELECT id FROM " + std::string(schema) +
                        "plan WHERE substr(sha256, 1, " + length + ") = " + param() + ")");
        sql.values.emplace_back(static_cast<std::int64_t>(prefix.size()));
        sql.values.emplace_back(std::move(prefix));
    }
    for (std::size_t i = 0; i < terms.size(); ++i) {
        sql.where += (i == 0 ? " WHERE " : " AND ") + terms[i];
    }
    return sql;
}

std::string WhereAnd(std::string_view where, std::string_view condition) {
    if (condition.empty()) {
        return std::string(where);
    }
    return std::string(where) + (where.empty() ? " WHERE " : " AND ") + std::string(condition);
}

}  // namespace results
