// Statistics of the whole file from the sums kept as passes are stored.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "platform/local_calendar.h"
#include "results/common/pass_stats.h"
#include "results/local/database_lock.h"
#include "results/local/pass_tally.h"
#include "results/local/result_store.h"
#include "results/local/schema.h"
#include "results/local/sqlite_db.h"

namespace results {
namespace {

constexpr int kTallyVersion = 4;
constexpr std::int64_t kTallyHourMs = 3'600'000;

// Whether the filter takes in every pass of the file.
Result<bool> TakesEveryPass(Database& db, const PassFilter& filter) {
    if (filter.card || filter.verdict || filter.station || filter.planSha) {
        return false;
    }
    if (!filter.sinceMs && !filter.untilMs) {
        return true;
    }
    Result<Statement> span =
        db.Prepare("SELECT min(started_at), max(started_at) FROM pass INDEXED BY pass_by_time");
    if (!span) {
        return span.error();
    }
    Result<bool> row = span->Next();
    if (!row) {
        return row.error();
    }
    if (span->IsNull(0)) {
        return true;
    }
    return (!filter.sinceMs || *filter.sinceMs <= span->Int(0)) &&
           (!filter.untilMs || *filter.untilMs > span->Int(1));
}

// Rows of (key, count) from a fixed query.
Result<std::map<std::int64_t, std::int64_t>> CountsBy(Database& db, const char* sql) {
    Result<Statement> query = db.Prepare(sql);
    if (!query) {
        return query.error();
    }
    std::map<std::int64_t, std::int64_t> counts;
    for (;;) {
        Result<bool> row = query->Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            return counts;
        }
        counts[query->Int(0)] += query->Int(1);
    }
}

}  // namespace

Result<PassStats> ResultStore::Stats(const PassFilter& filter) {
    Result<bool> every = TakesEveryPass(*m_db, filter);
    if (!every) {
        return every.error();
    }
    if (*every) {
        Result<std::optional<PassStats>> tallied = TalliedStats();
        if (!tallied) {
            return tallied.error();
        }
        if (*tallied) {
            return **tallied;
        }
    }
    return StatsOfPasses(filter);
}

Result<std::optional<PassStats>> ResultStore::TalliedStats() {
    Result<int> version = SchemaVersion(*m_db);
    if (!version) {
        return version.error();
    }
    if (*version < kTallyVersion) {
        return std::optional<PassStats>();
    }
    Result<std::string> through = m_db->QueryText("SELECT ifnull(through, '') FROM tally_state");
    if (!through) {
        return through.error();
    }
    if (!through->empty()) {
        return std::optional<PassStats>();
    }
    // The busiest hour is kept by hour of UTC: it stands for the local one only where local
    // hours start on UTC's.
    Result<std::map<std::int64_t, std::int64_t>> hourCards =
        CountsBy(*m_db, "SELECT hour, cards FROM tally_hour_cards");
    if (!hourCards) {
        return hourCards.error();
    }
    PassStats stats;
    platform::LocalCalendar calendar;
    for (const auto& [hour, cards] : *hourCards) {
        if (calendar.HourStart(hour * kTallyHourMs) != hour * kTallyHourMs) {
            return std::optional<PassStats>();
        }
        if (cards > stats.busiestHourCards) {
            stats.busiestHourCards = cards;
            stats.busiestHourStartMs = hour * kTallyHourMs;
        }
    }

    Result<Statement> verdicts =
        m_db->Prepare("SELECT verdict, sum(passes) FROM tally_hour GROUP BY verdict");
    if (!verdicts) {
        return verdicts.error();
    }
    for (;;) {
        Result<bool> row = verdicts->Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            break;
        }
        const std::string verdict = verdicts->Text(0);
        const std::int64_t passes = verdicts->Int(1);
        stats.passes += passes;
        (verdict == "PASS"   ? stats.passed
         : verdict == "FAIL" ? stats.failed
                             : stats.none) += passes;
    }
    stats.passRate = Yield(stats.passed, stats.failed);

    Result<Statement> cards =
        m_db->Prepare("SELECT cards, retested, judged, judged_passed FROM tally_cards");
    if (!cards) {
        return cards.error();
    }
    if (Result<bool> row = cards->Next(); !row) {
        return row.error();
    }
    stats.cards = cards->Int(0);
    stats.cardsRetested = cards->Int(1);
    if (cards->Int(2) > 0) {
        stats.firstPassYield =
            static_cast<double>(cards->Int(3)) / static_cast<double>(cards->Int(2));
    }

    Result<Statement> failures = m_db->Prepare(
        "SELECT ifnull(s.section, ''), ifnull(s.description, f.reason), f.passes "
        "FROM tally_failure f LEFT JOIN step s ON s.id = f.step AND f.step != 0");
    if (!failures) {
        return failures.error();
    }
    std::map<StepName, std::int64_t> fails;
    for (;;) {
        Result<bool> row = failures->Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            break;
        }
        // A failure without a step counts by its reason; a step no longer in the file (and a
        // reason of none) under no name, as from the passes.
        fails[StepName(failures->Text(0), failures->Text(1))] += failures->Int(2);
    }
    stats.topFailures = TopFailures(fails, stats.failed);

    Result<std::map<std::int64_t, std::int64_t>> durations =
        CountsBy(*m_db, "SELECT duration_ms, passes FROM tally_duration");
    if (!durations) {
        return durations.error();
    }
    stats.medianDurationMs = MedianOfCounts(*durations);
    return std::optional<PassStats>(stats);
}

Result<ResultStore::Upkeep> ResultStore::TallyBacklog(const PruneSteps& steps) {
    Result<std::unique_ptr<platform::FileLock>> upkeep = TryUpkeepLock(m_path);
    if (!upkeep) {
        return upkeep.error();
    }
    if (!*upkeep) {
        return Upkeep::kElsewhere;
    }
    for (;;) {
        bool done = false;
        {
            std::optional<DatabaseLock> lock;
            if (std::optional<StoreError> error = FollowPath(lock)) {
                return *error;
            }
            std::optional<StoreError> error =
                m_db->InWriteTransaction([this, &done]() -> std::optional<StoreError> {
                    Result<PassTally> tally = PassTally::Prepare(*m_db);
                    if (!tally) {
                        return tally.error();
                    }
                    Result<bool> all = tally->AddBacklog(kTallyBatch);
                    if (!all) {
                        return all.error();
                    }
                    done = *all;
                    return std::nullopt;
                });
            if (error) {
                return *error;
            }
        }
        if (done) {
            return Upkeep::kDone;
        }
        if (steps.stop && steps.stop()) {
            return Upkeep::kStopped;
        }
        if (steps.rest) {
            steps.rest();
        }
    }
}

}  // namespace results
