// Reading passes back from the station's results database.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_rows.h"
#include "results/common/pass_stats.h"
#include "results/local/pass_reader.h"
#include "results/local/result_store.h"
#include "results/local/schema.h"
#include "results/local/sqlite_db.h"

namespace results {
// Steps through the rows until Next yields false and only then hands the list over. An error on a
// later row drops the summaries gathered so far, so a caller gets either the full list or the
// error, not a part of it.
Result<std::vector<PassSummary>> ResultStore::List(const PassFilter& filter) {
    Result<Statement> statement =
        SelectPasses(*m_db, SummaryColumns(kFileTables), filter, kNewestFirst);
    if (!statement) {
        return statement.error();
    }
    std::vector<PassSummary> summaries;
    for (;;) {
        Result<bool> row = statement->Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            return summaries;
        }
        summaries.push_back(SummaryFromRow(*statement));
    }
}

// An id without a row gives an empty optional, which counts as success; an error means that the
// reading itself failed. The reader is asked for the commands too, so the record comes back whole.
Result<std::optional<PassRecord>> ResultStore::Get(const std::string& id) {
    Result<PassReader> reader = PassReader::Prepare(*m_db, true);
    if (!reader) {
        return reader.error();
    }
    Result<Statement> passes = m_db->Prepare(PassColumns(kFileTables) + " WHERE p.id = ?1");
    if (!passes) {
        return passes.error();
    }
    passes->Bind(1, id);
    std::optional<PassRecord> found;
    if (std::optional<StoreError> error = reader->ReadAll(*passes, [&found](const PassRecord& r) {
            // The lambda sees the record only by reference, so it is copied out here. Returning
            // false asks for no further pass.
            found = r;
            return false;
        })) {
        return *error;
    }
    return found;
}

// Collects nothing itself: the filter becomes a statement, newest pass first, and the reader takes
// visit along with it. Both statements are prepared before the reading starts, so a failure there
// comes back without a call to visit.
std::optional<StoreError> ResultStore::ForEach(
    const PassFilter& filter, bool withCommands,
    const std::function<bool(const PassRecord&)>& visit) {
    Result<PassReader> reader = PassReader::Prepare(*m_db, withCommands);
    if (!reader) {
        return reader.error();
    }
    Result<Statement> passes = SelectPasses(*m_db, PassColumns(kFileTables), filter, kNewestFirst);
    if (!passes) {
        return passes.error();
    }
    return reader->ReadAll(*passes, visit);
}

std::optional<StoreError> ResultStore::ForEachFact(
    const PassFilter& filter, const std::function<bool(const PassFacts&)>& visit) {
    // The empty order text asks for no sorting, so a visitor must not count on the order in which
    // the passes arrive. The tally in StatsOfPasses is fed this way.
    Result<Statement> statement = SelectPasses(*m_db, FactColumns(kFileTables), filter, "");
    if (!statement) {
        return statement.error();
    }
    return EachRow(*statement, [&visit](Statement& row) { return visit(FactsFromRow(row)); });
}

std::optional<StoreError> ResultStore::ForEachMeasure(
    const PassFilter& filter, const std::function<bool(const MeasureFact&)>& visit) {
    // The version is looked at before the query is prepared. A file below kJudgedCommandsVersion
    // ends in success without a single visit.
    Result<int> version = SchemaVersion(*m_db);
    if (!version) {
        return version.error();
    }
    if (*version < kJudgedCommandsVersion) {
        return std::nullopt;  // an earlier release's file, read as it is, measured nothing
    }
    Result<Statement> statement =
        SelectPasses(*m_db, MeasureColumns(kFileTables), filter, kInOrderTaken, kMeasuredOnly);
    if (!statement) {
        return statement.error();
    }
    return EachRow(*statement, [&visit](Statement& row) { return visit(MeasureFromRow(row)); });
}

// Takes the newest values by sorting downwards under a LIMIT, then turns them round so that the
// caller gets the oldest first. With values started at 10, 20, 30 and 40 and a most of 2, the
// query yields 40 and 30 and the result is 30, 40. The time window includes fromMs and excludes
// beforeMs.
Result<std::vector<MeasurePoint>> ResultStore::LatestValues(const PassFilter& filter,
                                                            const MeasureGroup& group,
                                                            std::size_t most, std::int64_t fromMs,
                                                            std::int64_t beforeMs) {
    Result<int> version = SchemaVersion(*m_db);
    if (!version) {
        return version.error();
    }
    if (*version < kJudgedCommandsVersion) {
        return std::vector<MeasurePoint>();
    }
    // Numbered well past the filter's own parameters, which come first.
    Result<Statement> statement = SelectPasses(
        *m_db, MeasureColumns(kFileTables), filter,
        " ORDER BY p.started_at DESC, p.seq DESC, c.position DESC LIMIT ?106",
        "c.measure_value IS NOT NULL AND c.measure_name = ?101 AND c.measure_low IS ?102 AND "
        "c.measure_high IS ?103 AND c.measure_unit IS ?104 AND p.started_at >= ?105 AND "
        "p.started_at < ?107");
    if (!statement) {
        return statement.error();
    }
    statement->Bind(101, group.name);
    // The limits and the unit are compared with IS, so a NULL bound here matches a NULL column.
    // With = such a group would find no rows.
    statement->BindReal(102, group.low);
    statement->BindReal(103, group.high);
    statement->BindOptional(104, group.unit);
    statement->Bind(105, fromMs);
    statement->Bind(106, static_cast<std::int64_t>(most));
    statement->Bind(107, beforeMs);
    std::vector<MeasurePoint> latest;
    auto keep = [&latest](Statement& row) {
        MeasureFact fact = MeasureFromRow(row);
        // The value can be read without a test because the query keeps only rows whose
        // measure_value is not NULL. The station becomes a string of its own, as the point
        // outlives the row.
        latest.push_back({fact.startedAtMs, *fact.value, std::string(fact.station), fact.socket});
        return true;
    };
    if (std::optional<StoreError> error = EachRow(*statement, keep)) {
        return *error;
    }
    std::reverse(latest.begin(), latest.end());
    return latest;
}

// Counts pass by pass. The tally knows a failed step by its id alone, so the names are looked up
// after the scan and given to Finish.
Result<PassStats> ResultStore::StatsOfPasses(const PassFilter& filter) {
    StatsTally tally;
    if (std::optional<StoreError> error = ForEachFact(filter, [&tally](const PassFacts& pass) {
            tally.Add(pass);
            return true;
        })) {
        return *error;
    }

    std::map<std::int64_t, StepName> names;
    Result<Statement> step = m_db->Prepare("SELECT section, description FROM step WHERE id = ?1");
    if (!step) {
        return step.error();
    }
    for (std::int64_t id : tally.FailedSteps()) {
        // One prepared statement serves the ids in turn. SQLite refuses a new bind on a statement
        // that is still in the middle of a run, so the reset comes first.
        step->Reset();
        step->Bind(1, id);
        Result<bool> row = step->Next();
        if (!row) {
            return row.error();
        }
        // An id without a step row gets no entry in names and is not an error.
        if (*row) {
            names[id] = {step->Text(0), step->Text(1)};
        }
    }
    return tally.Finish(names);
}

}  // namespace results
