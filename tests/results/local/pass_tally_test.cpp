// The sums kept as passes are stored give the statistics the passes themselves give: with passes
// of every kind stored out of order, after removals, and for a file of an earlier release whose
// passes are added to the sums in batches while new ones arrive.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "results/common/measure_reading.h"
#include "results/local/result_store.h"
#include "results/local/result_writer.h"
#include "results/local/sqlite_db.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_for.h"
#include "tests/results/every_kind_of_pass.h"
#include "tests/results/local/idle_writer.h"
#include "tests/results/sample_passes.h"

namespace results {

void PrintTo(const PassStats& stats, std::ostream* out) {
    *out << stats.passes << " passes (" << stats.passed << " PASS, " << stats.failed << " FAIL, "
         << stats.none << " NONE), " << stats.cards << " cards, " << stats.cardsRetested
         << " retested, first-pass yield " << stats.firstPassYield.value_or(-1) << ", median "
         << stats.medianDurationMs.value_or(-1) << " ms, busiest hour "
         << stats.busiestHourStartMs.value_or(-1) << " with " << stats.busiestHourCards
         << " cards, failures:";
    for (const CommandFailureCount& failure : stats.topFailures) {
        *out << " [" << failure.section << "|" << failure.description << "] " << failure.count;
    }
}

}  // namespace results

namespace {

using results::PassRecord;
using results::PassStats;
using results::Result;
using results::ResultStore;

constexpr std::int64_t kHourMs = 3'600'000;

class PassTallyTest : public harness::TempDirTest {
protected:
    // Local hours on UTC's, so that the sums answer.
    PassTallyTest() : m_zone("TZ", "UTC") { ::tzset(); }
    ~PassTallyTest() override { ::tzset(); }

    std::string DbPath() const { return PathOf("results.db"); }

    void Open() {
        m_store.reset();
        Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
        ASSERT_TRUE(store) << store.error().message;
        m_store.emplace(std::move(*store));
    }

    // One at a time and in batches, in no order.
    void Store(std::vector<PassRecord> passes, std::uint32_t seed) {
        std::shuffle(passes.begin(), passes.end(), std::mt19937(seed));
        for (std::size_t at = 0; at < passes.size();) {
            std::size_t take = std::min<std::size_t>(passes.size() - at, 1 + at % 7);
            std::vector<PassRecord> batch(passes.begin() + static_cast<std::ptrdiff_t>(at),
                                          passes.begin() + static_cast<std::ptrdiff_t>(at + take));
            if (take == 1) {
                ASSERT_FALSE(m_store->Insert(batch.front()));
            } else {
                ASSERT_FALSE(m_store->InsertBatch(batch));
            }
            at += take;
        }
    }

    // The statistics of the sums; nullopt when they do not count every pass or cannot answer.
    std::optional<PassStats> TalliedStats() {
        Result<std::optional<results::PassSums>> sums = m_store->Sums({});
        EXPECT_TRUE(sums) << sums.error().message;
        if (!sums || !*sums) {
            return std::nullopt;
        }
        return results::StatsOfSums(**sums);
    }

    // The sums answer, and as the passes do.
    void ExpectSumsAsPasses(const char* when) {
        Result<PassStats> fromPasses = m_store->StatsOfPasses({});
        ASSERT_TRUE(fromPasses) << fromPasses.error().message;
        std::optional<PassStats> fromSums = TalliedStats();
        ASSERT_TRUE(fromSums.has_value()) << when << ": the sums do not count every pass";
        EXPECT_EQ(*fromSums, *fromPasses) << when;
    }

    harness::ScopedEnv m_zone;
    std::optional<ResultStore> m_store;
};

TEST_F(PassTallyTest, SumsGiveWhatThePassesGiveStoredOutOfOrderAndAfterRemovals) {
    Open();
    ExpectSumsAsPasses("empty");
    std::vector<PassRecord> passes = samples::EveryKindOfPass(400, 7);
    Store(passes, 11);
    ExpectSumsAsPasses("stored");
    ASSERT_GT(m_store->StatsOfPasses({})->cardsRetested, 0);

    // Stored again: counted once.
    Store({passes.begin(), passes.begin() + 30}, 12);
    ExpectSumsAsPasses("stored twice");

    for (std::size_t i = 0; i < passes.size(); i += 2) {
        ASSERT_FALSE(m_store->MarkForwarded(passes[i].id));
    }
    const std::int64_t middle = samples::kStartMs + 5 * kHourMs + 17 * 60'000;
    ASSERT_TRUE(m_store->Prune(middle, ResultStore::PruneScope::kConfirmed));
    ExpectSumsAsPasses("confirmed passes removed");
    ASSERT_TRUE(m_store->Prune(middle - 2 * kHourMs, ResultStore::PruneScope::kEvery));
    ExpectSumsAsPasses("every pass of the first hours removed");

    Store(samples::EveryKindOfPass(150, 8), 13);
    ExpectSumsAsPasses("more stored after removals");
}

// The measurements' counts give the figures of the values read one by one, of every pass: the
// passes stored in the order taken, as a station stores them, then some removed, which counts
// the hours they leave again from the passes left.
TEST_F(PassTallyTest, MeasureCountsGiveWhatTheValuesGiveAndAfterRemovals) {
    Open();
    std::vector<PassRecord> passes = samples::EveryKindOfPass(300, 5);
    std::stable_sort(passes.begin(), passes.end(), [](const PassRecord& a, const PassRecord& b) {
        return a.startedAtMs < b.startedAtMs;
    });
    auto expectCountsAsValues = [this](const char* when) {
        Result<std::optional<results::MeasureCounts>> counts = m_store->CountMeasures({});
        ASSERT_TRUE(counts) << counts.error().message;
        ASSERT_TRUE(*counts) << when << ": the counts answer for every pass";
        Result<std::vector<results::MeasureStats>> ofCounts = results::MeasureStatsOf(*m_store, {});
        ASSERT_TRUE(ofCounts) << ofCounts.error().message;
        results::MeasureTally tally;
        ASSERT_FALSE(m_store->ForEachMeasure({}, [&tally](const results::MeasureFact& fact) {
            tally.Add(fact);
            return true;
        }));
        EXPECT_EQ(*ofCounts, tally.Finish()) << when;
    };
    for (const PassRecord& pass : passes) {
        ASSERT_FALSE(m_store->Insert(pass));
    }
    expectCountsAsValues("stored");
    const std::int64_t middle = samples::kStartMs + 4 * kHourMs + 17 * 60'000;
    ASSERT_TRUE(m_store->Prune(middle, ResultStore::PruneScope::kEvery));
    expectCountsAsValues("the first hours and a part of one removed");
    Result<std::vector<results::MeasureStats>> left = results::MeasureStatsOf(*m_store, {});
    ASSERT_TRUE(left) << left.error().message;
    ASSERT_FALSE(left->empty());
    EXPECT_GT(left->front().figures.values, 50);
    EXPECT_GT(left->front().figures.sigmaWithin.value_or(0), 0);
}

// A file of the release before the sums, as a station finds it after an upgrade.
void MakeEarlierFile(const std::string& path) {
    Result<std::unique_ptr<results::Database>> db =
        results::Database::Open(path, results::Database::Access::kReadWrite, 1000);
    ASSERT_TRUE(db) << db.error().message;
    const std::string earlier =
        "DROP TABLE tally_state; DROP TABLE tally_hour; DROP TABLE tally_hour_cards; "
        "DROP TABLE tally_socket_cards; DROP TABLE tally_duration; DROP TABLE tally_failure; "
        "DROP TABLE tally_loop; DROP TABLE tally_cards; " +
        samples::BeforeJudgementsSql() + "PRAGMA user_version = 3";
    ASSERT_FALSE((*db)->Exec(earlier.c_str(), "making an earlier file"));
}

// A file of the release before the sums: its passes are added in batches, and passes stored and
// removed between the batches are counted right.
TEST_F(PassTallyTest, AnEarlierFilesPassesAreAddedInBatchesWhileItIsUsed) {
    Open();
    Store(samples::EveryKindOfPass(3 * ResultStore::kTallyBatch + 50, 21), 22);
    m_store.reset();
    MakeEarlierFile(DbPath());
    Open();
    ASSERT_FALSE(TalliedStats().has_value()) << "counted before the batches";
    Result<PassStats> before = m_store->Stats({});
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, *m_store->StatsOfPasses({})) << "Stats read the sums before they were done";

    ResultStore::PruneSteps oneBatch{[] { return true; }, {}};
    ASSERT_EQ(*m_store->TallyBacklog(oneBatch), ResultStore::Upkeep::kStopped)
        << "all in one batch";
    Store(samples::EveryKindOfPass(80, 23), 24);
    ASSERT_TRUE(m_store->Prune(samples::kStartMs + 2 * kHourMs, ResultStore::PruneScope::kEvery));
    ASSERT_EQ(*m_store->TallyBacklog(oneBatch), ResultStore::Upkeep::kStopped);
    Store(samples::EveryKindOfPass(40, 25), 26);

    Result<ResultStore::Upkeep> done = m_store->TallyBacklog({});
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(*done, ResultStore::Upkeep::kDone);
    ExpectSumsAsPasses("every batch added");
}

// The station adds them while it is idle after a pass, as it removes old passes.
TEST_F(PassTallyTest, AStationAddsAnEarlierFilesPassesWhenIdle) {
    harness::ScopedEnv data("XDG_DATA_HOME", PathOf("xdg").c_str());
    Open();
    Store(samples::EveryKindOfPass(2 * ResultStore::kTallyBatch + 10, 41), 42);
    m_store.reset();
    MakeEarlierFile(DbPath());

    harness::HeardUpkeep heard;
    results::ResultWriter writer(DbPath(), heard);
    writer.SetClock(std::make_shared<harness::IdleSkippingClock>());
    writer.Start();
    writer.Submit(samples::EveryKindOfPass(1, 43).front());
    Open();
    EXPECT_TRUE(harness::WaitFor([&] { return TalliedStats().has_value(); }))
        << "the passes were never added";
    writer.Close();
    EXPECT_EQ(heard.Lines(), std::vector<std::string>{"stored"});
    ExpectSumsAsPasses("added by the station");
}

// Where local hours do not start on UTC's the sums cannot tell the local busiest hour: the
// passes answer.
TEST_F(PassTallyTest, AZoneOffByHalfAnHourReadsThePasses) {
    harness::ScopedEnv india("TZ", "IST-5:30");
    ::tzset();
    Open();
    Store(samples::EveryKindOfPass(60, 31), 32);
    EXPECT_FALSE(TalliedStats().has_value());
    EXPECT_EQ(*m_store->Stats({}), *m_store->StatsOfPasses({}));
}

}  // namespace
