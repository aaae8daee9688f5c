#include "results/server/server_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
    {"SslKeyPassphrase",
     "host=db7 sslkey=/etc/brenkor_test/station.key sslpassword=hunter2",
     {"host=db7", "sslkey=/etc/brenkor_test/station.key"}},
    {"UriAsDbname",
     "dbname=postgresql://station7:hunter2@db7/results",
     {"host=db7", "user=station7", "dbname=results"}},
    {"KeywordsAsDbname",
     "dbname='host=db7 password=hunter2 dbname=results' user=station7",
     {"host=db7", "user=station7", "dbname=results"}},
    {"PercentEncodedUriPassword",
     "postgresql://station7:hunter%32@db7/results",
     {"host=db7", "user=station7"}},
    {"UriPasswordAndQuotesInAQueryValue",
     "postgresql://station7:hunter2@db7/results?application_name=it%27s%20line%203",
     {"host=db7", "application_name='it\\'s line 3'"}},
};

INSTANTIATE_TEST_SUITE_P(Strings, ShownServer, testing::ValuesIn(kShownRows),
                         harness::RowName<ShownRow>);

TEST(ShownServerUnreadable, ShowsNoPieceOfIt) {
    std::string shown = WithoutPassword("host=db7 password=hunter2 nonsense");
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
}

// ---- Secrets: which one a string holds, and every text that gives one away ----------------

struct SecretRow {
    const char* name;
    const char* conninfo;
    std::optional<std::string> held;
    std::vector<std::string> texts;
};

class Secrets : public testing::TestWithParam<SecretRow> {};

TEST_P(Secrets, AreFoundWhereverTheyStand) {
    EXPECT_EQ(HeldSecret(GetParam().conninfo), GetParam().held);
    EXPECT_EQ(SecretTexts(GetParam().conninfo), GetParam().texts);
}

const SecretRow kSecretRows[] = {
    {"None", "host=db7 dbname=results user=station7", std::nullopt, {}},
    {"PasswordFileIsNoSecret", "host=db7 passfile=/root/.pgpass", std::nullopt, {}},
    {"Password", "host=db7 password=hunter2", "password", {"hunter2"}},
    {"QuotedPassword", "host=db7 password='hunter 2\\'s'", "password", {"hunter 2's"}},
    {"SslPassword", "host=db7 sslpassword=hunter2", "sslpassword", {"hunter2"}},
    {"UriUserInfo", "postgresql://u:hunter%32@db7/results", "password", {"hunter2"}},
    {"UriAsDbname",
     "dbname=postgresql://u:hunter2@db7/results",
     "password",
     {"postgresql://u:hunter2@db7/results", "hunter2"}},
    {"UnreadableHoldsNoneKnown", "host=db7 password=hunter2 nonsense", std::nullopt, {}},
};

INSTANTIATE_TEST_SUITE_P(Strings, Secrets, testing::ValuesIn(kSecretRows),
                         harness::RowName<SecretRow>);

TEST(HiddenSecrets, AreTakenOutOfAMessageLongestFirst) {
    EXPECT_EQ(HideSecrets("database \"postgresql://u:hunter2@db7/x\" does not exist; hunter2",
                          SecretTexts("dbname=postgresql://u:hunter2@db7/x")),
              "database \"(hidden)\" does not exist; (hidden)");
}

// ---- A configuration file that others may read --------------------------------------------

struct ExposedRow {
    const char* name;
    const char* file;
    unsigned mode;
    bool warned;
};

class ExposedSecret : public harness::TempDirTest,
                      public testing::WithParamInterface<ExposedRow> {};

TEST_P(ExposedSecret, IsWarnedOfOnlyWhenOthersCanReadIt) {
    std::string path = WriteFile("results.conf", GetParam().file);
    ASSERT_EQ(::chmod(path.c_str(), GetParam().mode), 0);
    std::optional<std::string> warning = ExposedSecretWarning(path);
    EXPECT_EQ(warning.has_value(), GetParam().warned);
    if (warning) {
        EXPECT_EQ(warning->find("hunter2"), std::string::npos) << *warning;
        EXPECT_EQ(warning->rfind(path + " holds a secret (", 0), 0u) << *warning;
        EXPECT_NE(warning->find("~/.pgpass"), std::string::npos) << *warning;
    }
}

const ExposedRow kExposedRows[] = {
    {"PasswordReadableByAll", "server = host=db7 password=hunter2\n", 0644, true},
    {"PasswordReadableByTheGroup", "server = host=db7 password=hunter2\n", 0640, true},
    {"UriPasswordReadableByAll", "server = postgresql://u:hunter2@db7/results\n", 0644, true},
    {"SslPasswordReadableByAll", "server = host=db7 sslpassword=hunter2\n", 0604, true},
    {"PasswordOwnerOnly", "server = host=db7 password=hunter2\n", 0600, false},
    {"NoPassword", "server = host=db7 dbname=results sslmode=verify-full\n", 0644, false},
    {"PasswordInACommentOnly", "# server = host=db7 password=hunter2\n", 0644, false},
};

INSTANTIATE_TEST_SUITE_P(Files, ExposedSecret, testing::ValuesIn(kExposedRows),
                         harness::RowName<ExposedRow>);

TEST(ExposedSecretFile, NoFileNoWarning) {
    harness::TempDir folder;
    EXPECT_EQ(ExposedSecretWarning(folder.PathOf("absent.conf")), std::nullopt);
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
