#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/local/result_store.h"
#include "results/local/sqlite_db.h"
#include "tests/common/temp_dir.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

using Kind = StoreError::Kind;

// Four passes whose starts are not in the order they were stored: the third started first.
std::vector<PassRecord> Passes() {
    std::vector<PassRecord> passes;
    for (int n = 1; n <= 4; ++n) {
        PassRecord pass = samples::WholePass(n);
        pass.startedAtMs += n == 3 ? -60'000 : n * 1000;
        passes.push_back(pass);
    }
    return passes;
}

class ForwardingMarks : public harness::TempDirTest {
protected:
    std::string DbPath() const { return PathOf("results.db"); }

    void SetUp() override { Open(); }

    void Open() {
        m_store.reset();
        Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
        ASSERT_TRUE(store) << store.error().message;
        m_store.emplace(std::move(*store));
    }

    void InsertAll() {
        for (const PassRecord& pass : Passes()) {
            std::optional<StoreError> error = m_store->Insert(pass);
            ASSERT_FALSE(error) << error->message;
        }
    }

    void Mark(int number) {
        std::optional<StoreError> error = m_store->MarkForwarded(samples::Uuid(number));
        ASSERT_FALSE(error) << error->message;
    }

    std::vector<std::string> UnforwardedIds(ResultStore& store, int limit = 10) {
        Result<std::vector<PassRecord>> passes = store.Unforwarded(limit);
        EXPECT_TRUE(passes) << passes.error().message;
        std::vector<std::string> ids;
        for (const PassRecord& pass : passes ? *passes : std::vector<PassRecord>()) {
            ids.push_back(pass.id);
        }
        return ids;
    }

    std::vector<std::string> Ids(std::vector<int> numbers) {
        std::vector<std::string> ids;
        for (int number : numbers) {
            ids.push_back(samples::Uuid(number));
        }
        return ids;
    }

    // A file as the previous program left it: schema version 1, without forwarding marks.
    void MakeVersion1File() {
        InsertAll();
        m_store.reset();
        Result<std::unique_ptr<Database>> db =
            Database::Open(DbPath(), Database::Access::kReadWrite, 1000);
        ASSERT_TRUE(db) << db.error().message;
        std::optional<StoreError> error = (*db)->Exec(
            "DROP INDEX pass_unforwarded; ALTER TABLE pass DROP COLUMN forwarded_at; "
            "PRAGMA user_version = 1; PRAGMA journal_mode = DELETE",
            "making a version 1 file");
        ASSERT_FALSE(error) << error->message;
    }

    std::optional<ResultStore> m_store;
};

// ---- What is still to be sent --------------------------------------------------------------

TEST_F(ForwardingMarks, UnforwardedGivesWholePassesInTheOrderStored) {
    InsertAll();
    Result<std::vector<PassRecord>> passes = m_store->Unforwarded(10);
    ASSERT_TRUE(passes) << passes.error().message;
    EXPECT_EQ(*passes, Passes());
    EXPECT_EQ(UnforwardedIds(*m_store, 2), Ids({1, 2}));
    EXPECT_TRUE(UnforwardedIds(*m_store, 0).empty());
    EXPECT_TRUE(UnforwardedIds(*m_store, -1).empty());
}

TEST_F(ForwardingMarks, AMarkedPassIsNeverGivenAgain) {
    InsertAll();
    Mark(2);
    Mark(2);
    Mark(99);  // unknown: changes nothing
    EXPECT_EQ(UnforwardedIds(*m_store), Ids({1, 3, 4}));

    // Stored again, as by an import of a fallback file: still sent already.
    ASSERT_FALSE(m_store->Insert(Passes()[1]));
    Open();
    EXPECT_EQ(UnforwardedIds(*m_store), Ids({1, 3, 4}));
}

TEST_F(ForwardingMarks, TheBacklogCountsWhatIsLeftAndItsEarliestStart) {
    Result<ResultStore::Backlog> empty = m_store->ForwardBacklog();
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->passes, 0);
    EXPECT_FALSE(empty->oldestStartedAtMs);

    InsertAll();
    EXPECT_EQ(m_store->ForwardBacklog()->passes, 4);
    EXPECT_EQ(m_store->ForwardBacklog()->oldestStartedAtMs, Passes()[2].startedAtMs);
    Mark(3);
    EXPECT_EQ(m_store->ForwardBacklog()->passes, 3);
    EXPECT_EQ(m_store->ForwardBacklog()->oldestStartedAtMs, Passes()[0].startedAtMs);
    for (int n : {1, 2, 4}) {
        Mark(n);
    }
    EXPECT_EQ(m_store->ForwardBacklog()->passes, 0);
    EXPECT_FALSE(m_store->ForwardBacklog()->oldestStartedAtMs);
}

TEST_F(ForwardingMarks, AStoreOpenForReadingCannotMark) {
    InsertAll();
    Result<ResultStore> reading = ResultStore::OpenReadOnly(DbPath());
    ASSERT_TRUE(reading) << reading.error().message;
    std::optional<StoreError> error = reading->MarkForwarded(samples::Uuid(1));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::kReadOnly) << error->message;
    EXPECT_EQ(UnforwardedIds(*reading), Ids({1, 2, 3, 4}));
}

// ---- A file of the previous schema ---------------------------------------------------------

TEST_F(ForwardingMarks, AVersion1FileIsReadAsItIsWhereEveryPassIsStillToBeSent) {
    MakeVersion1File();
    std::string before = harness::ReadFile(DbPath());

    Result<ResultStore> reading = ResultStore::OpenReadOnly(DbPath());
    ASSERT_TRUE(reading) << reading.error().message;
    EXPECT_EQ(reading->List({}).value().size(), 4u);
    EXPECT_EQ(reading->Get(samples::Uuid(1)).value(), Passes()[0]);
    EXPECT_EQ(UnforwardedIds(*reading), Ids({1, 2, 3, 4}));
    EXPECT_EQ(reading->ForwardBacklog()->passes, 4);
    EXPECT_EQ(reading->ForwardBacklog()->oldestStartedAtMs, Passes()[2].startedAtMs);
    EXPECT_EQ(harness::ReadFile(DbPath()), before);
}

TEST_F(ForwardingMarks, AVersion1FileOpenedForWritingGetsTheMarksAndKeepsItsPasses) {
    MakeVersion1File();
    Open();
    Result<std::unique_ptr<Database>> db =
        Database::Open(DbPath(), Database::Access::kReadOnly, 1000);
    ASSERT_TRUE(db);
    EXPECT_EQ((*db)->QueryInt("PRAGMA user_version").value(), ResultStore::kSchemaVersion);

    Result<std::vector<PassRecord>> passes = m_store->Unforwarded(10);
    ASSERT_TRUE(passes) << passes.error().message;
    EXPECT_EQ(*passes, Passes());
    Mark(1);
    ASSERT_FALSE(m_store->Insert(samples::WholePass(5)));
    EXPECT_EQ(UnforwardedIds(*m_store), Ids({2, 3, 4, 5}));
}

}  // namespace
}  // namespace results
