#include "results/server/server_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "results/server/server_store.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"

namespace results {
namespace {

using harness::PrintTo;
using Kind = StoreError::Kind;

// ---- Which server: the environment, else the configuration file ----------------------------

struct ConfigRow {
    const char* name;
    const char* environment;  // BRENKOR_RESULTS_SERVER; none: unset
    const char* file;         // the configuration file; none: no file
    std::optional<std::string> server;
};

class ConfiguredServer : public harness::TempDirTest,
                         public testing::WithParamInterface<ConfigRow> {};

TEST_P(ConfiguredServer, IsFoundWhereItIsSaid) {
    harness::ScopedEnv environment("BRENKOR_RESULTS_SERVER", GetParam().environment);
    std::string path = PathOf("results.conf");
    if (GetParam().file != nullptr) {
        WriteFile("results.conf", GetParam().file);
    }
    EXPECT_EQ(ResultsServer(path), GetParam().server);
}

const ConfigRow kConfigRows[] = {
    {"EnvironmentWins", "host=line7 dbname=results", "server = host=other\n",
     "host=line7 dbname=results"},
    {"EmptyEnvironmentLeavesItToTheFile", "", "server = postgresql://line7/results\n",
     "postgresql://line7/results"},
    {"BlanksCommentsAndCrLf", nullptr,
     "# the line's server\r\n\r\n   server\t=   postgresql://line7/results?sslmode=verify-full  "
     "\r\n",
     "postgresql://line7/results?sslmode=verify-full"},
    {"CommentedOutLineIsSkipped", nullptr,
     "#server = postgresql://old/results\nserver = host=line7 dbname=results\n",
     "host=line7 dbname=results"},
    {"HashInsideTheValueStays", nullptr, "server = host=line7 application_name=a#1\n",
     "host=line7 application_name=a#1"},
    {"OtherKeysOnly", nullptr, "station = line-3\n", std::nullopt},
    {"EmptyValue", nullptr, "server =\n", std::nullopt},
    {"NoFile", nullptr, nullptr, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Sources, ConfiguredServer, testing::ValuesIn(kConfigRows),
                         harness::RowName<ConfigRow>);

TEST(ConfiguredServerFile, AFolderInPlaceOfTheFileNamesNoServer) {
    harness::ScopedEnv environment("BRENKOR_RESULTS_SERVER", nullptr);
    harness::TempDir folder;
    EXPECT_EQ(ResultsServer(folder.Path().string()), std::nullopt);
}

// ---- The server as it may be shown ---------------------------------------------------------

struct ShownRow {
    const char* name;
    const char* conninfo;
    std::vector<std::string> shows;
};

class ShownServer : public testing::TestWithParam<ShownRow> {};

TEST_P(ShownServer, KeepsEverythingButThePassword) {
    std::string shown = WithoutPassword(GetParam().conninfo);
    EXPECT_EQ(shown.find("hunter"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("password"), std::string::npos) << shown;
    for (const std::string& part : GetParam().shows) {
        EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
    }
    // What is shown reads back as itself: every value quoted as it must be.
    EXPECT_EQ(WithoutPassword(shown), shown);
}

const ShownRow kShownRows[] = {
    {"Keywords",
     "host=db7 port=5433 dbname=results user=station7 password=hunter2",
     {"host=db7", "port=5433", "dbname=results", "user=station7"}},
    {"UriWithUserAndPassword",
     "postgresql://station7:hunter2@db7:5433/results?sslmode=verify-full&sslrootcert=/etc/ca.pem",
     {"host=db7", "port=5433", "dbname=results", "user=station7", "sslmode=verify-full",
      "sslrootcert=/etc/ca.pem"}},
    {"UriWithPasswordParameter",
     "postgresql://db7/results?password=hunter2&application_name=line%203",
     {"host=db7", "application_name='line 3'"}},
    {"QuotedValues",
     "host=db7 password='hunter 2\\'s' application_name='it\\'s line 3'",
     {"host=db7", "application_name='it\\'s line 3'"}},
    {"PasswordFileAndService",
     "service=line passfile=/etc/brenkor_test/pgpass",
     {"service=line", "passfile=/etc/brenkor_test/pgpass"}},
};

INSTANTIATE_TEST_SUITE_P(Strings, ShownServer, testing::ValuesIn(kShownRows),
                         harness::RowName<ShownRow>);

TEST(ShownServerUnreadable, ShowsNoPieceOfIt) {
    std::string shown = WithoutPassword("host=db7 password=hunter2 nonsense");
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
}

// ---- Connecting to no server ---------------------------------------------------------------

struct NoServerRow {
    const char* name;
    const char* conninfo;  // each with a password, which no message may show
    Kind kind;
};

class NoServer : public testing::TestWithParam<NoServerRow> {};

TEST_P(NoServer, IsToldApartWithoutThePassword) {
    Result<ServerStore> store = ServerStore::Connect(GetParam().conninfo);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, GetParam().kind) << store.error().message;
    EXPECT_EQ(store.error().message.find("hunter2"), std::string::npos) << store.error().message;
    std::optional<StoreError> setUp = ServerStore::InitSchema(GetParam().conninfo);
    ASSERT_TRUE(setUp);
    EXPECT_EQ(setUp->kind, GetParam().kind) << setUp->message;
    EXPECT_EQ(setUp->message.find("hunter2"), std::string::npos) << setUp->message;
}

const NoServerRow kNoServerRows[] = {
    {"NoSocket", "host=/nonexistent/brenkor_test dbname=results password=hunter2",
     Kind::kUnreachable},
    {"NothingListens", "host=127.0.0.1 port=1 dbname=results password=hunter2", Kind::kUnreachable},
    {"UnreadableString", "host=127.0.0.1 password=hunter2 nonsense", Kind::kBadInput},
};

INSTANTIATE_TEST_SUITE_P(Servers, NoServer, testing::ValuesIn(kNoServerRows),
                         harness::RowName<NoServerRow>);

}  // namespace
}  // namespace results
