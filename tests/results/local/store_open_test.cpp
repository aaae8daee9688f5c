// What opening the results file reads, and where the rest of it is checked.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "results/local/result_store.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/results/sample_passes.h"
#include "tests/results/set_aside_elsewhere.h"

namespace {

using harness::PrintTo;
using results::PassRecord;
using results::Result;
using results::ResultStore;
using Kind = results::StoreError::Kind;
using WholeCheck = ResultStore::WholeCheck;

// Several levels in every tree of the pass; the whole file some hundreds of pages.
constexpr int kLargeFilePasses = 4000;
// The header, the schema and a page per level of each of the thirteen tables and indexes, which
// a file of a year keeps under five levels deep.
constexpr std::int64_t kPagesAnOpenMayRead = 80;
// Of which a full file reads more than an empty one: a page per tree and level below the root.
constexpr std::int64_t kMoreLevelsThanEmpty = 13 * 2;

// Shared by the tests of how much opening reads, of damage in a tree, and of the whole check. The
// helpers are static and take a path, so one test can compare two files.
class StoreOpenTest : public harness::TempDirTest {
protected:
    std::string DbPath() const { return PathOf("results.db"); }

    // A closed file of count passes at path; its size in pages.
    static std::int64_t MakeFile(const std::string& path, int count) {
        {
            // The inner block closes the store before the file is measured. Until then, pages may
            // still sit in the write-ahead log, and the size of the main file would come out too
            // small.
            Result<ResultStore> store = ResultStore::OpenForWriting(path);
            EXPECT_TRUE(store) << store.error().message;
            std::vector<PassRecord> batch;
            for (int number = 1; number <= count; ++number) {
                PassRecord pass = samples::WholePass(number);
                pass.startedAtMs += number * 1000;
                // Gives each pass a card of its own with a fixed 15 digits: pass 4000 becomes
                // 860000001004000. Distinct values make the index by card grow with the number of
                // passes.
                pass.card[results::kImeiAttribute] = "86000000" + std::to_string(1000000 + number);
                batch.push_back(std::move(pass));
                // Stores in batches of 500, so 4000 passes take eight. The second condition
                // flushes the remainder: a count of 3 gives one batch of 3. With a count of 0 the
                // loop is skipped and the file holds the schema alone.
                if (batch.size() == 500 || number == count) {
                    EXPECT_FALSE(store->InsertBatch(batch).has_value());
                    batch.clear();
                }
            }
        }
        return PagesInFile(path);
    }

    static std::int64_t PagesInFile(const std::string& path) {
        // Assumes pages of 4096 bytes, SQLite's default.
        return static_cast<std::int64_t>(std::filesystem::file_size(path)) / 4096;
    }

    // The names of the file's tables and indexes, sorted.
    static std::vector<std::string> TreesIn(const std::string& path) {
        // Reads the schema through plain SQLite calls, so the answer does not depend on the store
        // under test. rootpage > 0 leaves out views and triggers, which have no tree of their own.
        // A failed open or query gives an empty list, which then fails the caller's comparison.
        std::vector<std::string> names;
        sqlite3* db = nullptr;
        sqlite3_stmt* query = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "SELECT name FROM sqlite_schema WHERE rootpage > 0 ORDER BY name",
                               -1, &query, nullptr) == SQLITE_OK) {
            while (sqlite3_step(query) == SQLITE_ROW) {
                // Copies the text at once, because SQLite may free or reuse it at the next step.
                names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
            }
        }
        // Runs after failures too: a handle may need closing even when the open failed, and both
        // calls accept null. The statement goes first, as it belongs to the connection.
        sqlite3_finalize(query);
        sqlite3_close_v2(db);
        return names;
    }

    static std::int64_t PagesReadOpening(const std::string& path) {
        Result<ResultStore> store = ResultStore::OpenForWriting(path);
        EXPECT_TRUE(store) << store.error().message;
        // Read straight after opening, so the count covers the opening and nothing else. On
        // failure the expectation above has already failed the test, and -1 is no possible count.
        return store ? store->PagesRead() : -1;
    }
};

TEST_F(StoreOpenTest, OpeningReadsTheSamePagesWhateverTheFileHolds) {
    const std::string empty = PathOf("empty.db");
    const std::string large = PathOf("large.db");
    MakeFile(empty, 0);
    const std::int64_t largePages = MakeFile(large, kLargeFilePasses);

    const std::int64_t readEmpty = PagesReadOpening(empty);
    const std::int64_t readLarge = PagesReadOpening(large);
    Result<ResultStore> store = ResultStore::OpenForWriting(large);
    ASSERT_TRUE(store) << store.error().message;
    // The counter runs on from the opening, so its value here is subtracted to leave what the
    // check alone reads.
    const std::int64_t beforeCheck = store->PagesRead();
    // The callback says that no pass is waiting, so the check runs to its end without giving way.
    ASSERT_EQ(store->CheckWhole([] { return false; }).value(), WholeCheck::kIntact);
    const std::int64_t readChecking = store->PagesRead() - beforeCheck;
    std::cout << "pages in the file: empty " << PagesInFile(empty) << ", large " << largePages
              << "; read opening: empty " << readEmpty << ", large " << readLarge
              << "; read by the whole check: " << readChecking << "\n";

    // Two limits, because they catch different faults: the first a costly open in general, the
    // second, 13 * 2 = 26 pages, a cost that grows with the content, even if the total stays under
    // 80.
    EXPECT_LE(readLarge, kPagesAnOpenMayRead);
    EXPECT_LE(readLarge - readEmpty, kMoreLevelsThanEmpty);
    EXPECT_LT(readLarge, largePages / 10) << "opening read a good part of the file";
    // What every open read before it checked only where passes go.
    EXPECT_GE(readChecking, largePages * 9 / 10) << "the whole check skipped most of the file";
}

// Every table and index: where the next pass goes is read, and a damaged one found, at open.
struct TreeRow {
    std::string name;
    // The name as it stands in sqlite_schema. SQLite itself names the sqlite_autoindex ones, which
    // it creates for UNIQUE and PRIMARY KEY constraints, numbered within their table.
    std::string tree;
};
// Must list the schema's trees exactly, since ThereIsNoTreeOpeningDoesNotRead compares it with a
// real file. A new table or index needs a row here, and with it gets a damage test.
const TreeRow kTrees[] = {
    {"Plan", "plan"},
    {"PlanUnique", "sqlite_autoindex_plan_1"},
    {"Step", "step"},
    {"StepUnique", "sqlite_autoindex_step_1"},
    {"Pass", "pass"},
    {"PassId", "sqlite_autoindex_pass_1"},
    {"PassByTime", "pass_by_time"},
    {"PassByCard", "pass_by_card"},
    {"PassByVerdict", "pass_by_verdict"},
    {"PassByStation", "pass_by_station"},
    {"Command", "command"},
    {"CardAttribute", "card_attribute"},
    {"PassUnforwarded", "pass_unforwarded"},
    {"TallyState", "tally_state"},
    {"TallyHour", "tally_hour"},
    {"TallyHourCards", "tally_hour_cards"},
    {"TallySocketCards", "tally_socket_cards"},
    {"TallyDuration", "tally_duration"},
    {"TallyFailure", "tally_failure"},
    {"TallyLoop", "tally_loop"},
    {"TallyCards", "tally_cards"},
    {"TallyMeasureGroup", "tally_measure_group"},
    {"TallyMeasureGroupByName", "tally_measure_group_by_name"},
    {"TallyMeasure", "tally_measure"},
    {"TallyMeasureBin", "tally_measure_bin"},
};

class DamagedTree : public StoreOpenTest, public ::testing::WithParamInterface<TreeRow> {};

TEST_P(DamagedTree, IsFoundAtOpenSoTheFileMayBeSetAside) {
    MakeFile(DbPath(), 3);
    ASSERT_EQ(samples::DamageTree(DbPath(), GetParam().tree), "");
    // Opening alone has to find the damage; nothing is queried or stored afterwards that could run
    // into it.
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_FALSE(store) << "the damage went unseen";
    EXPECT_EQ(store.error().kind, Kind::kCorrupt) << store.error().message;
}

INSTANTIATE_TEST_SUITE_P(Trees, DamagedTree, ::testing::ValuesIn(kTrees),
                         harness::RowName<TreeRow>);

TEST_F(StoreOpenTest, ThereIsNoTreeOpeningDoesNotRead) {
    MakeFile(DbPath(), 1);
    std::vector<std::string> named;
    for (const TreeRow& row : kTrees) {
        named.push_back(row.tree);
    }
    // Sorted by bytes, the same order as SQLite's default collation in TreesIn, so the two lists
    // can be compared element by element.
    std::sort(named.begin(), named.end());
    std::vector<std::string> inFile = TreesIn(DbPath());
    EXPECT_EQ(inFile, named) << "a table or index of the schema has no row above";
}

// The whole check, which opening leaves to idle time.
struct CheckRow {
    std::string name;
    bool damageFarLeaf;
    bool checkedElsewhere;  // another process holds the check's lock
    bool passArrives;
    std::optional<WholeCheck> outcome;  // none: kCorrupt
};
// The last row damages the file as well, on purpose: kElsewhere instead of kCorrupt shows that the
// check did not read the file while the lock was held.
const CheckRow kChecks[] = {
    {"IntactFile", false, false, false, WholeCheck::kIntact},
    {"DamagedFarFromWherePassesGo", true, false, false, std::nullopt},
    {"PassArrivesMeanwhile", false, false, true, WholeCheck::kStopped},
    {"AnotherProcessChecksIt", true, true, false, WholeCheck::kElsewhere},
};

class WholeFileCheck : public StoreOpenTest, public ::testing::WithParamInterface<CheckRow> {};

TEST_P(WholeFileCheck, FindsWhatOpeningLeavesAndGivesWay) {
    const CheckRow& row = GetParam();
    // The file has to be large, so that the first leaf of the index by card is not one that
    // opening reads anyway. In a tiny file the two could be the same page.
    MakeFile(DbPath(), kLargeFilePasses);
    if (row.damageFarLeaf) {
        ASSERT_EQ(samples::DamageFirstLeaf(DbPath(), "pass_by_card"), "");
    }
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    // Opening must succeed even on the damaged rows. That is the gap the whole check is there to
    // fill.
    ASSERT_TRUE(store) << "opening read the far leaf: " << store.error().message;
    // Declared out here so that the lock lasts through CheckWhole. Inside the if block it would be
    // released before the check began.
    std::optional<platform::FileLock> other;
    if (row.checkedElsewhere) {
        other.emplace(DbPath() + ".check");
        ASSERT_FALSE(other->Error()) << other->Error().message();
    }
    int asked = 0;
    // The check calls this to ask whether a pass is waiting, and true tells it to stop. Counting
    // the calls lets the test see that it asks at all, and that it stops at the first yes.
    Result<WholeCheck> checked = store->CheckWhole([&] {
        ++asked;
        return row.passArrives;
    });
    if (row.outcome) {
        ASSERT_TRUE(checked) << checked.error().message;
        EXPECT_EQ(*checked, *row.outcome);
    } else {
        ASSERT_FALSE(checked) << "the damage went unseen";
        EXPECT_EQ(checked.error().kind, Kind::kCorrupt) << checked.error().message;
    }
    // Comparing an optional with a value is false when it is empty, so the rows that expect
    // kCorrupt skip this. There the check may end before it ever asks.
    if (row.outcome == WholeCheck::kIntact) {
        EXPECT_GT(asked, 0) << "the check never asked whether a pass waits";
    }
    if (row.passArrives) {
        EXPECT_EQ(asked, 1) << "the check went on after a pass arrived";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeFileCheck, ::testing::ValuesIn(kChecks),
                         harness::RowName<CheckRow>);

}  // namespace
