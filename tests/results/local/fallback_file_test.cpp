#include "results/local/fallback_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "results/common/record_json.h"
#include "tests/common/temp_dir.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

class FallbackFileTest : public harness::TempDirTest {
protected:
    std::string Path() const { return PathOf("results.db.pending.jsonl"); }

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
    ASSERT_FALSE(AppendToFallback(Path(), {samples::WholePass(3)}));
    FallbackContents contents = Read();
    ASSERT_EQ(contents.records.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(contents.records[n - 1], samples::WholePass(n));
    }
    EXPECT_TRUE(contents.badLines.empty());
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
    mode_t old = ::umask(022);
    std::optional<StoreError> error = AppendToFallback(Path(), {samples::WholePass()});
    ::umask(old);
    ASSERT_FALSE(error) << error->message;
    struct stat info {};
    ASSERT_EQ(::stat(Path().c_str(), &info), 0);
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

}  // namespace
}  // namespace results
