/*
 * Sets the environment variables that decide where results are kept and compares the chosen
 * database path, user data folder and station name with fixed expectations. One parameterised test
 * walks a table whose rows carry three variables and whether the shared folder exists; two plain
 * tests cover the folder and the name. Variables go through ScopedEnv and have to be in place
 * before the function under test is called.
 */
#include "results/local/results_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"

namespace results {
namespace {

using harness::PrintTo;

struct PathRow {
    const char* name;
    const char* results;   // BRENKOR_RESULTS, null for unset
    const char* dataHome;  // XDG_DATA_HOME
    const char* home;
    bool sharedFolderExists;
    const char* expected;  // "<shared>" stands for the shared folder
};

class ResultsPath : public testing::TestWithParam<PathRow> {
protected:
    harness::TempDir m_dir;
};

TEST_P(ResultsPath, FollowsThePrecedence) {
    const PathRow& row = GetParam();
    harness::ScopedEnv results("BRENKOR_RESULTS", row.results);
    harness::ScopedEnv dataHome("XDG_DATA_HOME", row.dataHome);
    harness::ScopedEnv home("HOME", row.home);
    std::string shared = m_dir.PathOf("shared");
    if (row.sharedFolderExists) {
        std::filesystem::create_directory(shared);
    }
    std::string expected = row.expected;
    // The temporary folder differs from run to run, so a row cannot hold the full path. The marker
    // is eight characters long, hence replace(0, 8): "<shared>/results.db" becomes the folder's
    // path followed by "/results.db".
    if (expected.starts_with("<shared>")) {
        expected.replace(0, 8, shared);
    }
    EXPECT_EQ(ResultsDatabasePath(shared), expected);
}

const PathRow kPathRows[] = {
    {"VariableFirst", "/data/r.db", "/xdg", "/home/op", true, "/data/r.db"},
    {"EmptyVariableIsUnset", "", "/xdg", "/home/op", true, "<shared>/results.db"},
    {"SharedFolderWhenWritable", nullptr, "/xdg", "/home/op", true, "<shared>/results.db"},
    {"DataHomeWithoutSharedFolder", nullptr, "/xdg", "/home/op", false,
     "/xdg/brenkor_test/results.db"},
    {"HomeWithoutDataHome", nullptr, nullptr, "/home/op", false,
     "/home/op/.local/share/brenkor_test/results.db"},
    {"RelativeDataHomeIsIgnored", nullptr, "xdg", "/home/op", false,
     "/home/op/.local/share/brenkor_test/results.db"},
};

INSTANTIATE_TEST_SUITE_P(Paths, ResultsPath, testing::ValuesIn(kPathRows),
                         harness::RowName<PathRow>);

TEST(UserDataFolder, IsTheBrenkorFolderOfTheDataHome) {
    harness::ScopedEnv dataHome("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(UserDataFolder(), "/xdg/brenkor_test");
    dataHome.Set(nullptr);
    harness::ScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(UserDataFolder(), "/home/op/.local/share/brenkor_test");
}

TEST(StationName, IsTheVariableOrElseTheHostName) {
    harness::ScopedEnv station("BRENKOR_STATION", "line-3");
    EXPECT_EQ(StationName(), "line-3");
    // An empty value must count as unset, and the name fallen back to must itself not be empty.
    station.Set("");
    EXPECT_EQ(StationName(), platform::HostName());
    EXPECT_FALSE(StationName().empty());
}

}  // namespace
}  // namespace results
