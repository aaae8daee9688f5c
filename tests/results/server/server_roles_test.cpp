#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/common/record_json.h"
#include "results/server/server_store.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"
#include "tests/results/line_server.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

using harness::PrintTo;
using Kind = StoreError::Kind;

// The schema, the roles (made twice: running them again must do no harm), and the logins of
// the line: a station the IT listed for the sample passes' station (line-3), another station
// with only the station of its own name, a reader, and a login in neither role.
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
        m_other = "other_" + this->m_database;
        m_reader = "reader_" + this->m_database;
        m_stranger = "stranger_" + this->m_database;
        proc::ToolRun logins = this->Psql(
            "CREATE ROLE " + m_station + " LOGIN" + LoginClause() +
            " IN ROLE brenkor_station; CREATE ROLE " + m_other + " LOGIN" + LoginClause() +
            " IN ROLE brenkor_station; CREATE ROLE " + m_reader + " LOGIN" + LoginClause() +
            " IN ROLE brenkor_reader; CREATE ROLE " + m_stranger + " LOGIN" + LoginClause() +
            "; INSERT INTO brenkor.station_login (login, station) VALUES ('" + m_station +
            "', 'line-3')");
        ASSERT_TRUE(logins.exitedZero) << logins.out;
    }

    virtual std::string LoginClause() const { return ""; }

    // A store to read from, or (station) to store passes through.
    std::optional<ServerStore> Connected(const std::string& user, bool station = false) {
        Result<ServerStore> store = station ? ServerStore::ConnectStation(this->ConnInfo(user))
                                            : ServerStore::Connect(this->ConnInfo(user));
        EXPECT_TRUE(store) << store.error().message;
        if (!store) {
            return std::nullopt;
        }
        return std::move(*store);
    }

    // Everything of the results and of public, as one text: a statement that changes nothing
    // leaves it as it was.
    std::string Fingerprint() const {
        std::string tables;
        for (const char* table : {"schema_version", "plan", "step", "pass", "command",
                                  "card_attribute", "station_login"}) {
            tables += std::string(tables.empty() ? "" : ", ") +
                      "(SELECT string_agg(t::text, ',' ORDER BY t::text) FROM brenkor." + table +
                      " t)";
        }
        return this->Value(
            "SELECT md5(concat_ws('|', " + tables +
            ", (SELECT string_agg(p.proname || md5(p.prosrc) || coalesce(p.proacl::text, ''), "
            "',' ORDER BY p.proname) FROM pg_proc p WHERE p.pronamespace IN "
            "('brenkor'::regnamespace, 'public'::regnamespace)), "
            "(SELECT string_agg(c.relname || coalesce(c.relacl::text, ''), ',' ORDER BY "
            "c.relname) FROM pg_class c WHERE c.relnamespace IN ('brenkor'::regnamespace, "
            "'public'::regnamespace))))");
    }

    std::string m_station;
    std::string m_other;
    std::string m_reader;
    std::string m_stranger;
};

using RolesTest = WithRoles<harness::LineServerTest>;

// What a client of its own sends to store a pass through the station interface.
std::string StoreSql(const PassRecord& pass) {
    return "SELECT brenkor.store_pass_v1($pass$" + PassToFallbackLine(pass) + "$pass$)";
}

// ---- The roles -----------------------------------------------------------------------------

TEST(RolesSql, HoldsNoPassword) {
    std::string sql = ServerStore::RolesSql();
    for (char& c : sql) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(sql.find("password"), std::string::npos) << sql;
}

TEST_F(RolesTest, AStationStoresPassesButReadsNoneOfThem) {
    std::optional<ServerStore> station = Connected(m_station, true);
    ASSERT_TRUE(station);
    ASSERT_FALSE(station->Insert(samples::WholePass(1)));
    ASSERT_FALSE(station->Insert(samples::WholePass(1)));
    ASSERT_FALSE(station->Insert(samples::WholePass(2)));
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor.pass"), "2");
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor.command"), "6");

    Result<std::vector<PassSummary>> listed = station->List({});
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, Kind::kRefused) << listed.error().message;
    Result<std::optional<PassRecord>> got = station->Get(samples::Uuid(1));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::kRefused) << got.error().message;
    Result<PassStats> stats = station->Stats({});
    ASSERT_FALSE(stats);
    EXPECT_EQ(stats.error().kind, Kind::kRefused) << stats.error().message;
    Result<ServerStore> reading = ServerStore::Connect(ConnInfo(m_station));
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error().kind, Kind::kRefused) << reading.error().message;
}

TEST_F(RolesTest, AReaderReadsWhatStationsSentButAddsNothing) {
    std::optional<ServerStore> station = Connected(m_station, true);
    ASSERT_TRUE(station);
    ASSERT_FALSE(station->Insert(samples::WholePass(1)));

    std::optional<ServerStore> reader = Connected(m_reader);
    ASSERT_TRUE(reader);
    PassRecord stored = samples::WholePass(1);
    stored.storedBy = m_station;
    EXPECT_EQ(reader->Get(samples::Uuid(1)).value(), stored);
    EXPECT_EQ(reader->List({}).value().size(), 1u);
    EXPECT_EQ(reader->Stats({}).value().passes, 1);
    std::optional<StoreError> error = reader->Insert(samples::WholePass(2));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::kRefused) << error->message;
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor.pass"), "1");
}

// A login stores under the station of its own name and under those the IT listed for it, and
// the server keeps which login stored each pass.
TEST_F(RolesTest, AStationStoresAsItselfAndAsTheStationsItWasGiven) {
    const std::pair<std::string, PassRecord> stores[] = {
        {m_other, samples::WholePassOf(1, m_other)},
        {m_station, samples::WholePassOf(2, "line-3")},
        {m_station, samples::WholePassOf(3, m_station)},
    };
    std::optional<ServerStore> super = Connected("postgres");
    ASSERT_TRUE(super);
    for (const auto& [login, pass] : stores) {
        SCOPED_TRACE(login + " as " + pass.station);
        std::optional<ServerStore> station = Connected(login, true);
        ASSERT_TRUE(station);
        std::optional<StoreError> error = station->Insert(pass);
        ASSERT_FALSE(error) << error->message;
        PassRecord stored = pass;
        stored.storedBy = login;
        EXPECT_EQ(super->Get(pass.id).value(), stored);
    }
}

TEST_F(RolesTest, APassOfAStationTheLoginWasNotGivenIsRefusedAndNamed) {
    std::optional<ServerStore> other = Connected(m_other, true);
    ASSERT_TRUE(other);
    const std::string before = Fingerprint();
    for (const char* station : {"line-3", "st07"}) {
        SCOPED_TRACE(station);
        std::optional<StoreError> error = other->Insert(samples::WholePassOf(4, station));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, Kind::kRefused) << error->message;
        EXPECT_THAT(error->message,
                    testing::AllOf(testing::HasSubstr(samples::Uuid(4)),
                                   testing::HasSubstr(m_other), testing::HasSubstr(station)));
    }
    EXPECT_EQ(Fingerprint(), before);
}

// One call, one round trip: stored now, stored before, or refused.
TEST_F(RolesTest, StoringAPassIsOneRoundTrip) {
    std::optional<ServerStore> station = Connected(m_station, true);
    ASSERT_TRUE(station);
    const PassRecord passes[] = {samples::WholePass(1), samples::WholePass(1),
                                 samples::FailedPass(), samples::WholePassOf(5, "st07")};
    for (const PassRecord& pass : passes) {
        SCOPED_TRACE(pass.id);
        std::int64_t before = station->RoundTrips();
        station->Insert(pass);
        EXPECT_EQ(station->RoundTrips() - before, 1);
    }
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor.pass"), "2");
}

enum class Who { kStation, kOtherStation, kReader, kStranger };

struct ForbiddenRow {
    const char* name;
    Who who;
    std::string sql;
    // What psql prints: part of the error when refused, else the whole answer.
    std::string shows;
    bool refused = true;
};

// The statements a login may try with any client of its own. None changes anything: each is
// refused, or (a pass the server has already, resent with other rows) stores nothing.
std::vector<ForbiddenRow> ForbiddenRows(const std::string& otherStation) {
    const std::string denied = "permission denied";
    PassRecord moreRows = samples::WholePass(1);
    moreRows.commands.push_back(samples::Command(4, "Extra", "AT+EXTRA", "OK", Outcome::kPass));
    moreRows.card["operator"] = "forged";
    PassRecord underItsName = moreRows;
    underItsName.station = otherStation;
    return {
        // Reading and changing the tables
        {"StationSelectsPasses", Who::kStation, "SELECT * FROM brenkor.pass", denied},
        {"StationSelectsPassIds", Who::kStation, "SELECT id FROM brenkor.pass", denied},
        {"StationSelectsReplies", Who::kStation, "SELECT reply FROM brenkor.command", denied},
        {"StationSelectsAttributes", Who::kStation, "SELECT value FROM brenkor.card_attribute",
         denied},
        {"StationSelectsTheStationLogins", Who::kStation, "SELECT * FROM brenkor.station_login",
         denied},
        {"StationDeletesPasses", Who::kStation, "DELETE FROM brenkor.pass", denied},
        {"StationUpdatesPasses", Who::kStation, "UPDATE brenkor.pass SET verdict = 'PASS'", denied},
        {"StationDeletesCommands", Who::kStation, "DELETE FROM brenkor.command", denied},
        {"StationUpdatesSteps", Who::kStation, "UPDATE brenkor.step SET sent = 'AT'", denied},
        {"StationTruncates", Who::kStation, "TRUNCATE brenkor.command", denied},
        {"StationChangesTheVersion", Who::kStation, "UPDATE brenkor.schema_version SET version = 9",
         denied},
        // Inserting into each table
        {"StationInsertsAVersion", Who::kStation, "INSERT INTO brenkor.schema_version VALUES (9)",
         denied},
        {"StationInsertsAPlan", Who::kStation,
         "INSERT INTO brenkor.plan (path, sha256, title, disp_type) VALUES ('p', 's', 't', 1)",
         denied},
        {"StationInsertsAStep", Who::kStation,
         "INSERT INTO brenkor.step (section, description, command_type, sent, expected) "
         "VALUES ('s', 'd', 1, 'AT', 'OK')",
         denied},
        {"StationInsertsAPass", Who::kStation,
         "INSERT INTO brenkor.pass (id, station, socket, started_at, ended_at, duration_ms, plan, "
         "verdict) VALUES ('x', 'line-3', 1, 0, 0, 0, 1, 'PASS')",
         denied},
        {"StationAddsACommandToAnotherPass", Who::kOtherStation,
         "INSERT INTO brenkor.command (pass, position, step, reply, outcome, attempts, "
         "elapsed_ms) VALUES (1, 9, 1, '', 0, 1, 1)",
         denied},
        {"StationAddsAnAttributeToAnotherPass", Who::kOtherStation,
         "INSERT INTO brenkor.card_attribute (pass, name, value) VALUES (1, 'operator', 'forged')",
         denied},
        {"StationListsItselfForAnotherStation", Who::kOtherStation,
         "INSERT INTO brenkor.station_login (login, station) VALUES (session_user, 'line-3')",
         denied},
        {"StationTakesAPassNumber", Who::kStation, "SELECT nextval('brenkor.pass_seq_seq')",
         denied},
        // Through the station interface
        {"StationStoresAPassOfAnotherStation", Who::kOtherStation,
         StoreSql(samples::WholePassOf(7, "line-3")), "may not store passes of station line-3"},
        {"StationStoresAPassOfAStationNotListed", Who::kStation,
         StoreSql(samples::WholePassOf(8, "st07")), "may not store passes of station st07"},
        {"StationResendsItsPassWithMoreRows", Who::kStation, StoreSql(moreRows), "f", false},
        {"StationResendsAnotherPassUnderItsOwnName", Who::kOtherStation, StoreSql(underItsName),
         "f", false},
        // Functions that are not the role's, and making functions of its own
        {"ReaderStoresAPass", Who::kReader, StoreSql(samples::WholePassOf(9, "line-3")),
         "permission denied for function store_pass_v1"},
        {"ReaderAsksForTheInterfaceVersions", Who::kReader, "SELECT brenkor.interface_versions()",
         "permission denied for function interface_versions"},
        {"StrangerAsksForTheInterfaceVersions", Who::kStranger,
         "SELECT brenkor.interface_versions()", denied},
        {"StrangerStoresAPass", Who::kStranger, StoreSql(samples::WholePassOf(10, "line-3")),
         denied},
        {"StationCallsAFunctionOfTheInterfacesOwn", Who::kStation,
         "SELECT brenkor.shape_problem('{}', ARRAY['id', 'string'])",
         "permission denied for function shape_problem"},
        {"StationReplacesTheStoreFunction", Who::kStation,
         "CREATE OR REPLACE FUNCTION brenkor.store_pass_v1(pass json) RETURNS boolean "
         "LANGUAGE sql AS 'SELECT true'",
         "permission denied for schema brenkor"},
        {"StationCreatesATableInTheSchema", Who::kStation, "CREATE TABLE brenkor.mine (x int)",
         "permission denied for schema brenkor"},
        {"StationCreatesAFunctionInPublic", Who::kStation,
         "CREATE FUNCTION public.currval(text) RETURNS bigint LANGUAGE sql AS 'SELECT 1::bigint'",
         "permission denied for schema public"},
        // A reader only reads
        {"ReaderAddsAPlan", Who::kReader,
         "INSERT INTO brenkor.plan (path, sha256, title, disp_type) VALUES ('p', 's', 't', 1)",
         denied},
        {"ReaderDeletesPasses", Who::kReader, "DELETE FROM brenkor.pass", denied},
        {"ReaderUpdatesCommands", Who::kReader, "UPDATE brenkor.command SET outcome = 0", denied},
        {"ReaderListsAStationForALogin", Who::kReader,
         "INSERT INTO brenkor.station_login (login, station) VALUES (session_user, 'line-3')",
         denied},
    };
}

// One database for all rows: each statement must leave it as it was.
TEST_F(RolesTest, WhatARoleMayNotDoChangesNothing) {
    std::optional<ServerStore> station = Connected(m_station, true);
    ASSERT_TRUE(station);
    ASSERT_FALSE(station->Insert(samples::WholePass(1)));
    const std::string before = Fingerprint();
    for (const ForbiddenRow& row : ForbiddenRows(m_other)) {
        SCOPED_TRACE(row.name);
        const std::string& login = row.who == Who::kStation        ? m_station
                                   : row.who == Who::kOtherStation ? m_other
                                   : row.who == Who::kReader       ? m_reader
                                                                   : m_stranger;
        proc::ToolRun run = Psql(row.sql, login);
        if (row.refused) {
            EXPECT_FALSE(run.exitedZero) << run.out;
            EXPECT_THAT(run.out, testing::HasSubstr(row.shows));
        } else {
            EXPECT_TRUE(run.exitedZero) << run.out;
            EXPECT_EQ(run.out, row.shows);
        }
        EXPECT_EQ(Fingerprint(), before);
    }
    PassRecord stored = samples::WholePass(1);
    stored.storedBy = m_station;
    EXPECT_EQ(Connected("postgres")->Get(samples::Uuid(1)).value(), stored);
}

// ---- Names that another login could put in front of the server's -------------------------

// Each object a login that may create in public (as PUBLIC may on clusters made before
// PostgreSQL 15) makes there, named as what the server's statements use, noting in
// public.stood_in whenever it is called in place of the real one.
struct ShadowRow {
    const char* name;
    const char* sql;
};

const ShadowRow kShadowRows[] = {
    {"Currval",
     "CREATE FUNCTION public.currval(text) RETURNS bigint LANGUAGE sql AS "
     "$$INSERT INTO public.stood_in VALUES ('currval'); SELECT 1::bigint$$"},
    {"Nextval",
     "CREATE FUNCTION public.nextval(text) RETURNS bigint LANGUAGE sql AS "
     "$$INSERT INTO public.stood_in VALUES ('nextval'); SELECT 1::bigint$$"},
    {"HasTablePrivilege",
     "CREATE FUNCTION public.has_table_privilege(name, text, text) RETURNS boolean LANGUAGE sql "
     "AS $$INSERT INTO public.stood_in VALUES ('has_table_privilege'); SELECT true$$"},
    {"JsonbTypeof",
     "CREATE FUNCTION public.jsonb_typeof(jsonb) RETURNS text LANGUAGE sql AS "
     "$$INSERT INTO public.stood_in VALUES ('jsonb_typeof'); SELECT 'object'$$"},
    {"Decode",
     "CREATE FUNCTION public.decode(text, text) RETURNS bytea LANGUAGE sql AS "
     "$$INSERT INTO public.stood_in VALUES ('decode'); SELECT '\\x00'::bytea$$"},
    {"Replace",
     "CREATE FUNCTION public.replace(text, text, text) RETURNS text LANGUAGE sql AS "
     "$$INSERT INTO public.stood_in VALUES ('replace'); SELECT $1$$"},
    {"Substr",
     "CREATE FUNCTION public.substr(text, integer, text) RETURNS text LANGUAGE sql AS "
     "$$INSERT INTO public.stood_in VALUES ('substr'); SELECT $1$$"},
    {"Tables",
     "CREATE TABLE public.pass (seq bigint, id text, station text); "
     "CREATE TABLE public.plan (id int); CREATE TABLE public.step (id int); "
     "CREATE TABLE public.command (pass bigint); CREATE TABLE public.card_attribute (pass bigint); "
     "CREATE TABLE public.schema_version (version int); "
     "INSERT INTO public.schema_version VALUES (99)"},
    {"StationLogins",
     "CREATE TABLE public.station_login (login name, station text); "
     "INSERT INTO public.station_login VALUES (session_user, 'line-3')"},
};

TEST_F(RolesTest, WhatALoginMakesInPublicStandsInForNothing) {
    const std::string intruder = "intruder_" + m_database;
    ASSERT_TRUE(Psql("CREATE ROLE " + intruder +
                     " LOGIN IN ROLE brenkor_station; GRANT CREATE ON "
                     "SCHEMA public TO " +
                     intruder)
                    .exitedZero);
    proc::ToolRun noted =
        Psql("CREATE TABLE public.stood_in (what text); GRANT INSERT ON public.stood_in TO PUBLIC",
             intruder);
    ASSERT_TRUE(noted.exitedZero) << noted.out;
    for (const ShadowRow& row : kShadowRows) {
        SCOPED_TRACE(row.name);
        proc::ToolRun made = Psql(row.sql, intruder);
        ASSERT_TRUE(made.exitedZero) << made.out;
    }

    std::optional<ServerStore> station = Connected(m_station, true);
    ASSERT_TRUE(station);
    const PassRecord passes[] = {samples::WholePass(1), samples::FailedPass()};
    for (const PassRecord& pass : passes) {
        ASSERT_FALSE(station->Insert(pass));
    }
    Result<ServerStore> intruding = ServerStore::ConnectStation(ConnInfo(intruder));
    ASSERT_TRUE(intruding) << intruding.error().message;
    std::optional<StoreError> forged = intruding->Insert(samples::WholePassOf(3, "line-3"));
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->kind, Kind::kRefused) << forged->message;

    // Every pass whole with its own commands, whoever reads it.
    for (const std::string& login : {m_reader, std::string("postgres")}) {
        SCOPED_TRACE(login);
        std::optional<ServerStore> reader = Connected(login);
        ASSERT_TRUE(reader);
        for (const PassRecord& pass : passes) {
            PassRecord stored = pass;
            stored.storedBy = m_station;
            EXPECT_EQ(reader->Get(pass.id).value(), stored);
        }
        PassFilter byPlan;
        byPlan.planSha = "aaaa";
        EXPECT_EQ(reader->List(byPlan).value().size(), 2u);
    }
    EXPECT_EQ(Value("SELECT string_agg(pass::text || ':' || n::text, ',' ORDER BY pass) FROM "
                    "(SELECT pass, count(*) AS n FROM brenkor.command GROUP BY pass) c"),
              "1:3,2:3");
    EXPECT_EQ(Value("SELECT count(*) FROM public.stood_in"), "0")
        << Value("SELECT string_agg(what, ',') FROM public.stood_in");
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
    std::optional<ServerStore> station = Connected(m_station, true);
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
