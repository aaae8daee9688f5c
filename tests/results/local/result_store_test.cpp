/*
 * Runs the checks shared through store_tables, and some of its own, against a ResultStore on a
 * real SQLite file. Each test gets its own folder and an open store from the fixture, and derived
 * fixtures put passes in before the test body runs. The parameterised suites take their rows from
 * store_tables, so the bodies here mostly hand the store and a row to a shared check. A fatal
 * assertion ends only the function it stands in, so the set-up code tests HasFatalFailure before
 * it touches the store again.
 */
#include "results/local/result_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "results/local/sqlite_db.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/results/sample_passes.h"
#include "tests/results/store_tables.h"

namespace results {
namespace {

using samples::Uuid;
using store_tables::ListedIds;

// A store in a fresh file of a test's own folder.
class StoreTest : public harness::TempDirTest {
protected:
    // Leaves m_store empty when the open fails, so a caller must check for a fatal failure before
    // using it. It can also be called again within a test: the path stays the same, so the second
    // call reopens the same file.
    void SetUp() override {
        Result<ResultStore> opened = ResultStore::OpenForWriting(PathOf("results.db"));
        ASSERT_TRUE(opened) << opened.error().message;
        m_store.emplace(std::move(*opened));
    }

    void Insert(const PassRecord& pass) {
        std::optional<StoreError> error = m_store->Insert(pass);
        ASSERT_FALSE(error) << error->message;
    }

    // Optional because there is no store until SetUp opens one, and so that a test can reset it to
    // let go of the file and work on it directly.
    std::optional<ResultStore> m_store;
};

// ---- A stored pass comes back as it went in ------------------------------------------------

class StoredPass : public StoreTest, public testing::WithParamInterface<store_tables::StoredRow> {
protected:
    // If the base set-up failed there is no store, and Insert would dereference an empty optional.
    void SetUp() override {
        StoreTest::SetUp();
        if (!HasFatalFailure()) {
            Insert(GetParam().pass);
        }
    }
};

TEST_P(StoredPass, GetGivesItBackWhole) {
    store_tables::ExpectGetGivesItBackWhole(*m_store, GetParam().pass);
}

TEST_P(StoredPass, ForEachGivesItWithOrWithoutCommands) {
    store_tables::ExpectForEachGivesItWithOrWithoutCommands(*m_store, GetParam().pass);
}

TEST_P(StoredPass, ListSumsItUp) {
    store_tables::ExpectListSumsItUp(*m_store, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Records, StoredPass, testing::ValuesIn(store_tables::StoredRows()),
                         harness::RowName<store_tables::StoredRow>);

// ---- Storing is idempotent by pass id ------------------------------------------------------

class StoredAgain : public StoreTest,
                    public testing::WithParamInterface<store_tables::ResentRow> {};

TEST_P(StoredAgain, KeepsTheFirst) {
    Insert(samples::WholePass(1));
    // Insert asserts that no error came back, so sending a stored id again has to count as
    // success, not merely leave the first pass in place.
    Insert(GetParam().again);
    store_tables::ExpectOnlyTheFirst(*m_store);
}

INSTANTIATE_TEST_SUITE_P(Records, StoredAgain, testing::ValuesIn(store_tables::ResentRows()),
                         harness::RowName<store_tables::ResentRow>);

TEST_F(StoreTest, ContainsAndGetTellAStoredIdFromAnUnknownOne) {
    Insert(samples::WholePass(1));
    EXPECT_TRUE(m_store->Contains(Uuid(1)).value());
    EXPECT_FALSE(m_store->Contains(Uuid(2)).value());
    Result<std::optional<PassRecord>> unknown = m_store->Get(Uuid(2));
    // The outer result tells whether the lookup worked, the inner optional whether the pass
    // exists: an unknown id is an answer, not an error.
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->has_value());
}

TEST_F(StoreTest, APassWithoutIdIsRefused) {
    PassRecord pass = samples::WholePass();
    pass.id.clear();
    std::optional<StoreError> error = m_store->Insert(pass);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, StoreError::Kind::kBadInput);
    EXPECT_TRUE(ListedIds(*m_store).empty());
}

TEST_F(StoreTest, TwoCommandsAtOnePositionLeaveNothingBehind) {
    PassRecord pass = samples::WholePass();
    pass.commands[1].position = 1;
    std::optional<StoreError> error = m_store->Insert(pass);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, StoreError::Kind::kBadInput);
    // The pass must be gone along with its commands: a pass row left behind would make a corrected
    // resend look already stored.
    EXPECT_FALSE(m_store->Contains(pass.id).value());
}

// A file of the release before measurements keeps its passes, which have none, and takes the
// judgements of the passes stored after it is opened by this one.
TEST_F(StoreTest, AFileOfThePreviousReleaseComesToKeepWhatMeasuringKeysJudged) {
    // Stored without judgements, since the tables that hold them are about to be taken away and
    // the pass is compared whole afterwards.
    Insert(samples::WithoutJudgements(samples::WholePass(1)));
    m_store.reset();
    {
        // The block closes this connection before SetUp opens the file again.
        Result<std::unique_ptr<Database>> db =
            Database::Open(PathOf("results.db"), Database::Access::kReadWrite, 1000);
        ASSERT_TRUE(db) << db.error().message;
        const std::string earlier = samples::BeforeJudgementsSql() + "PRAGMA user_version = 4";
        ASSERT_FALSE((*db)->Exec(earlier.c_str(), "making an earlier file"));
    }
    SetUp();
    Insert(samples::WholePass(2));
    EXPECT_EQ(m_store->Get(Uuid(1)).value(), samples::WithoutJudgements(samples::WholePass(1)));
    EXPECT_EQ(m_store->Get(Uuid(2)).value(), samples::WholePass(2));
}

// ---- The varied passes: filters, newest first ----------------------------------------------

class VariedStore : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        for (const PassRecord& pass : samples::VariedPasses()) {
            // Checked before each insert: the first round catches a failed open, later rounds a
            // failed insert.
            if (HasFatalFailure()) {
                return;
            }
            Insert(pass);
        }
    }
};

// The three tests below run on the same rows, so listing, iterating and counting are held to one
// expected selection per filter.
class Filter : public VariedStore, public testing::WithParamInterface<store_tables::FilterRow> {};

TEST_P(Filter, ListPicksThePassesNewestFirst) {
    store_tables::ExpectListPicks(*m_store, GetParam());
}

TEST_P(Filter, ForEachPicksTheSame) {
    store_tables::ExpectForEachPicks(*m_store, GetParam());
}

TEST_P(Filter, StatsCountTheSame) {
    store_tables::ExpectStatsCount(*m_store, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Passes, Filter, testing::ValuesIn(store_tables::FilterRows()),
                         harness::RowName<store_tables::FilterRow>);

TEST_F(VariedStore, GetGivesEveryPassWholeAndNothingForAnUnknownId) {
    store_tables::ExpectGetGivesEveryPassWholeAndNothingForAnUnknownId(*m_store);
}

TEST_F(VariedStore, ForEachStopsWhenAskedTo) {
    store_tables::ExpectForEachStopsWhenAsked(*m_store);
}

// The percent sign is a wildcard in SQL LIKE, so used as a prefix pattern this text would match
// more than it spells.
TEST_F(VariedStore, APlanShaThatIsNotHexIsBadInput) {
    store_tables::ExpectBadPlanShaRefused(*m_store, "ab%");
}

}  // namespace
}  // namespace results
