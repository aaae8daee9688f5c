// One database shared by the stations of several sockets while it is set aside: a store open
// before moves to the new file for every transaction, a half-renamed set is never opened, a
// stale connection's close leaves the new file's log alone, the file goes aside once however
// many find it damaged, and its passes the server has not confirmed come into the new file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "results/local/database_lock.h"
#include "results/local/result_store.h"
#include "results/local/set_aside.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/results/sample_passes.h"
#include "tests/results/set_aside_elsewhere.h"

namespace {

using harness::PrintTo;
using results::PassRecord;
using results::ResultStore;
using results::StoreError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

std::vector<PassRecord> NumberedPasses(const std::vector<int>& numbers) {
    std::vector<PassRecord> passes;
    for (int number : numbers) {
        passes.push_back(samples::WholePass(number));
    }
    return passes;
}

std::vector<std::string> IdsOf(const std::vector<int>& numbers) {
    std::vector<std::string> ids;
    for (int number : numbers) {
        ids.push_back(samples::Uuid(number));
    }
    return ids;
}

// The ids a file holds, in the order they were stored.
std::vector<std::string> StoredIds(const std::string& path) {
    std::vector<std::string> ids;
    results::Result<ResultStore> store = ResultStore::OpenReadOnly(path);
    EXPECT_TRUE(store.ok()) << store.error().message;
    if (store.ok()) {
        store->ForEach({}, false, [&ids](const PassRecord& pass) {
            // ForEach gives the latest stored first, so each id goes to the front: 4, then 3, ends
            // as 3, 4.
            ids.insert(ids.begin(), pass.id);
            return true;
        });
    }
    return ids;
}

// Unlike StoredIds it keeps the order it is given, oldest first, and works on the open store it is
// handed, so a test can ask the very store that replaced a damaged one.
std::vector<std::string> UnforwardedIds(ResultStore& store) {
    std::vector<std::string> ids;
    EXPECT_FALSE(store.ForEachUnforwarded([&ids](const PassRecord& pass) {
        ids.push_back(pass.id);
        return true;
    }));
    return ids;
}

// A wait for what another program holds that notes its pauses and gives up after a few, as the
// writer's budget does, without their time.
struct CountedWait {
    int pauses = 0;
    int allowed = 3;
    results::BusyWait AsBusyWait() {
        // With three allowed, the first three calls return true and the fourth false, which ends
        // the wait. The count is not reset, so later waits through the same object go on from it.
        // The lambda holds a pointer to this object, which must therefore stay in place for as
        // long as the wait is used.
        return [this](std::chrono::milliseconds) { return ++pauses <= allowed; };
    }
};

class SharedDatabase : public harness::TempDirTest {
protected:
    std::string m_db = PathOf("results.db");
};

// ---- a store open before another process set the file aside ----

struct StaleStoreCase {
    std::string name;
    bool setAsideByAProcess;  // else by another connection of this one
    // Runs on the store that was opened before the set-aside and carries its own expectations
    // about the call's result.
    std::function<void(ResultStore&)> act;
    std::vector<int> atPath;  // what the file at the path holds afterwards
    std::int64_t backlogAtPath;
};

class StoreOpenBeforeASetAside : public SharedDatabase,
                                 public ::testing::WithParamInterface<StaleStoreCase> {};

// The old file holds passes 1 and 2, the new one pass 3, none forwarded.
TEST_P(StoreOpenBeforeASetAside, ActsOnTheFileNowAtThePath) {
    const StaleStoreCase& row = GetParam();
    results::Result<ResultStore> stale = ResultStore::OpenForWriting(m_db);
    ASSERT_TRUE(stale.ok()) << stale.error().message;
    // These two passes mark the old file: an answer containing 1 or 2 comes from the wrong one,
    // and they must still be alone in it at the end.
    ASSERT_FALSE(stale->InsertBatch(NumberedPasses({1, 2})));

    if (row.setAsideByAProcess) {
        // Done by a forked process, the set-aside leaves no trace in this process's memory, so the
        // store has to notice it from the files.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's failed expectations live in its own copy of memory, so only the exit
            // status brings them back. _exit skips the exit handlers and the rest of the test, so
            // the child neither closes the inherited store nor goes on as a second test run.
            samples::SetAsideElsewhere(m_db, NumberedPasses({3}));
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the set-aside failed";
    } else {
        samples::SetAsideElsewhere(m_db, NumberedPasses({3}));
    }
    // The name of the set-aside file is chosen elsewhere, so it is looked up; exactly one must
    // exist.
    std::vector<std::string> setAside = results::SetAsideFilesOf(m_db);
    ASSERT_THAT(setAside, SizeIs(1));

    row.act(*stale);

    EXPECT_THAT(StoredIds(m_db), ElementsAreArray(IdsOf(row.atPath)));
    EXPECT_THAT(StoredIds(setAside[0]), ElementsAreArray(IdsOf({1, 2})))
        << "nothing was written into the file set aside";
    // A newly opened store counts the backlog, so the number comes from the file at the path and
    // not from anything the stale store remembers.
    results::Result<ResultStore> now = ResultStore::OpenForWriting(m_db);
    ASSERT_TRUE(now.ok()) << now.error().message;
    results::Result<ResultStore::Backlog> backlog = now->ForwardBacklog();
    ASSERT_TRUE(backlog.ok()) << backlog.error().message;
    EXPECT_EQ(backlog->passes, row.backlogAtPath);
}

// Passes 1 and 2 are unforwarded in the old file and 3 in the new one, so the counts tell the
// files apart: inserting 4 gives a backlog of 2 at the path, the batch of 4 and 5 gives 3, and
// marking 3 gives 0. Reads are tried as well as writes, since a read by the stale store must move
// over just as a write must.
INSTANTIATE_TEST_SUITE_P(
    Operations, StoreOpenBeforeASetAside,
    ::testing::Values(StaleStoreCase{"InsertOfAnotherConnection",
                                     false,
                                     [](ResultStore& store) {
                                         EXPECT_FALSE(store.Insert(samples::WholePass(4)));
                                     },
                                     {3, 4},
                                     2},
                      StaleStoreCase{"InsertOfAnotherProcess",
                                     true,
                                     [](ResultStore& store) {
                                         EXPECT_FALSE(store.Insert(samples::WholePass(4)));
                                     },
                                     {3, 4},
                                     2},
                      StaleStoreCase{"Batch",
                                     false,
                                     [](ResultStore& store) {
                                         EXPECT_FALSE(store.InsertBatch(NumberedPasses({4, 5})));
                                     },
                                     {3, 4, 5},
                                     3},
                      StaleStoreCase{"MarkForwarded",
                                     true,
                                     [](ResultStore& store) {
                                         EXPECT_FALSE(store.MarkForwarded(samples::Uuid(3)));
                                     },
                                     {3},
                                     0},
                      StaleStoreCase{"Unforwarded",
                                     false,
                                     [](ResultStore& store) {
                                         results::Result<std::vector<PassRecord>> passes =
                                             store.Unforwarded(10);
                                         ASSERT_TRUE(passes.ok()) << passes.error().message;
                                         // Stops unless there is exactly one pass, as front() on
                                         // an empty list is undefined; the old file would have
                                         // given two.
                                         ASSERT_THAT(*passes, SizeIs(1));
                                         EXPECT_EQ(passes->front().id, samples::Uuid(3));
                                     },
                                     {3},
                                     1},
                      StaleStoreCase{"Backlog",
                                     true,
                                     [](ResultStore& store) {
                                         results::Result<ResultStore::Backlog> backlog =
                                             store.ForwardBacklog();
                                         ASSERT_TRUE(backlog.ok()) << backlog.error().message;
                                         EXPECT_EQ(backlog->passes, 1);
                                     },
                                     {3},
                                     1},
                      StaleStoreCase{"Contains",
                                     false,
                                     [](ResultStore& store) {
                                         // Both questions are needed: yes to 3 shows that the new
                                         // file is read, no to 1 shows that the old one is not.
                                         EXPECT_TRUE(*store.Contains(samples::Uuid(3)));
                                         EXPECT_FALSE(*store.Contains(samples::Uuid(1)));
                                     },
                                     {3},
                                     1}),
    harness::RowName<StaleStoreCase>);

// The stale connection is the old file's last: were its close to end the log as usual, by the
// name it opened it by, it would remove the new file's, with a pass not yet checkpointed.
TEST_F(SharedDatabase, AStaleStoreClosingLeavesTheNewFilesLogAlone) {
    // Kept in an optional so that reset() can close it at a chosen moment, while the fresh store
    // is still open.
    std::optional<results::Result<ResultStore>> stale = ResultStore::OpenForWriting(m_db);
    ASSERT_TRUE(stale->ok()) << stale->error().message;
    ASSERT_FALSE((*stale)->Insert(samples::WholePass(1)));
    samples::SetAsideElsewhere(m_db, {});
    results::Result<ResultStore> fresh = ResultStore::OpenForWriting(m_db);
    ASSERT_TRUE(fresh.ok()) << fresh.error().message;
    ASSERT_FALSE(fresh->Insert(samples::WholePass(2)));

    stale.reset();

    // The fresh store is still open, so its own close cannot have removed the log: a missing -wal
    // could only be the stale store's doing.
    EXPECT_TRUE(std::filesystem::exists(m_db + "-wal"));
    EXPECT_THAT(StoredIds(m_db), ElementsAre(samples::Uuid(2)));
}

// ---- the set-aside itself ----

struct HalfRenamedCase {
    std::string name;
    bool walRenamed;   // the -wal went with the file already
    bool alreadyOpen;  // the store was open before: its next write waits
};

class HalfRenamedSet : public SharedDatabase,
                       public ::testing::WithParamInterface<HalfRenamedCase> {};

// Another process is between the renames of a set-aside: nobody makes a fresh file beside the
// old -wal or writes into the renamed one; each waits for the lock and gives up when its wait
// says so.
TEST_P(HalfRenamedSet, IsWaitedForNotOpened) {
    const HalfRenamedCase& row = GetParam();
    CountedWait wait;
    // The same counted wait serves this store and the one opened later, so whichever of them has
    // to wait in a row, its pauses are counted in one place.
    results::Result<ResultStore> keeper = ResultStore::OpenForWriting(m_db, wait.AsBusyWait());
    ASSERT_TRUE(keeper.ok()) << keeper.error().message;
    // SQLite removes the log when the last connection closes, so this store stays open to keep the
    // -wal there; without it there would be no second file to leave behind.
    ASSERT_FALSE(keeper->Insert(samples::WholePass(1)));
    ASSERT_TRUE(std::filesystem::exists(m_db + "-wal"));

    // Held to the end of the test, so the store under test cannot succeed by waiting long enough;
    // it has to give up.
    results::Result<results::DatabaseLock> setAside =
        results::DatabaseLock::Take(m_db, results::DatabaseLock::Mode::kExclusive, {});
    ASSERT_TRUE(setAside.ok()) << setAside.error().message;
    const std::string aside = m_db + ".corrupt-20261218T000000000Z";
    // The database file goes first and the -wal second, and the row says whether the other process
    // is caught between the two or just after both. The lock is still held in either case.
    std::filesystem::rename(m_db, aside);
    if (row.walRenamed) {
        std::filesystem::rename(m_db + "-wal", aside + "-wal");
    }

    std::optional<StoreError> error;
    if (row.alreadyOpen) {
        error = keeper->Insert(samples::WholePass(2));
    } else {
        results::Result<ResultStore> opened = ResultStore::OpenForWriting(m_db, wait.AsBusyWait());
        if (!opened.ok()) {
            error = opened.error();
        }
    }

    ASSERT_TRUE(error.has_value()) << "opened or written while the set was half renamed";
    EXPECT_EQ(error->kind, StoreError::Kind::kBusy) << error->message;
    // At least one pause shows that the store waited for the lock before giving up, rather than
    // reporting busy at once.
    EXPECT_GT(wait.pauses, 0);
    EXPECT_FALSE(std::filesystem::exists(m_db)) << "a fresh file was made beside the old -wal";
}

INSTANTIATE_TEST_SUITE_P(Moments, HalfRenamedSet,
                         ::testing::Values(HalfRenamedCase{"FileRenamedOpening", false, false},
                                           HalfRenamedCase{"FileAndWalRenamedOpening", true, false},
                                           HalfRenamedCase{"FileRenamedWriting", false, true},
                                           HalfRenamedCase{"FileAndWalRenamedWriting", true, true}),
                         harness::RowName<HalfRenamedCase>);

// Two sockets found the file damaged; the one that comes second to the lock finds the first
// one's new file and only opens it.
TEST_F(SharedDatabase, TheFileIsSetAsideOnceWhoeverFindsItDamaged) {
    // There is no SQLite header at the start, so opening fails with kNotADatabase instead of
    // taking the file for an empty database.
    WriteFile("results.db", std::string(64 * 1024, 'x'));
    results::Result<ResultStore> first = ResultStore::OpenForWriting(m_db);
    results::Result<ResultStore> second = ResultStore::OpenForWriting(m_db);
    ASSERT_FALSE(first.ok());
    ASSERT_FALSE(second.ok());
    ASSERT_EQ(second.error().kind, StoreError::Kind::kNotADatabase) << second.error().message;

    results::Result<ResultStore::Replacement> one = ResultStore::ReplaceDamaged(m_db);
    ASSERT_TRUE(one.ok()) << one.error().message;
    results::Result<ResultStore::Replacement> two = ResultStore::ReplaceDamaged(m_db);
    ASSERT_TRUE(two.ok()) << two.error().message;

    // Only the call that renamed the file reports a name, so the second one's is empty although it
    // succeeded.
    EXPECT_TRUE(one->setAsideAs.has_value());
    EXPECT_FALSE(two->setAsideAs.has_value()) << "the new file was set aside too";
    EXPECT_THAT(results::SetAsideFilesOf(m_db), ElementsAre(*one->setAsideAs));
    // The stores write in turn, the second one first, and both passes turn up at the path: both
    // are connected to the same new file.
    ASSERT_FALSE(two->store.Insert(samples::WholePass(1)));
    ASSERT_FALSE(one->store.Insert(samples::WholePass(2)));
    EXPECT_THAT(StoredIds(m_db), ElementsAre(samples::Uuid(1), samples::Uuid(2)));
}

// ---- the passes of the set-aside file ----

struct DamageCase {
    std::string name;
    // Damages the closed file; empty when done, else why not.
    std::function<std::string(const std::string& path)> damage;
    std::vector<int> imported;  // of passes 1 to 4, 2 forwarded
    // True when the replacement has to report that passes could not be read. This is no failure of
    // the replacement, which still succeeds.
    bool unread;
};

class DamagedFile : public SharedDatabase, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFile, GivesTheNewFileItsUnforwardedPassesAsFarAsTheyCanBeRead) {
    const DamageCase& row = GetParam();
    {
        // The inner scope closes the store before the damage is done; SQLite then brings the log
        // into the file, so the damage hits the stored passes themselves.
        results::Result<ResultStore> store = ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(store.ok()) << store.error().message;
        ASSERT_FALSE(store->InsertBatch(NumberedPasses({1, 2, 3, 4})));
        ASSERT_FALSE(store->MarkForwarded(samples::Uuid(2)));
    }
    const std::string why = row.damage(m_db);
    ASSERT_EQ(why, "");
    // Opening must already fail, even where only an index is damaged, as this failure is what
    // calls for a replacement.
    results::Result<ResultStore> found = ResultStore::OpenForWriting(m_db);
    ASSERT_FALSE(found.ok()) << "the damage was not found";

    results::Result<ResultStore::Replacement> replaced = ResultStore::ReplaceDamaged(m_db);

    ASSERT_TRUE(replaced.ok()) << replaced.error().message;
    ASSERT_TRUE(replaced->setAsideAs.has_value());
    EXPECT_EQ(replaced->imported, row.imported.size());
    EXPECT_EQ(replaced->unread.has_value(), row.unread)
        << (replaced->unread ? replaced->unread->message : "");
    EXPECT_THAT(UnforwardedIds(replaced->store), ElementsAreArray(IdsOf(row.imported)))
        << "taken in with their ids, in their order, still to be forwarded";
    results::Result<bool> forwarded = replaced->store.Contains(samples::Uuid(2));
    ASSERT_TRUE(forwarded.ok());
    EXPECT_FALSE(*forwarded) << "the server has it; it stays in the set-aside file only";
    EXPECT_TRUE(std::filesystem::exists(*replaced->setAsideAs)) << "kept for a person";
}

// What can be saved depends on what was hit. An index holds nothing that the table lacks, so with
// pass_by_verdict damaged 1, 3 and 4 are still read and nothing counts as unread. With the pass
// table or the whole file gone, none come over, yet the replacement still succeeds and reports the
// loss through unread.
INSTANTIATE_TEST_SUITE_P(Damages, DamagedFile,
                         ::testing::Values(DamageCase{"AnIndexThePassesAreNotReadBy",
                                                      [](const std::string& path) {
                                                          return samples::DamageTree(
                                                              path, "pass_by_verdict");
                                                      },
                                                      {1, 3, 4},
                                                      false},
                                           DamageCase{"ThePassTable",
                                                      [](const std::string& path) {
                                                          return samples::DamageTree(path, "pass");
                                                      },
                                                      {},
                                                      true},
                                           DamageCase{"NotADatabaseAnyMore",
                                                      [](const std::string& path) {
                                                          // The whole content becomes 'x', the header
                                                          // included, so no table can be found in the file.
                                                          std::filesystem::resize_file(path, 0);
                                                          std::ofstream(path, std::ios::binary)
                                                              << std::string(8192, 'x');
                                                          return std::string();
                                                      },
                                                      {},
                                                      true}),
                         harness::RowName<DamageCase>);

}  // namespace
