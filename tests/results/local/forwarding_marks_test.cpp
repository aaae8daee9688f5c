/*
 * Checks how the result store keeps track of which passes are still to be forwarded, which were
 * sent and which were refused. Tests insert the same four passes, change their state with
 * MarkForwarded or MarkRefused, and look at the effect through Unforwarded, ForwardBacklog and
 * RefusedPasses. Some reopen the store to show that the state is in the file and not just in
 * memory. The last group strips a current file down to an older schema, then opens it for reading,
 * which must leave its bytes alone, and for writing, which must upgrade it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/local/result_store.h"
#include "results/local/sqlite_db.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

using harness::PrintTo;
using Kind = StoreError::Kind;

// Four passes whose starts are not in the order they were stored: the third started first.
// Without judgements, which the older files made of them cannot keep.
std::vector<PassRecord> Passes() {
    // The starts are shifted by 1000, 2000, -60000 and 4000 ms. Pass n sits at index n - 1, so
    // Passes()[2] is the pass with the earliest start.
    std::vector<PassRecord> passes;
    for (int n = 1; n <= 4; ++n) {
        PassRecord pass = samples::WithoutJudgements(samples::WholePass(n));
        pass.startedAtMs += n == 3 ? -60'000 : n * 1000;
        passes.push_back(pass);
    }
    return passes;
}

class ForwardingMarks : public harness::TempDirTest {
protected:
    std::string DbPath() const { return PathOf("results.db"); }

    void SetUp() override { Open(); }

    // Also used in the middle of a test to reopen the file. The old store is closed first, so what
    // the new one gives comes from the file.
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

    // An unknown number is no error here; callers see that nothing changed by looking at the
    // lists.
    void Mark(int number) {
        std::optional<StoreError> error = m_store->MarkForwarded(samples::Uuid(number));
        ASSERT_FALSE(error) << error->message;
    }

    std::vector<std::string> UnforwardedIds(ResultStore& store, int limit = 10) {
        Result<std::vector<PassRecord>> passes = store.Unforwarded(limit);
        EXPECT_TRUE(passes) << passes.error().message;
        std::vector<std::string> ids;
        // Both branches give a vector by value, which the loop keeps alive until it ends; after a
        // failed call it runs over an empty one.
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

    void Refuse(int number, const std::string& reason) {
        std::optional<StoreError> error = m_store->MarkRefused(samples::Uuid(number), reason);
        ASSERT_FALSE(error) << error->message;
    }

    // The refused passes as "<number> <reason>".
    std::vector<std::string> RefusedOf(ResultStore& store) {
        Result<std::vector<ResultStore::RefusedPass>> refused = store.RefusedPasses();
        EXPECT_TRUE(refused) << refused.error().message;
        std::vector<std::string> named;
        for (const ResultStore::RefusedPass& pass :
             refused ? *refused : std::vector<ResultStore::RefusedPass>()) {
            // The last group of a UUID's text starts at character 24, and stoi drops its leading
            // zeros, so an id ending in 000000000002 is shown as 2.
            named.push_back(std::to_string(std::stoi(pass.id.substr(24))) + " " + pass.reason);
        }
        return named;
    }

    // A file as an earlier program left it: schema version 1, without forwarding marks, 2,
    // without refusals, or 3, without the sums.
    void MakeOlderFile(int version) {
        // The passes go in through the current store, which is then closed so that its connection
        // does not stand in the way of the schema changes below.
        InsertAll();
        m_store.reset();
        Result<std::unique_ptr<Database>> db =
            Database::Open(DbPath(), Database::Access::kReadWrite, 1000);
        ASSERT_TRUE(db) << db.error().message;
        // Versions 1 to 3 lack these tables, so they are dropped whatever the version; the steps
        // below add up, and version 1 goes through both of them.
        std::string sql =
            "DROP TABLE tally_state; DROP TABLE tally_hour; DROP TABLE tally_hour_cards; "
            "DROP TABLE tally_socket_cards; DROP TABLE tally_duration; DROP TABLE tally_failure; "
            "DROP TABLE tally_loop; DROP TABLE tally_cards; " +
            samples::BeforeJudgementsSql();
        if (version < 3) {
            sql +=
                "ALTER TABLE pass DROP COLUMN refused_at; "
                "ALTER TABLE pass DROP COLUMN refused_reason; ";
        }
        if (version == 1) {
            // The index has to go first: SQLite refuses to drop a column that an index still uses.
            sql += "DROP INDEX pass_unforwarded; ALTER TABLE pass DROP COLUMN forwarded_at; ";
        }
        // Leaving write-ahead logging brings the logged changes into the main file and removes the
        // log, so a test that compares the bytes of that one file sees the whole database.
        sql +=
            "PRAGMA user_version = " + std::to_string(version) + "; PRAGMA journal_mode = DELETE";
        std::optional<StoreError> error = (*db)->Exec(sql.c_str(), "making an older file");
        ASSERT_FALSE(error) << error->message;
    }

    // Empty while the file is closed, as after MakeOlderFile, so a test has to call Open before it
    // uses the store again.
    std::optional<ResultStore> m_store;
};

// ---- What is still to be sent --------------------------------------------------------------

TEST_F(ForwardingMarks, UnforwardedGivesWholePassesInTheOrderStored) {
    InsertAll();
    Result<std::vector<PassRecord>> passes = m_store->Unforwarded(10);
    ASSERT_TRUE(passes) << passes.error().message;
    // The third pass started first but still comes third: the order is that of storing, not of the
    // starts.
    EXPECT_EQ(*passes, Passes());
    EXPECT_EQ(UnforwardedIds(*m_store, 2), Ids({1, 2}));
    EXPECT_TRUE(UnforwardedIds(*m_store, 0).empty());
    // SQLite takes a negative LIMIT as no limit at all, so -1 passed straight through would give
    // all four passes.
    EXPECT_TRUE(UnforwardedIds(*m_store, -1).empty());
}

TEST_F(ForwardingMarks, AMarkedPassIsNeverGivenAgain) {
    InsertAll();
    Mark(2);
    // Marking the same pass twice succeeds and changes nothing more.
    Mark(2);
    Mark(99);  // unknown: changes nothing
    EXPECT_EQ(UnforwardedIds(*m_store), Ids({1, 3, 4}));

    // Stored again, as by an import of a fallback file: still sent already.
    ASSERT_FALSE(m_store->Insert(Passes()[1]));
    // Reopening shows that the mark is kept in the file, and that the second insert did not clear
    // it there either.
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
    // The earliest start counts, not the first stored: pass 3, a minute before the others' common
    // base.
    EXPECT_EQ(m_store->ForwardBacklog()->oldestStartedAtMs, Passes()[2].startedAtMs);
    Mark(3);
    EXPECT_EQ(m_store->ForwardBacklog()->passes, 3);
    // With pass 3 gone the starts left are shifted by 1000, 2000 and 4000 ms, so pass 1 is now the
    // oldest.
    EXPECT_EQ(m_store->ForwardBacklog()->oldestStartedAtMs, Passes()[0].startedAtMs);
    for (int n : {1, 2, 4}) {
        Mark(n);
    }
    EXPECT_EQ(m_store->ForwardBacklog()->passes, 0);
    EXPECT_FALSE(m_store->ForwardBacklog()->oldestStartedAtMs);
}

TEST_F(ForwardingMarks, AStoreOpenForReadingCannotMark) {
    InsertAll();
    // m_store stays open for writing meanwhile, so the refusal to mark comes from how this second
    // store was opened.
    Result<ResultStore> reading = ResultStore::OpenReadOnly(DbPath());
    ASSERT_TRUE(reading) << reading.error().message;
    std::optional<StoreError> error = reading->MarkForwarded(samples::Uuid(1));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::kReadOnly) << error->message;
    EXPECT_EQ(UnforwardedIds(*reading), Ids({1, 2, 3, 4}));
}

// ---- Passes the server refused -------------------------------------------------------------

TEST_F(ForwardingMarks, ARefusedPassIsGonePastKeptWithItsLatestReasonAndCountedApart) {
    InsertAll();
    Refuse(2, "first reason");
    Refuse(4, "another");
    Refuse(2, "second reason");
    Refuse(99, "unknown: changes nothing");
    EXPECT_EQ(UnforwardedIds(*m_store), Ids({1, 3}));
    // Refusing pass 2 again after pass 4 replaces its reason but does not move it behind pass 4.
    EXPECT_EQ(RefusedOf(*m_store), (std::vector<std::string>{"2 second reason", "4 another"}));
    Result<ResultStore::Backlog> backlog = m_store->ForwardBacklog();
    ASSERT_TRUE(backlog) << backlog.error().message;
    // Passes 1 and 3 wait, 2 and 4 are refused. The two counts do not overlap, and the oldest
    // start is taken from the waiting ones.
    EXPECT_EQ(backlog->passes, 2);
    EXPECT_EQ(backlog->refused, 2);
    EXPECT_EQ(backlog->oldestStartedAtMs, Passes()[2].startedAtMs);
    Result<std::vector<ResultStore::RefusedPass>> refused = m_store->RefusedPasses();
    ASSERT_TRUE(refused && refused->size() == 2u);
    EXPECT_EQ(refused->front().startedAtMs, Passes()[1].startedAtMs);
    EXPECT_GT(refused->front().refusedAtMs, 0);

    // Stored at last (sent again on request), it is neither refused nor waiting any more.
    Mark(2);
    // Forwarded is final: a refusal that arrives afterwards must not bring the pass back into the
    // refused list.
    Refuse(2, "too late: changes nothing");
    EXPECT_EQ(RefusedOf(*m_store), (std::vector<std::string>{"4 another"}));
    EXPECT_EQ(UnforwardedIds(*m_store), Ids({1, 3}));
    Open();
    EXPECT_EQ(m_store->ForwardBacklog()->refused, 1);
}

// ---- A file of an earlier schema -----------------------------------------------------------

struct OlderFileRow {
    const char* name;
    int version;
};

class OlderFile : public ForwardingMarks, public testing::WithParamInterface<OlderFileRow> {};

TEST_P(OlderFile, IsReadAsItIsWhereNothingIsRefusedAndEveryPassIsStillToBeSent) {
    MakeOlderFile(GetParam().version);
    // Read once the older file is complete and closed; the same bytes are expected after the reads
    // below, so opening for reading must not upgrade the file.
    std::string before = harness::ReadFile(DbPath());

    Result<ResultStore> reading = ResultStore::OpenReadOnly(DbPath());
    ASSERT_TRUE(reading) << reading.error().message;
    EXPECT_EQ(reading->List({}).value().size(), 4u);
    EXPECT_EQ(reading->Get(samples::Uuid(1)).value(), Passes()[0]);
    EXPECT_EQ(UnforwardedIds(*reading), Ids({1, 2, 3, 4}));
    EXPECT_EQ(reading->ForwardBacklog()->passes, 4);
    EXPECT_EQ(reading->ForwardBacklog()->refused, 0);
    EXPECT_EQ(reading->ForwardBacklog()->oldestStartedAtMs, Passes()[2].startedAtMs);
    EXPECT_TRUE(RefusedOf(*reading).empty());
    EXPECT_EQ(harness::ReadFile(DbPath()), before);
}

TEST_P(OlderFile, OpenedForWritingGetsTheMarksAndKeepsItsPasses) {
    MakeOlderFile(GetParam().version);
    Open();
    // A separate connection reads the version from the file itself, while the upgraded store is
    // still open.
    Result<std::unique_ptr<Database>> db =
        Database::Open(DbPath(), Database::Access::kReadOnly, 1000);
    ASSERT_TRUE(db);
    EXPECT_EQ((*db)->QueryInt("PRAGMA user_version").value(), ResultStore::kSchemaVersion);

    Result<std::vector<PassRecord>> passes = m_store->Unforwarded(10);
    ASSERT_TRUE(passes) << passes.error().message;
    EXPECT_EQ(*passes, Passes());
    Mark(1);
    Refuse(3, "refused");
    // Unlike the four from Passes(), this one does not go through WithoutJudgements, so the
    // upgraded file must also accept what the older ones could not keep.
    ASSERT_FALSE(m_store->Insert(samples::WholePass(5)));
    // Pass 1 is sent and 3 refused, which leaves 2 and 4 from the older file and the new 5, in the
    // order stored.
    EXPECT_EQ(UnforwardedIds(*m_store), Ids({2, 4, 5}));
    EXPECT_EQ(RefusedOf(*m_store), (std::vector<std::string>{"3 refused"}));
}

// A new schema version needs a row here for the one it replaces, and a step in MakeOlderFile that
// takes away what it added.
const OlderFileRow kOlderFileRows[] = {{"Version1", 1}, {"Version2", 2}, {"Version3", 3}};
INSTANTIATE_TEST_SUITE_P(Versions, OlderFile, testing::ValuesIn(kOlderFileRows),
                         harness::RowName<OlderFileRow>);

}  // namespace
}  // namespace results
