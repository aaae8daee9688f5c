#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "results/server/server_store.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"
#include "tests/results/line_server.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

using harness::PrintTo;
using Kind = StoreError::Kind;

// The schema, the roles (made twice: running them again must do no harm), and a login of each
// role for the test's database.
template <typename Server>
class WithRoles : public Server {
protected:
    void SetUp() override {
        Server::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) {
            return;
        }
        std::optional<StoreError> error = ServerStore::InitSchema(this->ConnInfo());
        ASSERT_FALSE(error) << error->message;
        for (int run = 0; run < 2; ++run) {
            proc::ToolRun roles = this->Psql(ServerStore::RolesSql());
            ASSERT_TRUE(roles.exitedZero) << roles.out;
        }
        m_station = "station_" + this->m_database;
        m_reader = "reader_" + this->m_database;
        proc::ToolRun logins = this->Psql("CREATE ROLE " + m_station + " LOGIN" + LoginClause() +
                                          " IN ROLE brenkor_station; CREATE ROLE " + m_reader +
                                          " LOGIN" + LoginClause() + " IN ROLE brenkor_reader");
        ASSERT_TRUE(logins.exitedZero) << logins.out;
    }

    virtual std::string LoginClause() const { return ""; }

    std::optional<ServerStore> Connected(const std::string& user) {
        Result<ServerStore> store = ServerStore::Connect(this->ConnInfo(user));
        EXPECT_TRUE(store) << store.error().message;
        if (!store) {
            return std::nullopt;
        }
        return std::move(*store);
    }

    std::string m_station;
    std::string m_reader;
};

using RolesTest = WithRoles<harness::LineServerTest>;

// ---- The roles -----------------------------------------------------------------------------

TEST(RolesSql, HoldsNoPassword) {
    std::string sql = ServerStore::RolesSql();
    for (char& c : sql) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(sql.find("password"), std::string::npos) << sql;
}

TEST_F(RolesTest, AStationAddsPassesButReadsNoneOfThem) {
    std::optional<ServerStore> station = Connected(m_station);
    ASSERT_TRUE(station);
    ASSERT_FALSE(station->Insert(samples::WholePass(1)));
    ASSERT_FALSE(station->Insert(samples::WholePass(1)));
    ASSERT_FALSE(station->Insert(samples::WholePass(2)));
    EXPECT_EQ(Value("SELECT count(*) FROM pass"), "2");
    EXPECT_EQ(Value("SELECT count(*) FROM command"), "6");

    Result<std::vector<PassSummary>> listed = station->List({});
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, Kind::kRefused) << listed.error().message;
    Result<std::optional<PassRecord>> got = station->Get(samples::Uuid(1));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::kRefused) << got.error().message;
    Result<PassStats> stats = station->Stats({});
    ASSERT_FALSE(stats);
    EXPECT_EQ(stats.error().kind, Kind::kRefused) << stats.error().message;
}

TEST_F(RolesTest, AReaderReadsWhatStationsSentButAddsNothing) {
    std::optional<ServerStore> station = Connected(m_station);
    ASSERT_TRUE(station);
    ASSERT_FALSE(station->Insert(samples::WholePass(1)));

    std::optional<ServerStore> reader = Connected(m_reader);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Get(samples::Uuid(1)).value(), samples::WholePass(1));
    EXPECT_EQ(reader->List({}).value().size(), 1u);
    EXPECT_EQ(reader->Stats({}).value().passes, 1);
    std::optional<StoreError> error = reader->Insert(samples::WholePass(2));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::kRefused) << error->message;
    EXPECT_EQ(Value("SELECT count(*) FROM pass"), "1");
}

struct ForbiddenRow {
    const char* name;
    bool reader;  // else the station
    const char* sql;
};

const ForbiddenRow kForbiddenRows[] = {
    {"StationSelectsPasses", false, "SELECT * FROM pass"},
    {"StationSelectsAPassColumn", false, "SELECT station FROM pass"},
    {"StationSelectsReplies", false, "SELECT reply FROM command"},
    {"StationSelectsAttributes", false, "SELECT value FROM card_attribute"},
    {"StationDeletesPasses", false, "DELETE FROM pass"},
    {"StationUpdatesPasses", false, "UPDATE pass SET verdict = 'PASS'"},
    {"StationDeletesCommands", false, "DELETE FROM command"},
    {"StationUpdatesSteps", false, "UPDATE step SET sent = 'AT'"},
    {"StationTruncates", false, "TRUNCATE command"},
    {"StationChangesTheVersion", false, "UPDATE schema_version SET version = 9"},
    {"ReaderAddsAPlan", true,
     "INSERT INTO plan (path, sha256, title, disp_type) VALUES ('p', 's', 't', 1)"},
    {"ReaderDeletesPasses", true, "DELETE FROM pass"},
    {"ReaderUpdatesCommands", true, "UPDATE command SET outcome = 0"},
};

// One database for all rows: each statement must leave it as it was.
TEST_F(RolesTest, WhatARoleMayNotDoIsRefusedAndChangesNothing) {
    std::optional<ServerStore> super = Connected("postgres");
    ASSERT_TRUE(super);
    ASSERT_FALSE(super->Insert(samples::WholePass(1)));
    auto counts = [this] {
        return Value("SELECT count(*) FROM pass") + "/" + Value("SELECT count(*) FROM command");
    };
    const std::string before = counts();
    for (const ForbiddenRow& row : kForbiddenRows) {
        SCOPED_TRACE(row.name);
        proc::ToolRun run = Psql(row.sql, row.reader ? m_reader : m_station);
        EXPECT_FALSE(run.exitedZero);
        EXPECT_NE(run.out.find("permission denied"), std::string::npos) << run.out;
        EXPECT_EQ(counts(), before);
    }
    EXPECT_EQ(super->Get(samples::Uuid(1)).value(), samples::WholePass(1));
}

// ---- Logins with passwords, from a password file -------------------------------------------

constexpr const char* kRightPassword = "right-secret-7";
constexpr const char* kWrongPassword = "wrong-secret-9";

class PasswordLogin : public WithRoles<harness::PasswordServerTest> {
protected:
    void SetUp() override {
        // The superuser's password file, for the set-up in this process.
        m_passFile.emplace("PGPASSFILE", nullptr);
        if (harness::LineServers::Get(true) != nullptr) {
            m_passFile->Set(harness::LineServers::Get(true)->PassFile().c_str());
        }
        WithRoles::SetUp();
    }

    std::string LoginClause() const override {
        return std::string(" PASSWORD '") + kRightPassword + "'";
    }

    // Logins from now on read this password file only: one line for the station's login with
    // this password, or none.
    void UsePassFile(const char* password) {
        std::string line = password != nullptr ? "*:*:*:" + m_station + ":" + password + "\n" : "";
        std::string path = m_scratch.PathOf("pgpass");
        std::ofstream(path, std::ios::trunc) << line;
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        m_passFile->Set(path.c_str());
    }

    std::optional<harness::ScopedEnv> m_passFile;
};

TEST_F(PasswordLogin, TheRightPasswordInThePasswordFileLetsTheStationIn) {
    UsePassFile(kRightPassword);
    std::optional<ServerStore> station = Connected(m_station);
    ASSERT_TRUE(station);
    EXPECT_FALSE(station->Insert(samples::WholePass(1)));
}

struct RefusalRow {
    const char* name;
    const char* filePassword;   // none: the file has no line for the login
    const char* givenPassword;  // in the connection string
};

class Refusal : public PasswordLogin, public testing::WithParamInterface<RefusalRow> {};

TEST_P(Refusal, IsRefusedWithoutShowingAPassword) {
    UsePassFile(GetParam().filePassword);
    std::string conninfo = ConnInfo(m_station);
    if (GetParam().givenPassword != nullptr) {
        conninfo += std::string(" password=") + GetParam().givenPassword;
    }
    Result<ServerStore> store = ServerStore::Connect(conninfo);
    ASSERT_FALSE(store);
    const std::string& message = store.error().message;
    EXPECT_EQ(store.error().kind, Kind::kRefused) << message;
    EXPECT_NE(message.find("user=" + m_station), std::string::npos) << message;
    EXPECT_EQ(message.find(kRightPassword), std::string::npos) << message;
    EXPECT_EQ(message.find(kWrongPassword), std::string::npos) << message;
}

const RefusalRow kRefusalRows[] = {
    {"WrongPasswordInTheFile", kWrongPassword, nullptr},
    {"NoLineInTheFile", nullptr, nullptr},
    {"WrongPasswordInTheConnectionString", nullptr, kWrongPassword},
};

INSTANTIATE_TEST_SUITE_P(Logins, Refusal, testing::ValuesIn(kRefusalRows),
                         harness::RowName<RefusalRow>);

}  // namespace
}  // namespace results
