/*
 * Checks how the results database behaves as a file on disk: which files opening accepts, which it
 * refuses and leaves untouched, what modes it gives them, and how writers share one. Most tests
 * put a file under one name in a temporary folder, open it through the store, then compare the
 * error kind, the message and the bytes left behind. Helpers prepare and inspect the file through
 * connections of their own, which are closed before the store opens it, except where a test holds
 * a lock on purpose. Two tables drive parameterized tests: one maps SQLite result codes to error
 * kinds, the other plants links, pipes, folders and foreign files in the database's place. Setting
 * a damaged file aside is tested with them, since it frees the name for a new database.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "results/local/result_store.h"
#include "results/local/set_aside.h"
#include "results/local/sqlite_db.h"
#include "tests/common/child_process.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/results/hostile_files.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

using harness::PrintTo;
using Kind = StoreError::Kind;
namespace fs = std::filesystem;

// symlink_status looks at the link itself, so a link whose target is missing still counts as
// existing. Plain fs::exists(path) would follow it and report nothing there.
bool Exists(const std::string& path) {
    return fs::exists(fs::symlink_status(path));
}

class StoreFileTest : public harness::TempDirTest {
protected:
    std::string DbPath() const { return PathOf("results.db"); }

    // A closed database file holding `passes` passes.
    void MakeDatabase(int passes) {
        // The store is local, so its connection closes on return. When the last connection closes,
        // SQLite folds the log back into the main file, and tests that read or overwrite the bytes
        // afterwards depend on that. With 0 passes the file still gets its schema.
        Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
        ASSERT_TRUE(store) << store.error().message;
        // Numbers start at 1, so after MakeDatabase(2) the passes can be looked up as Uuid(1) and
        // Uuid(2).
        for (int n = 1; n <= passes; ++n) {
            std::optional<StoreError> error = store->Insert(samples::WholePass(n));
            ASSERT_FALSE(error) << error->message;
        }
    }

    // Runs SQL on the file through a connection of its own.
    void RunSql(const char* sql) {
        Result<std::unique_ptr<Database>> db =
            Database::Open(DbPath(), Database::Access::kReadWrite, 1000);
        // A failed ASSERT returns from this helper alone; the calling test is marked failed but
        // carries on.
        ASSERT_TRUE(db) << db.error().message;
        std::optional<StoreError> error = (*db)->Exec(sql, "test");
        ASSERT_FALSE(error) << error->message;
    }

    std::string Pragma(const char* sql) {
        Result<std::unique_ptr<Database>> db =
            Database::Open(DbPath(), Database::Access::kReadOnly, 1000);
        EXPECT_TRUE(db) << db.error().message;
        // When the open failed, an empty string takes the place of the query's result, so just the
        // first expectation reports the failure and no null database is used.
        Result<std::string> value = db ? (*db)->QueryText(sql) : std::string();
        EXPECT_TRUE(value) << value.error().message;
        return value ? *value : "";
    }

    // Opens the path for writing, then for reading, and wants the same kind from both. Callers
    // compare the file's bytes after this returns, so one comparison covers both attempts.
    void ExpectRefused(Kind kind, const std::string& path) {
        Result<ResultStore> writing = ResultStore::OpenForWriting(path);
        ASSERT_FALSE(writing);
        EXPECT_EQ(writing.error().kind, kind) << writing.error().message;
        EXPECT_NE(writing.error().message.find(path), std::string::npos) << writing.error().message;
        Result<ResultStore> reading = ResultStore::OpenReadOnly(path);
        ASSERT_FALSE(reading);
        EXPECT_EQ(reading.error().kind, kind) << reading.error().message;
    }
};

// ---- Schema --------------------------------------------------------------------------------

TEST_F(StoreFileTest, AFreshFileHasTheSchemaVersionAndAWriteAheadLog) {
    // Neither folder exists yet, so opening for writing has to create the parents as well as the
    // file.
    std::string path = PathOf("new/folder/results.db");
    ASSERT_TRUE(ResultStore::OpenForWriting(path));
    ASSERT_TRUE(Exists(path));
    Result<std::unique_ptr<Database>> db = Database::Open(path, Database::Access::kReadOnly, 1000);
    ASSERT_TRUE(db);
    EXPECT_EQ((*db)->QueryInt("PRAGMA user_version").value(), ResultStore::kSchemaVersion);
    // Write-ahead mode is recorded in the database file itself, so this separate connection, which
    // never asked for it, still reports it.
    EXPECT_EQ((*db)->QueryText("PRAGMA journal_mode").value(), "wal");
}

TEST_F(StoreFileTest, OpeningAgainKeepsWhatIsStored) {
    MakeDatabase(2);
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_TRUE(store->Contains(samples::Uuid(2)).value());
    EXPECT_EQ(Pragma("PRAGMA user_version"), std::to_string(ResultStore::kSchemaVersion));
}

TEST_F(StoreFileTest, AFileOfANewerSchemaIsRefusedAndLeftAsItIs) {
    MakeDatabase(1);
    const std::string newer = std::to_string(ResultStore::kSchemaVersion + 1);
    // One above the version this code knows is the smallest that must be refused. The bytes are
    // read after this change, so the later comparison includes it.
    RunSql(("PRAGMA user_version = " + newer).c_str());
    std::string before = harness::ReadFile(DbPath());
    ExpectRefused(Kind::kSchemaTooNew, DbPath());
    EXPECT_EQ(harness::ReadFile(DbPath()), before);
    EXPECT_EQ(Pragma("PRAGMA user_version"), newer);
}

TEST_F(StoreFileTest, ATextFileIsNotADatabaseAndLeftAsItIs) {
    // The filler makes the text far longer than the 100-byte header of an SQLite file, so this is
    // not the case of a file too short to judge.
    std::string text = "[Plan]\r\nTITLE=EC122\r\n" + std::string(2000, '#') + "\r\n";
    WriteFile("results.db", text);
    ExpectRefused(Kind::kNotADatabase, DbPath());
    EXPECT_EQ(harness::ReadFile(DbPath()), text);
}

TEST_F(StoreFileTest, AnotherProgramsDatabaseIsNotTakenOver) {
    // SQLite treats a file of zero length as an empty database, so the next statement can build a
    // foreign one in it.
    WriteFile("results.db", "");
    RunSql("CREATE TABLE contacts (name TEXT)");
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, Kind::kNotADatabase) << store.error().message;
    // The query joins the names of all schema objects, so exactly "contacts" means the refused
    // open added no table or index of its own.
    EXPECT_EQ(Pragma("SELECT group_concat(name) FROM sqlite_schema"), "contacts");
}

TEST_F(StoreFileTest, ADamagedDatabaseIsCorruptAndLeftAsItIs) {
    MakeDatabase(200);
    std::string bytes = harness::ReadFile(DbPath());
    constexpr std::size_t kPage = 4096;
    // The overwritten range ends at page 11, so the file must be longer than that or the loop
    // would write past the string. The 200 passes are there to make it so.
    ASSERT_GT(bytes.size(), 12 * kPage);
    // Pages 4 to 11 (table and index pages alike) overwritten with garbage.
    for (std::size_t at = 3 * kPage; at < 11 * kPage; ++at) {
        // Gives values from 0 to 250 that repeat every 251 bytes: the first, at 12288, is 86016 %
        // 251 = 174. Page 1 stays intact with its header, so SQLite still recognizes the file and
        // the fault shows as kCorrupt, not kNotADatabase.
        bytes[at] = static_cast<char>(at * 7 % 251);
    }
    WriteFile("results.db", bytes);
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, Kind::kCorrupt) << store.error().message;
    EXPECT_EQ(harness::ReadFile(DbPath()), bytes);
}

// ---- Reading only --------------------------------------------------------------------------

TEST_F(StoreFileTest, ReadingOnlyNeverCreatesAFile) {
    Result<ResultStore> store = ResultStore::OpenReadOnly(DbPath());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, Kind::kCannotOpen) << store.error().message;
    // The whole folder must be empty, which rules out a stray log or shared-memory file as well as
    // the database.
    EXPECT_TRUE(fs::is_empty(m_dir.Path()));
}

TEST_F(StoreFileTest, ReadingOnlyAFileNotYetSetUpFindsNoPassAndChangesNothing) {
    WriteFile("results.db", "");
    Result<ResultStore> store = ResultStore::OpenReadOnly(DbPath());
    ASSERT_TRUE(store) << store.error().message;
    // The file has no tables yet, so a plain query would fail in SQLite. The store has to answer
    // with an empty list and zero counts instead.
    EXPECT_TRUE(store->List({}).value().empty());
    EXPECT_EQ(store->Stats({}).value().passes, 0);
    std::optional<StoreError> error = store->Insert(samples::WholePass());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::kReadOnly);
    // Still zero bytes: neither the opening, the queries nor the refused insert wrote a schema.
    EXPECT_EQ(fs::file_size(DbPath()), 0u);
}

TEST_F(StoreFileTest, AStoreOpenForReadingRefusesWrites) {
    MakeDatabase(1);
    Result<ResultStore> store = ResultStore::OpenReadOnly(DbPath());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_TRUE(store->Contains(samples::Uuid(1)).value());
    std::optional<StoreError> error = store->Insert(samples::WholePass(2));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::kReadOnly) << error->message;
}

// ---- File modes: every operator writes the same file ---------------------------------------

class Umask {
public:
    // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, so the destructor must put it back, even when an ASSERT leaves the test
    // early, or later tests would create files under it.
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Keeps the permission bits with set-user-id, set-group-id and sticky, and drops the file
    // type. If stat failed, the zeroed struct makes this 0.
    return info.st_mode & 07777;
}

TEST_F(StoreFileTest, TheDatabaseAndItsLogAreGroupWritableUnderUmask022) {
    // Under this mask a plain create gives at most 0666 & ~022 = 0644. Finding 0664 below shows
    // that the mask did not cost the group its write bit.
    Umask mask(022);
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_TRUE(store) << store.error().message;
    // The insert makes sure a log exists, and the store must stay open during the loop below:
    // SQLite deletes the -wal and -shm files when the last connection closes.
    ASSERT_FALSE(store->Insert(samples::WholePass()));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(ModeOf(DbPath() + suffix), 0664u) << suffix;
    }
}

// ---- Several writers on one file -----------------------------------------------------------

TEST_F(StoreFileTest, WritersInSeveralProcessesLoseNoPass) {
    // Sets up the schema before the fork, so the children compete over inserts and not over
    // creation. No connection is open at the fork, which matters because SQLite connections must
    // not be carried into a child.
    MakeDatabase(0);
    constexpr int kWriters = 3;
    constexpr int kEach = 30;
    proc::Child writers[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        ASSERT_TRUE(writers[w].Fork([this, w] {
            Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
            // The number of failures becomes the child's exit status. It is at most 30, so it fits
            // in the eight bits a status has and cannot wrap round to 0.
            int failures = store ? 0 : 1;
            for (int n = 1; store && n <= kEach; ++n) {
                // Insert returns an error or nothing, so a value here means failure. The numbers
                // do not overlap: writer 0 stores 1 to 30, writer 1 stores 1001 to 1030, writer 2
                // stores 2001 to 2030. The final count of 90 therefore cannot be lowered by
                // duplicates.
                failures += store->Insert(samples::WholePass(w * 1000 + n)) ? 1 : 0;
            }
            ::_exit(failures);
        }));
    }
    for (proc::Child& writer : writers) {
        std::optional<int> status = writer.WaitExit(std::chrono::seconds(60));
        ASSERT_TRUE(status);
        // WIFEXITED comes first because WEXITSTATUS has no meaning for a child ended by a signal.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    Result<ResultStore> store = ResultStore::OpenReadOnly(DbPath());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->List({}).value().size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(StoreFileTest, AWriterWaitsForAnotherOnesTransaction) {
    MakeDatabase(0);
    Result<std::unique_ptr<Database>> other =
        Database::Open(DbPath(), Database::Access::kReadWrite, 1000);
    ASSERT_TRUE(other);
    // IMMEDIATE takes the write lock at once, although nothing is written. A plain BEGIN would
    // take no lock until the first statement needed one, and the writer would have nothing to wait
    // for.
    ASSERT_FALSE((*other)->Exec("BEGIN IMMEDIATE", "test"));

    // Written by the thread and read here after join(), which is what makes the sharing correct
    // without a mutex.
    std::optional<StoreError> error;
    std::thread writer([this, &error] {
        Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
        error = store ? store->Insert(samples::WholePass()) : store.error();
    });
    // Gives the thread time to run into the lock before the commit releases it. The store must
    // therefore be willing to wait longer than these 200 ms, not report kBusy at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE((*other)->Exec("COMMIT", "test"));
    writer.join();
    EXPECT_FALSE(error) << error->message;
    EXPECT_EQ(Pragma("SELECT count(*) FROM pass"), "1");
}

// ---- Setting a damaged file aside ----------------------------------------------------------

TEST_F(StoreFileTest, SetAsideMovesTheFileWithItsLogAndTakesAFreeName) {
    // The time is passed in so that the name is predictable: the suffix keeps whole seconds in
    // UTC, 20261215T093000Z, and drops the .123.
    constexpr std::int64_t kNow = samples::kStartMs;  // 2026-12-15T09:30:00.123Z
    WriteFile("results.db", "main");
    WriteFile("results.db-wal", "wal");
    WriteFile("results.db-shm", "shm");
    std::string taken = WriteFile("results.db.corrupt-20261215T093000Z", "older");
    // Only a log carries the -2 name, with no main file beside it. The name still counts as taken,
    // because moving results.db-wal along would otherwise land on this log.
    WriteFile("results.db.corrupt-20261215T093000Z-2-wal", "a log left alone");

    Result<std::string> moved = SetAsideDatabaseAt(DbPath(), kNow);
    ASSERT_TRUE(moved) << moved.error().message;
    // The plain name is taken by a main file and -2 by a leftover log, so the first name free for
    // all three files is -3.
    EXPECT_EQ(*moved, DbPath() + ".corrupt-20261215T093000Z-3");
    EXPECT_EQ(harness::ReadFile(*moved), "main");
    EXPECT_EQ(harness::ReadFile(*moved + "-wal"), "wal");
    EXPECT_EQ(harness::ReadFile(*moved + "-shm"), "shm");
    EXPECT_EQ(harness::ReadFile(taken), "older");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(Exists(DbPath() + suffix)) << suffix;
    }
}

TEST_F(StoreFileTest, SetAsideOfAMissingFileFails) {
    Result<std::string> moved = SetAsideDatabase(DbPath());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, Kind::kCannotOpen);
    // The failed call leaves nothing behind, such as an empty file under the new name.
    EXPECT_TRUE(fs::is_empty(m_dir.Path()));
}

TEST_F(StoreFileTest, ADatabaseSetAsideMakesRoomForANewOne) {
    WriteFile("results.db",
              "not a database, but long enough to have a header" + std::string(200, '.'));
    // The order matters: this shows that the file blocks the name, so the open that succeeds at
    // the end can be put down to the move.
    ASSERT_FALSE(ResultStore::OpenForWriting(DbPath()));
    ASSERT_TRUE(SetAsideDatabase(DbPath()));
    EXPECT_TRUE(ResultStore::OpenForWriting(DbPath()));
}

// ---- SQLite's result codes as the store's kinds --------------------------------------------

struct CodeRow {
    const char* name;
    int code;
    Kind kind;
};

class SqliteCode : public testing::TestWithParam<CodeRow> {};

TEST_P(SqliteCode, MapsToItsKindAndNamesTheFile) {
    // Calls the mapping directly with a code, so no database is opened and the path need not
    // exist.
    StoreError error = SqliteError(GetParam().code, "/data/results.db", "storing", "detail");
    EXPECT_EQ(error.kind, GetParam().kind);
    // rfind with position 0 can match at the very start alone, so this reads as "begins with". The
    // other tests of messages use the same form.
    EXPECT_EQ(error.message.rfind("/data/results.db: ", 0), 0u) << error.message;
    EXPECT_NE(error.message.find("(storing: detail)"), std::string::npos) << error.message;
}

// Plain and extended codes are both listed. An extended code keeps the plain one in its low byte:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY. Mapping by exact value without
// reducing it would miss such rows.
const CodeRow kCodeRows[] = {
    {"Busy", SQLITE_BUSY, Kind::kBusy},
    {"BusySnapshot", SQLITE_BUSY_SNAPSHOT, Kind::kBusy},
    {"Locked", SQLITE_LOCKED, Kind::kBusy},
    {"Full", SQLITE_FULL, Kind::kFull},
    {"ReadOnly", SQLITE_READONLY, Kind::kReadOnly},
    {"ReadOnlyDirectory", SQLITE_READONLY_DIRECTORY, Kind::kReadOnly},
    {"NotADatabase", SQLITE_NOTADB, Kind::kNotADatabase},
    {"Corrupt", SQLITE_CORRUPT, Kind::kCorrupt},
    {"CorruptIndex", SQLITE_CORRUPT_INDEX, Kind::kCorrupt},
    {"CannotOpen", SQLITE_CANTOPEN, Kind::kCannotOpen},
    {"WriteError", SQLITE_IOERR_WRITE, Kind::kIo},
    {"Constraint", SQLITE_CONSTRAINT_PRIMARYKEY, Kind::kBadInput},
    {"Misuse", SQLITE_MISUSE, Kind::kOther},
};

// GoogleTest needs a distinct name made of letters, digits and underscores for each row, so new
// rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Codes, SqliteCode, testing::ValuesIn(kCodeRows),
                         harness::RowName<CodeRow>);

// ---- Files in the shared folder that are not ours ------------------------------------------

// What a member of the folder's group may leave under the database's name: refused with its
// path and why, for writing and for reading, and left exactly as it was, the file a link points
// to included; nothing opened for long, so that a named pipe holds nobody.
struct HostileRow {
    const char* name;
    hostile::Plant plant;
    Kind kind;
    // A fragment the message has to contain, not the whole reason. The contacts row leaves its
    // parenthesis open, so the list of tables may go on after the first.
    const char* why;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in testing::Test a second
// time, next to the one from StoreFileTest.
class HostileDatabase : public StoreFileTest, public testing::WithParamInterface<HostileRow> {
protected:
    // A folder apart from the database's, so a planted link leads out of it. It must be declared
    // before m_outside, which is built from its path.
    harness::TempDir m_elsewhere;
    std::string m_outside = m_elsewhere.PathOf(".bashrc");
};

TEST_P(HostileDatabase, IsRefusedNamingWhyAndLeftAsItIs) {
    ASSERT_TRUE(hostile::PlantAt(GetParam().plant, DbPath(), m_outside));
    // Taken before the first open and compared after both, so a change by either the writing or
    // the reading attempt is caught.
    const std::string before = hostile::Snapshot(DbPath());
    for (bool writing : {true, false}) {
        SCOPED_TRACE(writing ? "writing" : "reading");
        Result<ResultStore> store =
            writing ? ResultStore::OpenForWriting(DbPath()) : ResultStore::OpenReadOnly(DbPath());
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().kind, GetParam().kind) << store.error().message;
        EXPECT_EQ(store.error().message.rfind(DbPath() + ": ", 0), 0u) << store.error().message;
        EXPECT_NE(store.error().message.find(GetParam().why), std::string::npos)
            << store.error().message;
    }
    EXPECT_EQ(hostile::Snapshot(DbPath()), before);
    EXPECT_EQ(harness::ReadFile(m_outside), hostile::kOutsideText);
    // Opening a dangling link with permission to create makes the file it points to, so a refusal
    // that came too late would leave this one behind.
    EXPECT_FALSE(Exists(m_outside + ".new")) << "created through the link";
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(Exists(DbPath() + companion)) << companion;
    }
}

// The two foreign databases are told apart by how they are recognized: one by its tables, the
// other by an application id, which the message prints as eight hex digits (0x000004D2 is 1234).
const HostileRow kHostileRows[] = {
    {"LinkToAnotherUsersFile", hostile::Plant::kLinkToOutside, Kind::kCannotOpen,
     "a symbolic link"},
    {"LinkToDevNull", hostile::Plant::kLinkToDevNull, Kind::kCannotOpen, "a symbolic link"},
    {"LinkToAFreeName", hostile::Plant::kDanglingLink, Kind::kCannotOpen, "a symbolic link"},
    {"NamedPipe", hostile::Plant::kNamedPipe, Kind::kCannotOpen, "a named pipe"},
    {"Folder", hostile::Plant::kFolder, Kind::kCannotOpen, "a folder"},
    {"AnotherProgramsDatabase", hostile::Plant::kOtherDatabase, Kind::kNotADatabase,
     "another program (tables: contacts"},
    {"AnotherProgramsMarkedDatabase", hostile::Plant::kMarkedOtherDatabase, Kind::kNotADatabase,
     "another program (application id 0x000004D2)"},
    {"TextFile", hostile::Plant::kNotSqlite, Kind::kNotADatabase, "not an SQLite file"},
};

INSTANTIATE_TEST_SUITE_P(Planted, HostileDatabase, testing::ValuesIn(kHostileRows),
                         harness::RowName<HostileRow>);

TEST_F(StoreFileTest, ADeviceGivenAsTheDatabaseIsRefused) {
    // Names the device directly, unlike the LinkToDevNull row, which is refused for being a link
    // before the device matters.
    Result<ResultStore> store = ResultStore::OpenForWriting("/dev/null");
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, Kind::kCannotOpen);
    EXPECT_EQ(store.error().message.rfind("/dev/null: ", 0), 0u) << store.error().message;
    EXPECT_NE(store.error().message.find("a character device"), std::string::npos)
        << store.error().message;
    EXPECT_FALSE(Exists("/dev/null-wal"));
}

// SQLite opens a database's log and shared memory by name, beside it.
TEST_F(StoreFileTest, ALinkInPlaceOfTheLogIsRefusedBeforeSqliteOpensIt) {
    // A closed database has no companions left on disk, so the symlink calls below find their
    // names free, and the link is the sole reason to refuse.
    MakeDatabase(1);
    harness::TempDir elsewhere;
    std::string outside = elsewhere.Write("profile", hostile::kOutsideText);
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(companion);
        ASSERT_EQ(::symlink(outside.c_str(), (DbPath() + companion).c_str()), 0);
        Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().kind, Kind::kCannotOpen);
        // The message has to begin with the companion's path, not the database's, so the user
        // learns which file to look at.
        EXPECT_EQ(store.error().message.rfind(DbPath() + companion + ": ", 0), 0u)
            << store.error().message;
        EXPECT_EQ(harness::ReadFile(outside), hostile::kOutsideText);
        // Removes the link, not its target. If it stayed, the next round would be refused because
        // of the previous companion.
        fs::remove(DbPath() + companion);
    }
    EXPECT_TRUE(ResultStore::OpenForWriting(DbPath()));
}

// Debian's SQLite reads "file:" names as URIs with options unless told otherwise.
TEST_F(StoreFileTest, AFileNameIsNeverAnSqliteUri) {
    const std::string before = fs::current_path().string();
    // The name must begin with "file:" to be open to reading as a URI, so it has to be relative,
    // and the test moves into the temporary folder to keep the file there.
    ASSERT_EQ(::chdir(m_dir.Path().c_str()), 0);
    Result<ResultStore> store = ResultStore::OpenForWriting("file:results.db?nolock=1&mode=memory");
    std::optional<StoreError> error =
        store ? store->Insert(samples::WholePass(1)) : std::optional<StoreError>();
    // Both existence checks use relative names, so they run before the folder is changed back. The
    // assertions wait until after that, since an early return would leave the whole process in the
    // temporary folder.
    bool literal = Exists("file:results.db?nolock=1&mode=memory");
    bool taken = Exists("results.db");
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_FALSE(error) << error->message;
    EXPECT_TRUE(literal) << "the name was not taken literally";
    EXPECT_FALSE(taken) << "the name was read as a URI";
}

// ---- Which files are ours ------------------------------------------------------------------

TEST_F(StoreFileTest, OurDamagedDatabaseIsCorruptSoItMayBeSetAside) {
    ASSERT_TRUE(hostile::MakeDamagedDatabase(DbPath()));
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, Kind::kCorrupt) << store.error().message;
}

TEST_F(StoreFileTest, AFileWeMadeIsMarkedAsOurs) {
    MakeDatabase(1);
    // The four letters as ASCII bytes, highest first: 0x42 0x52 0x4B 0x52, or 0x42524B52, which is
    // 1112689490.
    EXPECT_EQ(Pragma("PRAGMA application_id"), "1112689490");  // "BRKR"
}

TEST_F(StoreFileTest, OurFileFromBeforeFilesWereMarkedIsTakenAndMarked) {
    MakeDatabase(1);
    // 0 is what SQLite reports when no application id was set, so the file keeps our tables but
    // loses the mark. Opening for writing must accept it by its tables and put the mark back.
    RunSql("PRAGMA application_id = 0");
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_TRUE(store->Contains(samples::Uuid(1)).value());
    EXPECT_EQ(Pragma("PRAGMA application_id"), "1112689490");
}

// A creation cut short leaves an empty file: its maker's next start sets it up, another user's
// station leaves it alone.
TEST_F(StoreFileTest, AnEmptyFileIsSetUpOnlyWhenThisUserOwnsIt) {
    WriteFile("results.db", "");
    ASSERT_TRUE(ResultStore::OpenForWriting(DbPath()));

    // The first half has turned the file into a real database, so a fresh empty one is needed for
    // the second. Without root the test is reported as skipped, although the first half has run by
    // then.
    fs::remove(DbPath());
    WriteFile("results.db", "");
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    // Root can write to the file whoever owns it, so the refusal below comes from the check of the
    // owner and not from missing permissions.
    ASSERT_EQ(::chown(DbPath().c_str(), 65534, 65534), 0);
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, Kind::kNotADatabase);
    EXPECT_NE(store.error().message.find("an empty file of another user (user id 65534)"),
              std::string::npos)
        << store.error().message;
    EXPECT_EQ(fs::file_size(DbPath()), 0u);
}

TEST_F(StoreFileTest, SetAsideRefusesALink) {
    harness::TempDir elsewhere;
    std::string outside = elsewhere.Write("profile", hostile::kOutsideText);
    ASSERT_EQ(::symlink(outside.c_str(), DbPath().c_str()), 0);
    Result<std::string> moved = SetAsideDatabase(DbPath());
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().message.find("a symbolic link"), std::string::npos);
    // The link is still in place and unchanged, so it was neither renamed nor followed.
    EXPECT_EQ(hostile::Snapshot(DbPath()), "link to " + outside);
}

}  // namespace
}  // namespace results
