#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "results/common/measure_stats.h"
#include "results/common/store_error.h"
#include "results/local/sqlite_db.h"
#include "results/local/statement_cache.h"

// The counts of a file's measurements, kept as passes are stored and removed, as the line's
// server keeps them (results/server/measure_counts.cpp): per hour, station, socket and group,
// in the tally_measure tables, so that the figures of a year read them rather than its
// commands. A pass is counted once its commands are stored; the hours a removal touched are
// counted again from the passes left in them.
namespace results {

class MeasureTallyRows {
public:
    // Within the caller's write transaction, for the whole of it.
    explicit MeasureTallyRows(Database& db) : m_db(&db), m_statements(db) {}

    // Adds the measurements of the stored pass of this seq.
    std::optional<StoreError> Add(std::int64_t seq);
    // Counts these hours again from the passes that are left in them.
    std::optional<StoreError> Recount(const std::set<std::int64_t>& hours);

    // Every pass's counts, for a read that takes in every pass.
    static Result<MeasureCounts> Read(Database& db);

private:
    Result<std::int64_t> GroupId(const MeasureGroup& group);

    Database* m_db;
    StatementCache m_statements;
    std::map<MeasureGroup, std::int64_t> m_groups;
};

}  // namespace results
