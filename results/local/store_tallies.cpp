// Statistics and reports of the whole file from the sums kept as passes are stored.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_lock.h"
#include "results/common/pass_stats.h"
#include "results/local/database_lock.h"
#include "results/local/measure_tally.h"
#include "results/local/pass_tally.h"
#include "results/local/result_store.h"
#include "results/local/schema.h"
#include "results/local/sqlite_db.h"

namespace results {
namespace {

// The lowest schema version at which Sums reads the tally tables. Below it Sums gives nullopt
// before it touches them.
constexpr int kTallyVersion = 4;

// The start of the file's first and last pass; nullopt without a pass. Two look-ups: SQLite
// reads min and max straight from the index only one at a time.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> StartSpan(Database& db) {
    // Entry 0 is the earliest start and entry 1 the latest, in the order of the queries below.
    std::optional<std::int64_t> ends[2];
    const char* queries[2] = {"SELECT min(started_at) FROM pass INDEXED BY pass_by_time",
                              "SELECT max(started_at) FROM pass INDEXED BY pass_by_time"};
    for (int end = 0; end < 2; ++end) {
        Result<Statement> query = db.Prepare(queries[end]);
        if (!query) {
            return query.error();
        }
        Result<bool> row = query->Next();
        if (!row) {
            return row.error();
        }
        // An aggregate over an empty table still yields one row, and that row holds NULL. The null
        // test is therefore what tells a file without a pass.
        if (*row && !query->IsNull(0)) {
            ends[end] = query->Int(0);
        }
    }
    if (!ends[0] || !ends[1]) {
        return std::optional<std::pair<std::int64_t, std::int64_t>>();
    }
    return std::optional<std::pair<std::int64_t, std::int64_t>>(
        std::pair<std::int64_t, std::int64_t>(*ends[0], *ends[1]));
}

// Whether the filter takes in every pass of the file.
Result<bool> TakesEveryPass(Database& db, const PassFilter& filter) {
    // Only the time limits are compared with the file's contents. A filter on card, verdict,
    // station or plan gives false even if it happens to match each pass.
    if (filter.card || filter.verdict || filter.station || filter.planSha) {
        return false;
    }
    if (!filter.sinceMs && !filter.untilMs) {
        return true;
    }
    Result<std::optional<std::pair<std::int64_t, std::int64_t>>> span = StartSpan(db);
    if (!span) {
        return span.error();
    }
    // Without a pass there is nothing that the time limits could leave out.
    if (!*span) {
        return true;
    }
    // The lower limit is inclusive and the upper one exclusive. With starts from 100 to 500, since
    // 100 and until 501 take in the whole file, while until 500 leaves out the last pass.
    return (!filter.sinceMs || *filter.sinceMs <= (*span)->first) &&
           (!filter.untilMs || *filter.untilMs > (*span)->second);
}

// A text other than these two names becomes kNone; it is not reported as an error.
Verdict VerdictOf(std::string_view name) {
    return name == "PASS" ? Verdict::kPass : name == "FAIL" ? Verdict::kFail : Verdict::kNone;
}

}  // namespace

// Counting from the passes is handed over as a callable, so it costs nothing until it is run. It
// holds the filter by reference and must not be kept beyond this call.
Result<PassStats> ResultStore::Stats(const PassFilter& filter) {
    return StatsOfSumsOr(Sums(filter), [this, &filter] { return StatsOfPasses(filter); });
}

// An empty optional means that the kept counts cannot answer, because the file is too old or the
// filter may leave passes out. That is neither an error nor a count of zero.
Result<std::optional<MeasureCounts>> ResultStore::CountMeasures(const PassFilter& filter) {
    Result<int> version = SchemaVersion(*m_db);
    if (!version) {
        return version.error();
    }
    if (*version < kJudgedCommandsVersion) {
        return std::optional<MeasureCounts>();
    }
    Result<bool> every = TakesEveryPass(*m_db, filter);
    if (!every) {
        return every.error();
    }
    if (!*every) {
        return std::optional<MeasureCounts>();
    }
    // One read transaction, so that the hours and the bins count the same values.
    if (std::optional<StoreError> error = m_db->Exec("BEGIN", "reading the counts")) {
        return *error;
    }
    Result<MeasureCounts> counts = MeasureTallyRows::Read(*m_db);
    // Runs before the outcome of Read is looked at, so that a failed read does not leave the
    // transaction open. A later BEGIN on this connection would fail inside it.
    if (std::optional<StoreError> error = m_db->Exec("COMMIT", "reading the counts")) {
        return *error;
    }
    if (!counts) {
        return counts.error();
    }
    return std::optional<MeasureCounts>(std::move(*counts));
}

// Answers from the tally tables only if the schema has them, the filter takes in the whole file
// and through holds no text. Otherwise the result is nullopt, and Stats has StatsOfPasses to turn
// to.
Result<std::optional<PassSums>> ResultStore::Sums(const PassFilter& filter) {
    Result<int> version = SchemaVersion(*m_db);
    if (!version) {
        return version.error();
    }
    if (*version < kTallyVersion) {
        return std::optional<PassSums>();
    }
    Result<bool> every = TakesEveryPass(*m_db, filter);
    if (!every) {
        return every.error();
    }
    Result<std::string> through = m_db->QueryText("SELECT ifnull(through, '') FROM tally_state");
    if (!through) {
        return through.error();
    }
    if (!*every || !through->empty()) {
        return std::optional<PassSums>();
    }
    // One read transaction, so that the sums are of the same passes.
    if (std::optional<StoreError> error = m_db->Exec("BEGIN", "reading the sums")) {
        return *error;
    }
    PassSums sums;
    // From here on a failure is kept in error instead of being returned at once. The queries after
    // it are skipped, and control still reaches the COMMIT that ends the transaction.
    std::optional<StoreError> error =
        EachRow(*m_db, "SELECT hour, station, socket, verdict, passes FROM tally_hour",
                [&](Statement& row) {
                    sums.hours.push_back({row.Int(0), row.Text(1), static_cast<int>(row.Int(2)),
                                          VerdictOf(row.Text(3)), row.Int(4)});
                });
    if (!error) {
        error = EachRow(*m_db, "SELECT hour, cards FROM tally_hour_cards",
                        [&](Statement& row) { sums.hourCards[row.Int(0)] = row.Int(1); });
    }
    if (!error) {
        error = EachRow(
            *m_db, "SELECT station, socket, cards FROM tally_socket_cards", [&](Statement& row) {
                sums.socketCards[{row.Text(0), static_cast<int>(row.Int(1))}] = row.Int(2);
            });
    }
    if (!error) {
        // The rows arrive sorted and are appended as they come, so sums.durations runs from the
        // shortest to the longest.
        error =
            EachRow(*m_db,
                    "SELECT duration_ms, verdict, passes FROM tally_duration ORDER BY "
                    "duration_ms",
                    [&](Statement& row) {
                        sums.durations.push_back({row.Int(0), VerdictOf(row.Text(1)), row.Int(2)});
                    });
    }
    if (!error) {
        error = EachRow(*m_db, "SELECT loop_index, verdict, passes FROM tally_loop",
                        [&](Statement& row) {
                            sums.loops.push_back(
                                {static_cast<int>(row.Int(0)), VerdictOf(row.Text(1)), row.Int(2)});
                        });
    }
    if (!error) {
        // A failure without a step counts by its reason; a step no longer in the file (and a
        // reason of none) under no name, as from the passes.
        error = EachRow(*m_db,
                        "SELECT ifnull(s.section, ''), ifnull(s.description, f.reason), f.passes "
                        "FROM tally_failure f LEFT JOIN step s ON s.id = f.step AND f.step != 0",
                        [&](Statement& row) {
                            // Added rather than assigned, since different steps can share a
                            // section and a description. Two such steps with 3 and 2 failures end
                            // as one entry of 5.
                            sums.failures[StepName(row.Text(0), row.Text(1))] += row.Int(2);
                        });
    }
    if (!error) {
        error = EachRow(*m_db, "SELECT cards, retested, judged, judged_passed FROM tally_cards",
                        [&](Statement& row) {
                            sums.cards = row.Int(0);
                            sums.cardsRetested = row.Int(1);
                            sums.judgedCards = row.Int(2);
                            sums.passedFirstCards = row.Int(3);
                        });
    }
    if (!error) {
        // Read before the COMMIT, so that the span belongs to the same passes as the sums. A file
        // without a pass leaves both start fields as they were.
        Result<std::optional<std::pair<std::int64_t, std::int64_t>>> span = StartSpan(*m_db);
        if (!span) {
            error = span.error();
        } else if (*span) {
            sums.firstStartMs = (*span)->first;
            sums.lastStartMs = (*span)->second;
        }
    }
    m_db->Exec("COMMIT", "reading the sums");
    if (error) {
        return *error;
    }
    return std::optional<PassSums>(std::move(sums));
}

// Adds the passes not yet in the sums, batch by batch. The lock lives in a local variable and is
// held until the return. An empty lock without an error gives kElsewhere, and no batch is run.
Result<ResultStore::Upkeep> ResultStore::TallyBacklog(const PruneSteps& steps) {
    Result<std::unique_ptr<platform::FileLock>> upkeep = TryUpkeepLock(m_path);
    if (!upkeep) {
        return upkeep.error();
    }
    if (!*upkeep) {
        return Upkeep::kElsewhere;
    }
    Result<bool> done =
        InBatches(steps, [this] { return PassTally(*m_db).AddBacklog(kTallyBatch); });
    if (!done) {
        return done.error();
    }
    // False from InBatches is no failure: it is reported as kStopped, apart from the errors
    // returned above.
    return *done ? Upkeep::kDone : Upkeep::kStopped;
}

}  // namespace results
