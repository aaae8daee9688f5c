/*
 * Exercises the file that holds passes as JSON lines beside the results database: appending,
 * reading back and setting aside. Tests write through AppendToFallback, whose empty optional means
 * success, then compare what ReadFallback gives or the raw bytes on disk. The parameterized part
 * puts a link, a pipe or a folder under the file's or its lock's name before the append, and
 * checks that the call fails and leaves both ends unchanged. The fixture gives each test a
 * temporary folder, so a file exists there only once the test makes it.
 */
#include "results/local/fallback_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "results/common/record_json.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/results/hostile_files.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

class FallbackFileTest : public harness::TempDirTest {
protected:
    // Tests that write raw content pass this same file name to WriteFile, so the two spellings
    // must stay equal.
    std::string Path() const { return PathOf("results.db.pending.jsonl"); }

    // A failed read is recorded as a test failure and gives empty contents, so the caller goes on
    // to its own checks rather than reaching into a missing result.
    FallbackContents Read() {
        Result<FallbackContents> contents = ReadFallback(Path());
        EXPECT_TRUE(contents) << contents.error().message;
        return contents ? *contents : FallbackContents{};
    }
};

TEST_F(FallbackFileTest, IsNamedAfterTheDatabase) {
    EXPECT_EQ(FallbackPathFor("/var/lib/brenkor_test/results.db"),
              "/var/lib/brenkor_test/results.db.pending.jsonl");
}

TEST_F(FallbackFileTest, AMissingFileReadsAsEmpty) {
    FallbackContents contents = Read();
    EXPECT_TRUE(contents.records.empty());
    EXPECT_TRUE(contents.badLines.empty());
}

TEST_F(FallbackFileTest, AppendsComeBackInOrderAsOneLineEach) {
    ASSERT_FALSE(AppendToFallback(Path(), {samples::WholePass(1), samples::WholePass(2)}));
    // A second call has to add to the file: replacing it would leave one record instead of three.
    ASSERT_FALSE(AppendToFallback(Path(), {samples::WholePass(3)}));
    FallbackContents contents = Read();
    ASSERT_EQ(contents.records.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(contents.records[n - 1], samples::WholePass(n));
    }
    EXPECT_TRUE(contents.badLines.empty());
    // Comparing the whole text also rules out blank lines, a header or a missing final line break,
    // which reading back alone could hide.
    EXPECT_EQ(harness::ReadFile(Path()), PassToFallbackLine(samples::WholePass(1)) + "\n" +
                                             PassToFallbackLine(samples::WholePass(2)) + "\n" +
                                             PassToFallbackLine(samples::WholePass(3)) + "\n");
}

TEST_F(FallbackFileTest, ABadLineIsReportedWithItsNumberAndTheRestIsRead) {
    std::string good = PassToFallbackLine(samples::WholePass(1));
    WriteFile("results.db.pending.jsonl", good + "\n\n{\"id\": 1}\n" + good.substr(0, 40));
    ASSERT_FALSE(AppendToFallback(Path(), {samples::WholePass(2)}));

    FallbackContents contents = Read();
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[0].id, samples::Uuid(1));
    // The record appended after a line cut short starts on a line of its own.
    EXPECT_EQ(contents.records[1].id, samples::Uuid(2));
    ASSERT_EQ(contents.badLines.size(), 2u);
    EXPECT_EQ(contents.badLines[0].first, 3u);
    EXPECT_NE(contents.badLines[0].second.find("\"id\""), std::string::npos);
    EXPECT_EQ(contents.badLines[1].first, 4u);
    // Reading keeps the file as it was.
    EXPECT_NE(harness::ReadFile(Path()).find("{\"id\": 1}"), std::string::npos);
}

TEST_F(FallbackFileTest, IsCreatedGroupWritableUnderUmask022) {
    // The umask belongs to the whole process. It is put back before the first assertion, since a
    // failing ASSERT leaves the test at once and later tests would run with the changed mask.
    mode_t old = ::umask(022);
    std::optional<StoreError> error = AppendToFallback(Path(), {samples::WholePass()});
    ::umask(old);
    ASSERT_FALSE(error) << error->message;
    struct stat info {};
    ASSERT_EQ(::stat(Path().c_str(), &info), 0);
    // Mode 0664 given at creation would come out as 0644 under umask 022, so group write has to be
    // set in spite of the mask. 07777 drops the file type but keeps the set-id and sticky bits,
    // which must be clear too.
    EXPECT_EQ(info.st_mode & 07777, 0664u);
}

TEST_F(FallbackFileTest, AFolderInItsPlaceIsAnErrorNamingThePath) {
    std::string folder = PathOf("folder");
    std::filesystem::create_directory(folder);
    std::optional<StoreError> error = AppendToFallback(folder, {samples::WholePass()});
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find(folder), std::string::npos);
    Result<FallbackContents> read = ReadFallback(folder);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find(folder), std::string::npos);
}

// ---- Files planted in the shared folder -----------------------------------------------------

// What a member of the folder's group may leave under the fallback file's name or its lock's:
// a pass is never appended through it nor the file read from it; the error names the path and
// why, and what is there stays as it was.
struct PlantedRow {
    const char* name;
    hostile::Plant plant;
    bool atLock;  // planted under the lock's name rather than the file's
    // Text looked for inside the error message, not the whole message.
    const char* why;
};

using harness::PrintTo;

class PlantedFallback : public FallbackFileTest, public testing::WithParamInterface<PlantedRow> {
protected:
    // A second folder, apart from the one with the fallback file. It must stay declared before
    // m_outside, whose initializer uses it.
    harness::TempDir m_elsewhere;
    std::string m_outside = m_elsewhere.PathOf(".bashrc");
};

TEST_P(PlantedFallback, IsNeverWrittenNorReadThroughAndNamesWhy) {
    const std::string planted = GetParam().atLock ? FallbackLockPathFor(Path()) : Path();
    ASSERT_TRUE(hostile::PlantAt(GetParam().plant, planted, m_outside));
    // Taken after planting and before the append, so the comparison at the end shows only what the
    // calls under test changed.
    const std::string before = hostile::Snapshot(planted);

    std::optional<StoreError> error = AppendToFallback(Path(), {samples::WholePass()});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, StoreError::Kind::kCannotOpen) << error->message;
    // rfind with position 0 matches only at the start, so the message must begin with the planted
    // path; for a lock row that is the lock's path, not the file's.
    EXPECT_EQ(error->message.rfind(planted + ": ", 0), 0u) << error->message;
    EXPECT_NE(error->message.find(GetParam().why), std::string::npos) << error->message;
    // With only the lock planted, there is no planted file to read, and a missing file reads as
    // empty rather than as an error.
    if (!GetParam().atLock) {
        Result<FallbackContents> read = ReadFallback(Path());
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message.find(GetParam().why), std::string::npos)
            << read.error().message;
    }
    EXPECT_EQ(hostile::Snapshot(planted), before);
    EXPECT_EQ(harness::ReadFile(m_outside), hostile::kOutsideText);
    EXPECT_FALSE(std::filesystem::exists(m_outside + ".new")) << "created through the link";
}

// The link to /dev/null is expected to be called a symbolic link, not a device: the name itself is
// judged, not what it leads to.
const PlantedRow kPlantedRows[] = {
    {"LinkToAnotherUsersFile", hostile::Plant::kLinkToOutside, false, "a symbolic link"},
    {"LinkToDevNull", hostile::Plant::kLinkToDevNull, false, "a symbolic link"},
    {"LinkToAFreeName", hostile::Plant::kDanglingLink, false, "a symbolic link"},
    {"NamedPipe", hostile::Plant::kNamedPipe, false, "a named pipe"},
    {"Folder", hostile::Plant::kFolder, false, "a folder"},
    {"LockLinkToAnotherUsersFile", hostile::Plant::kLinkToOutside, true, "a symbolic link"},
    {"LockLinkToAFreeName", hostile::Plant::kDanglingLink, true, "a symbolic link"},
    {"LockNamedPipe", hostile::Plant::kNamedPipe, true, "a named pipe"},
};

INSTANTIATE_TEST_SUITE_P(Planted, PlantedFallback, testing::ValuesIn(kPlantedRows),
                         harness::RowName<PlantedRow>);

// Appending would make its lock beside it, in /dev: reading alone is tried here.
TEST_F(FallbackFileTest, ADeviceIsNotRead) {
    // Reading /dev/null gives no bytes, so without a check of the file's kind it would pass for an
    // empty fallback file.
    Result<FallbackContents> read = ReadFallback("/dev/null");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message.rfind("/dev/null: ", 0), 0u) << read.error().message;
    EXPECT_NE(read.error().message.find("a character device"), std::string::npos)
        << read.error().message;
}

// ---- Setting an unreadable file aside ------------------------------------------------------

TEST_F(FallbackFileTest, AnUnreadableFileNeverTakesTheNameOfAnEarlierOne) {
    std::vector<std::string> names;
    // Each round writes a new bad file under the same name, which the move before has freed. The
    // first takes the plain suffix and the next ones count from 2.
    for (int time = 1; time <= 3; ++time) {
        WriteFile("results.db.pending.jsonl", "bad " + std::to_string(time) + "\n");
        Result<std::string> moved = SetAsideUnreadableFallback(Path());
        ASSERT_TRUE(moved) << moved.error().message;
        names.push_back(*moved);
    }
    EXPECT_EQ(names, (std::vector<std::string>{Path() + ".unreadable", Path() + ".unreadable-2",
                                               Path() + ".unreadable-3"}));
    // Checked after the last move, so a later file that replaced an earlier one would show: the
    // first name must still hold "bad 1".
    for (int time = 1; time <= 3; ++time) {
        EXPECT_EQ(harness::ReadFile(names[time - 1]), "bad " + std::to_string(time) + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(Path()));
}

}  // namespace
}  // namespace results
