// The server's schema from the outside: a server the previous release set up is brought into
// the results' own schema with nothing lost, every function is pinned and callable only by the
// roles it is for, a station and a reader tell each kind of server apart, and the station
// interface refuses a pass it cannot take whole, naming it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/common/record_json.h"
#include "results/server/pg_connection.h"
#include "results/server/server_store.h"
#include "tests/common/station_login.h"
#include "tests/common/table_rows.h"
#include "tests/results/line_server.h"
#include "tests/results/newer_server.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

using harness::PrintTo;
using Kind = StoreError::Kind;
using ::testing::HasSubstr;

// Each byte becomes two digits, high half first, so "AT" (0x41 0x54) gives "4154". The loop
// variable is unsigned char because a signed one would turn 0xF0 negative, and the shifted value
// would index before kDigits.
std::string HexOf(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

// A text as SQL, whatever bytes it holds.
std::string TextSql(std::string_view text) {
    // The hex holds only 0-9 and a-f, so no quote or backslash of the text can end the SQL
    // literal. decode gives bytes, and convert_from reads them as UTF-8 text.
    return "convert_from(decode('" + HexOf(text) + "', 'hex'), 'UTF8')";
}

// An absent text becomes the bare word NULL. A present but empty one still goes through TextSql
// and stays an empty text, so the two remain distinct in the row.
std::string OptionalSql(const std::optional<std::string>& text) {
    return text ? TextSql(*text) : "NULL";
}

// A scalar subquery that finds a step's id by all five of its columns. The step must be inserted
// before the statement using it runs: with no match the subquery yields NULL, not an error.
std::string StepSql(const CommandResult& command) {
    return "(SELECT id FROM public.step WHERE section = " + TextSql(command.section) +
           " AND description = " + TextSql(command.description) +
           " AND command_type = " + std::to_string(command.commandType) +
           " AND sent = " + TextSql(command.sent) + " AND expected = " + TextSql(command.expected) +
           ")";
}

// The rows the previous release's station inserted for a pass, into version 1's tables.
std::string Version1Rows(const PassRecord& pass) {
    // Only text is built here. The lookup runs inside the INSERT INTO public.pass further down, by
    // which time the plan row exists.
    const std::string plan = "(SELECT id FROM public.plan WHERE path = " + TextSql(pass.plan.path) +
                             " AND sha256 = " + TextSql(pass.plan.sha256) +
                             " AND title = " + TextSql(pass.plan.title) +
                             " AND disp_type = " + std::to_string(pass.plan.dispType) + ")";
    // ON CONFLICT DO NOTHING keeps a plan that is already there, and in that case the INSERT would
    // return no id. That is why the id is looked up by the plan's columns instead.
    std::string sql = "INSERT INTO public.plan (path, sha256, title, disp_type) VALUES (" +
                      TextSql(pass.plan.path) + ", " + TextSql(pass.plan.sha256) + ", " +
                      TextSql(pass.plan.title) + ", " + std::to_string(pass.plan.dispType) +
                      ") ON CONFLICT DO NOTHING;";
    // The word NULL serves twice: it is the SQL written when no command failed, and the mark that
    // no failure has been met yet.
    std::string failedStep = "NULL";
    std::string failedPosition = "NULL";
    for (const CommandResult& command : pass.commands) {
        // Steps are shared between passes, so one that is already stored is left alone and StepSql
        // finds it later.
        sql +=
            "INSERT INTO public.step (section, description, command_type, sent, expected) "
            "VALUES (" +
            TextSql(command.section) + ", " + TextSql(command.description) + ", " +
            std::to_string(command.commandType) + ", " + TextSql(command.sent) + ", " +
            TextSql(command.expected) + ") ON CONFLICT DO NOTHING;";
        // Only the first failing command is kept. StepSql's text starts with "(SELECT", so once it
        // is set the comparison with "NULL" stops later failures from replacing it.
        if (command.outcome == Outcome::kFail && failedStep == "NULL") {
            failedStep = StepSql(command);
            failedPosition = std::to_string(command.position);
        }
    }
    // This attribute goes into the card column of the pass itself, so the loop over the card at
    // the end leaves it out. A card without it stores NULL there.
    auto imei = pass.card.find(kImeiAttribute);
    // The columns are named so that the sequence number can be left out and drawn from
    // pass_seq_seq. The rows after this one depend on that draw.
    sql +=
        "INSERT INTO public.pass (id, station, socket, started_at, ended_at, duration_ms, "
        "plan, loop_index, loop_total, card, verdict, reason, failed_step, failed_position) "
        "VALUES (" +
        TextSql(pass.id) + ", " + TextSql(pass.station) + ", " + std::to_string(pass.socket) +
        ", " + std::to_string(pass.startedAtMs) + ", " + std::to_string(pass.endedAtMs) + ", " +
        std::to_string(pass.durationMs) + ", " + plan + ", " +
        (pass.loop ? std::to_string(pass.loop->index) : "NULL") + ", " +
        (pass.loop ? std::to_string(pass.loop->total) : "NULL") + ", " +
        (imei != pass.card.end() ? TextSql(imei->second) : "NULL") + ", '" +
        VerdictName(pass.verdict) + "', " + OptionalSql(pass.reason) + ", " + failedStep + ", " +
        failedPosition + ");";
    // currval gives the number this session drew last, which belongs to the pass just inserted.
    // The rows must therefore follow their own pass in the same session. When the SQL of two
    // passes is joined, the first one's commands come before the second pass draws its number.
    for (const CommandResult& command : pass.commands) {
        // There is no column list, so the values must stand in the order of the table's columns.
        // The reply is decoded but not converted to text, because it may hold NUL or bytes that
        // are not UTF-8.
        sql += "INSERT INTO public.command VALUES (currval('public.pass_seq_seq'), " +
               std::to_string(command.position) + ", " + StepSql(command) + ", decode('" +
               HexOf(command.reply) + "', 'hex'), " +
               std::to_string(static_cast<int>(command.outcome)) + ", " +
               std::to_string(command.attempts) + ", " + std::to_string(command.elapsedMs) + ");";
    }
    for (const auto& [name, value] : pass.card) {
        if (name != kImeiAttribute) {
            sql += "INSERT INTO public.card_attribute VALUES (currval('public.pass_seq_seq'), " +
                   TextSql(name) + ", " + TextSql(value) + ");";
        }
    }
    return sql;
}

// Adds a way to read back through ServerStore what a test stored, so that tests compare whole
// PassRecords and use SQL only for what the store does not show.
class SchemaTest : public harness::LineServerTest {
protected:
    // A failed connection is recorded as a test failure and returned as nullopt, so callers assert
    // on the result before they dereference it.
    std::optional<ServerStore> Reader(const std::string& user = "postgres") {
        Result<ServerStore> store = ServerStore::Connect(ConnInfo(user));
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. The message after << is evaluated only on failure, when there
        // is an error to read.
        EXPECT_TRUE(store) << store.error().message;
        return store ? std::optional(std::move(*store)) : std::nullopt;
    }
};

// ---- A server the previous release set up ---------------------------------------------------

TEST_F(SchemaTest, AVersion1ServerIsMovedIntoItsSchemaAndKeepsItsPasses) {
    // PostgreSQL roles belong to the whole server and not to one database, so the database's name
    // is put into the role's name to keep it apart from those of other databases. The name goes
    // into the SQL unquoted and must be a plain lower-case identifier.
    const std::string login = "station_" + m_database;
    ASSERT_TRUE(Psql("CREATE ROLE " + login + " LOGIN").exitedZero);
    // Here an empty optional means success and a filled one says what went wrong. InitSchema and
    // Insert report the same way, which is why success is asserted with ASSERT_FALSE.
    std::optional<std::string> why =
        harness::MakeVersion1StationSchema(*m_server, m_database, login);
    ASSERT_FALSE(why) << *why;
    // Both passes go in with one call. They are read back below as Uuid(1) and Uuid(2), after the
    // move.
    proc::ToolRun old =
        Psql(Version1Rows(samples::WholePass(1)) + Version1Rows(samples::FailedPass()));
    ASSERT_TRUE(old.exitedZero) << old.out;

    std::optional<StoreError> error = ServerStore::InitSchema(ConnInfo());
    ASSERT_FALSE(error) << error->message;

    // pg_class lists indexes and sequences as well as tables, so a count of 0 shows that none of
    // these stayed behind in public.
    EXPECT_EQ(Value("SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace"),
              "0");
    std::optional<ServerStore> reader = Reader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Get(samples::Uuid(1)).value(),
              samples::WithoutJudgements(samples::WholePass(1)))
        << "stored before the server kept who stored a pass or what measuring keys judged";
    EXPECT_EQ(reader->Get(samples::Uuid(2)).value(),
              samples::WithoutJudgements(samples::FailedPass()));
    // The failed pass was inserted second and is expected first in the list. Its command's text
    // shows that the link from the pass to its failed step outlived the move.
    EXPECT_EQ(reader->List({}).value()[0].failedCommand, "AT^RAW");

    // Its station role keeps no right on a table, and stores through the interface without
    // the roles' SQL being run again.
    EXPECT_EQ(Value("SELECT bool_or(CASE c.relkind WHEN 'S' THEN has_sequence_privilege("
                    "'brenkor_station', c.oid, 'USAGE, SELECT, UPDATE') ELSE has_table_privilege("
                    "'brenkor_station', c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE') END) "
                    "FROM pg_class c WHERE c.relnamespace = 'brenkor'::regnamespace "
                    "AND c.relkind IN ('r', 'S')"),
              "f");
    Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo(login));
    ASSERT_TRUE(station) << station.error().message;
    ASSERT_FALSE(station->Insert(samples::WholePassOf(3, login)));
    PassRecord stored = samples::WholePassOf(3, login);
    // The record sent does not say who stored it. The server adds the login the station connected
    // with, so the expected record gets it here.
    stored.storedBy = login;
    EXPECT_EQ(reader->Get(samples::Uuid(3)).value(), stored);

    // What the previous release's station sends no longer reaches a table.
    proc::ToolRun previous = Psql(
        "INSERT INTO pass (id, station, socket, started_at, ended_at, duration_ms, plan, verdict) "
        "VALUES ('old', 'line-3', 1, 0, 0, 0, 1, 'PASS')",
        login);
    EXPECT_FALSE(previous.exitedZero) << previous.out;
    // Two passes moved from version 1 and one stored through the interface; the refused INSERT
    // added none.
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor.pass"), "3");
}

// The previous release's server: its keys took no text longer than a row of an index; brought
// up to date, it keeps its passes and its stations' connections, and takes a card value of
// any length.
TEST_F(SchemaTest, AVersion2ServerTakesValuesOfAnyLengthOnceServerInitBringsItUpToDate) {
    // The plan stops the schema at version 2, so the server really has the older tables and keys
    // and not just an older version number.
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo(), SchemaPlan{.version = 2, .newerSteps = {}}));
    // This connection is opened before the upgrade and used again after it, which shows that a
    // connected station need not reconnect.
    Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
    ASSERT_TRUE(station) << station.error().message;
    ASSERT_FALSE(station->Insert(samples::WholePass(1)));
    PassRecord longCard = samples::WholePass(2);
    // A PostgreSQL B-tree entry holds at most about a third of an 8 kB page, roughly 2700 bytes.
    // 3000 bytes exceed that, and noise is used because a repetitive value could be compressed to
    // fit.
    longCard.card[kImeiAttribute] = samples::Noise(3000);
    std::optional<StoreError> refused = station->Insert(longCard);
    ASSERT_TRUE(refused) << "version 2 indexed the whole card";
    EXPECT_EQ(refused->kind, Kind::kBadInput) << refused->message;

    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    EXPECT_EQ(Value("SELECT version FROM brenkor.schema_version"),
              std::to_string(ServerStore::kSchemaVersion));
    // The very record refused above goes in over the same connection, so the refusal left neither
    // a partial pass nor an unusable connection behind.
    std::optional<StoreError> stored = station->Insert(longCard);
    ASSERT_FALSE(stored) << stored->message;
    std::optional<ServerStore> reader = Reader();
    ASSERT_TRUE(reader);
    // The first stored before the server kept what measuring keys judged.
    for (PassRecord pass : {samples::WithoutJudgements(samples::WholePass(1)), longCard}) {
        // ConnInfo() logs in as postgres, so that is who stored both. The loop works on copies,
        // and longCard itself stays as it was.
        pass.storedBy = "postgres";
        EXPECT_EQ(reader->Get(pass.id).value(), pass);
    }
    // Filtering by the full 3000-byte value must find just this pass, so lookup by card still
    // works for values too long to be indexed whole.
    PassFilter byCard;
    byCard.card = longCard.card[kImeiAttribute];
    Result<std::vector<PassSummary>> found = reader->List(byCard);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().id, longCard.id);
}

// ---- What every function runs with, and who may call it -----------------------------------

TEST_F(SchemaTest, EveryFunctionRunsWithItsNamesPinnedAndOnlyTheStationRoleCallsTheInterface) {
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    // The privilege checks below raise an error for a role that does not exist, so the roles and
    // their grants must be in place first.
    proc::ToolRun roles = Psql(ServerStore::RolesSql());
    ASSERT_TRUE(roles.exitedZero) << roles.out;

    // Each line gives a function's name, whether it is SECURITY DEFINER, its owner and its
    // settings. The two marked true run with the owner's rights, which lets a station store
    // without rights on the tables. The others run as whoever calls them. The search path names
    // pg_temp last because PostgreSQL otherwise looks there first for tables, and a caller's
    // temporary table could stand in for a real one. The text is compared whole, so a renamed
    // function or a changed owner or setting alters it.
    EXPECT_EQ(Value("SELECT string_agg(p.proname || ' ' || p.prosecdef::text || ' ' || "
                    "pg_get_userbyid(p.proowner) || ' ' || array_to_string(p.proconfig, '; '), "
                    "E'\\n' ORDER BY p.proname) FROM pg_proc p "
                    "WHERE p.pronamespace = 'brenkor'::regnamespace"),
              "add_counts false postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "count_measures false postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "count_pass false postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "drop_month false postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "interface_versions true postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "make_month false postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "make_months_for false postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "month_name false postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "month_start false postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "recount false postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "shape_problem false postgres search_path=pg_catalog, brenkor, pg_temp\n"
              "store_pass_v1 true postgres search_path=pg_catalog, brenkor, pg_temp; "
              "standard_conforming_strings=on\n"
              "without_replies false postgres search_path=pg_catalog, brenkor, pg_temp");
    // A NULL proacl means the defaults still apply, and these include EXECUTE for PUBLIC; grantee
    // 0 in an exploded list is PUBLIC itself. Both cases have to be counted.
    EXPECT_EQ(Value("SELECT count(*) FROM pg_proc p WHERE p.pronamespace = "
                    "'brenkor'::regnamespace AND (p.proacl IS NULL OR EXISTS (SELECT FROM "
                    "aclexplode(p.proacl) a WHERE a.grantee = 0))"),
              "0")
        << "PostgreSQL lets PUBLIC execute a function unless that is revoked";
    // has_function_privilege also counts rights a role gets through PUBLIC or by membership, so
    // this is what the role can really call and not only what it was granted by name.
    auto callable = [this](const char* role) {
        return Value(std::string("SELECT string_agg(p.proname, ',' ORDER BY p.proname) FROM "
                                 "pg_proc p WHERE p.pronamespace = 'brenkor'::regnamespace AND "
                                 "has_function_privilege('") +
                     role + "', p.oid, 'EXECUTE')");
    };
    EXPECT_EQ(callable("brenkor_station"), "interface_versions,store_pass_v1");
    // string_agg over no rows is NULL, which is expected here as an empty text: the reader can
    // call nothing.
    EXPECT_EQ(callable("brenkor_reader"), "");
    // CREATE for PUBLIC would let every role add objects to these schemas. A schema whose nspacl
    // is NULL yields no rows here, which agrees with the default, since that gives PUBLIC nothing
    // on a schema.
    EXPECT_EQ(Value("SELECT count(*) FROM pg_namespace n, aclexplode(n.nspacl) a "
                    "WHERE n.nspname IN ('brenkor', 'public') AND a.grantee = 0 "
                    "AND a.privilege_type = 'CREATE'"),
              "0");
    // The first half needs SELECT on every table; the second fails if any one of the four writing
    // rights is held on any table.
    EXPECT_EQ(Value("SELECT bool_and(has_table_privilege('brenkor_reader', c.oid, 'SELECT')) "
                    "AND NOT bool_or(has_table_privilege('brenkor_reader', c.oid, "
                    "'INSERT, UPDATE, DELETE, TRUNCATE')) FROM pg_class c "
                    "WHERE c.relnamespace = 'brenkor'::regnamespace AND c.relkind = 'r'"),
              "t");
}

// ---- What a station and a reader make of each kind of server --------------------------------

struct ServerKindRow {
    const char* name;
    std::optional<SchemaPlan> plan;  // none: no schema at all
    // Empty when there is nothing to change, but never null, because the test reads its first
    // character.
    const char* change;              // SQL run after it
    std::optional<Kind> station;     // nothing: the station stores
    // A part of the error's message, looked at only when station names a kind.
    const char* stationSays;
    std::optional<Kind> reader;  // nothing: the reader reads
    const char* readerSays;
};

// A station depends on the interface versions the server offers, a reader on the version of the
// tables. Version2 therefore serves a station but not a reader. In OnlyLaterInterfaces the tables
// are current and only the function's answer is replaced by 2 and 3, so the station is refused
// while the reader still works.
const ServerKindRow kServerKindRows[] = {
    {"NoSchema", std::nullopt, "", Kind::kSchemaMissing,
     "no results schema yet (run "
     "`brenkor_results server-init`)",
     Kind::kSchemaMissing, "no results schema yet"},
    {"Version1", SchemaPlan{.version = 1, .newerSteps = {}}, "", Kind::kSchemaMissing,
     "older than this station: it offers no station interface (run `brenkor_results "
     "server-init` to bring it up to date)",
     Kind::kSchemaMissing, "older than this program: it is at version 1"},
    {"Version2", SchemaPlan{.version = 2, .newerSteps = {}}, "", std::nullopt, "",
     Kind::kSchemaMissing, "older than this program: it is at version 2"},
    {"ThisProgramsVersion", SchemaPlan{}, "", std::nullopt, "", std::nullopt, ""},
    {"NewerWithAnotherInterfaceBeside", harness::NewerServer(), "", std::nullopt, "", std::nullopt,
     ""},
    {"OnlyLaterInterfaces", SchemaPlan{},
     "CREATE OR REPLACE FUNCTION brenkor.interface_versions() RETURNS integer[] LANGUAGE sql "
     "AS 'SELECT ARRAY[2, 3]'",
     Kind::kSchemaTooNew, "offers station interface versions 2, 3, no longer 1", std::nullopt, ""},
};

// Every row runs as a test of its own with the fixture set up anew, so what one kind of server
// stores cannot show up in another's count.
class ServerKind : public SchemaTest, public testing::WithParamInterface<ServerKindRow> {};

TEST_P(ServerKind, IsToldApartByAStationAndAReader) {
    const ServerKindRow& row = GetParam();
    if (row.plan) {
        ASSERT_FALSE(ServerStore::InitSchema(ConnInfo(), *row.plan));
    }
    if (*row.change != '\0') {
        ASSERT_TRUE(Psql(row.change).exitedZero);
    }
    // The station goes first, because the reader's check at the end counts what it stored.
    Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
    if (row.station) {
        ASSERT_FALSE(station);
        EXPECT_EQ(station.error().kind, *row.station) << station.error().message;
        EXPECT_THAT(station.error().message, HasSubstr(row.stationSays));
    } else {
        ASSERT_TRUE(station) << station.error().message;
        EXPECT_FALSE(station->Insert(samples::WholePass(1)));
    }
    Result<ServerStore> reader = ServerStore::Connect(ConnInfo());
    if (row.reader) {
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().kind, *row.reader) << reader.error().message;
        EXPECT_THAT(reader.error().message, HasSubstr(row.readerSays));
    } else {
        ASSERT_TRUE(reader) << reader.error().message;
        // The count follows from the station's part: 1 where it stored its pass, as in
        // ThisProgramsVersion, and 0 where it was refused, as in OnlyLaterInterfaces.
        EXPECT_EQ(reader->List({}).value().size(), row.station ? 0u : 1u);
    }
}

// googletest accepts only letters, digits and underscores in the names of these tests, and no two
// may be alike.
INSTANTIATE_TEST_SUITE_P(Servers, ServerKind, testing::ValuesIn(kServerKindRows),
                         harness::RowName<ServerKindRow>);

// A server a newer program set up serves this program's stations and readers, and its own
// interface beside.
TEST_F(SchemaTest, ANewerServerStoresThisStationsPassesBesideItsNewInterface) {
    const std::string login = "station_" + m_database;
    ASSERT_TRUE(Psql("CREATE ROLE " + login + " LOGIN").exitedZero);
    std::optional<std::string> why = harness::MakeStationSchema(*m_server, m_database, login,
                                                                {"line-3"}, harness::NewerServer());
    ASSERT_FALSE(why) << *why;
    Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo(login));
    ASSERT_TRUE(station) << station.error().message;
    ASSERT_FALSE(station->Insert(samples::WholePass(1)));
    // The newer interface is called by hand, as the same login. Dollar quoting lets the pass's
    // JSON keep its quotes and backslashes unescaped, as long as it does not itself contain
    // $pass$.
    proc::ToolRun newer =
        Psql("SELECT brenkor.store_pass_v2($pass$" + PassToFallbackLine(samples::FailedPass()) +
                 "$pass$, 'operator 7')",
             login);
    ASSERT_TRUE(newer.exitedZero) << newer.out;

    std::optional<ServerStore> reader = Reader();
    ASSERT_TRUE(reader);
    PassRecord stored = samples::WholePass(1);
    stored.storedBy = login;
    EXPECT_EQ(reader->Get(samples::Uuid(1)).value(), stored);
    // Ordered by seq, the pass stored through the first interface comes first. It has no operator,
    // so its NULL is shown as "-".
    EXPECT_EQ(Value("SELECT string_agg(coalesce(operator_name, '-'), ',' ORDER BY seq) FROM "
                    "brenkor.pass"),
              "-,operator 7");
}

// ---- A pass the station interface cannot take ------------------------------------------------

struct BadJsonRow {
    const char* name;
    // Edits the JSON of WholePass(1) in place. The rows rely on that sample having at least three
    // commands, with a measurement and a check on the first.
    std::function<void(nlohmann::json&)> change;
    const char* says;
    // False where the change takes away the id, since the message then has nothing to name the
    // pass by.
    bool namesThePass = true;
};

// Expected texts give the path to the fault from the outside in, counting commands from 0. A few,
// such as "out of range", "invalid hexadecimal digit" and "duplicate key", are PostgreSQL's own
// wording, for values of the right JSON type that fail on conversion or storing. 10'000'000'000,
// for one, is a number but exceeds the integer maximum of 2'147'483'647.
const BadJsonRow kBadJsonRows[] = {
    {"NotAnObject", [](nlohmann::json& pass) { pass = nlohmann::json::array(); },
     "a pass must be a JSON object", false},
    {"WithoutId", [](nlohmann::json& pass) { pass.erase("id"); },
     "a pass without an id cannot be stored", false},
    {"WithoutStation", [](nlohmann::json& pass) { pass.erase("station"); },
     "\"station\" is missing"},
    {"SocketAsText", [](nlohmann::json& pass) { pass["socket"] = "2"; },
     "\"socket\" must be a number"},
    {"SocketNotWhole", [](nlohmann::json& pass) { pass["socket"] = 2.5; }, "integer"},
    {"SocketTooLarge", [](nlohmann::json& pass) { pass["socket"] = 10'000'000'000LL; },
     "out of range"},
    {"PlanWithoutSha", [](nlohmann::json& pass) { pass["plan"].erase("sha256"); },
     "\"plan\": \"sha256\" is missing"},
    {"LoopWithoutIndex", [](nlohmann::json& pass) { pass["loop"]["index"] = nullptr; },
     "\"loop\": \"index\" must be a number"},
    {"StartNoTime", [](nlohmann::json& pass) { pass["startedAt"] = "now"; },
     "\"startedAt\" must be a UTC time"},
    {"VerdictUnknown", [](nlohmann::json& pass) { pass["verdict"] = "MAYBE"; },
     "\"verdict\" must be PASS, FAIL or NONE, not \"MAYBE\""},
    {"ReasonANumber", [](nlohmann::json& pass) { pass["reason"] = 3; },
     "\"reason\" must be a string or null"},
    {"CardValueANumber", [](nlohmann::json& pass) { pass["card"]["ICCID"] = 5; },
     "\"card\": values must be strings (\"ICCID\" is not)"},
    {"CommandsAnObject", [](nlohmann::json& pass) { pass["commands"] = nlohmann::json::object(); },
     "\"commands\" must be an array or null"},
    {"CommandNotAnObject", [](nlohmann::json& pass) { pass["commands"][1] = "AT"; },
     "\"commands\"[1]: must be an object"},
    {"CommandWithoutReplyHex", [](nlohmann::json& pass) { pass["commands"][0].erase("replyHex"); },
     "\"commands\"[0]: \"replyHex\" is missing"},
    {"ReplyHexNotHex", [](nlohmann::json& pass) { pass["commands"][0]["replyHex"] = "zz"; },
     "invalid hexadecimal digit"},
    {"OutcomeUnknown", [](nlohmann::json& pass) { pass["commands"][2]["outcome"] = "SKIP"; },
     "\"commands\"[2]: \"outcome\" must be PASS, FAIL or NONE, not \"SKIP\""},
    {"MeasurementAList",
     [](nlohmann::json& pass) { pass["commands"][0]["measurement"] = nlohmann::json::array(); },
     "\"commands\"[0]: \"measurement\" must be an object or null"},
    {"MeasurementWithoutName",
     [](nlohmann::json& pass) { pass["commands"][0]["measurement"].erase("name"); },
     "\"commands\"[0]: \"measurement\": \"name\" is missing"},
    {"MeasuredValueAsText",
     [](nlohmann::json& pass) { pass["commands"][0]["measurement"]["value"] = "17"; },
     "\"commands\"[0]: \"measurement\": \"value\" must be a number or null"},
    {"MeasuredOutcomeNone",
     [](nlohmann::json& pass) { pass["commands"][1]["measurement"]["outcome"] = "NONE"; },
     "\"commands\"[1]: \"measurement\": \"outcome\" must be PASS or FAIL, not \"NONE\""},
    {"CheckOfAnUnknownKind",
     [](nlohmann::json& pass) { pass["commands"][0]["check"]["kind"] = "MEID"; },
     "\"commands\"[0]: \"check\": \"kind\" must be IMEI or ICCID, not \"MEID\""},
    {"CheckedValueANumber",
     [](nlohmann::json& pass) { pass["commands"][0]["check"]["value"] = 354237065082224; },
     "\"commands\"[0]: \"check\": \"value\" must be a string or null"},
    {"MeasurementInAnArray",
     [](nlohmann::json& pass) {
         // The braces make a one-element array around the measurement. Unlike the empty array in
         // MeasurementAList, it still holds every field a measurement needs, and only its type is
         // wrong.
         pass["commands"][0]["measurement"] = {pass["commands"][0]["measurement"]};
     },
     "\"commands\"[0]: \"measurement\" must be an object or null"},
    // Each in an array, which a look through the pass must not take for what it holds.
    {"PlanInAnArray", [](nlohmann::json& pass) { pass["plan"] = {pass["plan"]}; },
     "\"plan\" must be an object"},
    {"StartInAnArray", [](nlohmann::json& pass) { pass["startedAt"] = {pass["startedAt"]}; },
     "\"startedAt\" must be a string"},
    {"VerdictInAnArray", [](nlohmann::json& pass) { pass["verdict"] = {pass["verdict"]}; },
     "\"verdict\" must be a string"},
    {"CardValueInAnArray", [](nlohmann::json& pass) { pass["card"]["ICCID"] = {"8986"}; },
     "\"card\": values must be strings (\"ICCID\" is not)"},
    {"CommandInAnArray",
     [](nlohmann::json& pass) {
         pass["commands"][2] = nlohmann::json::array({pass["commands"][2]});
     },
     "\"commands\"[2]: must be an object"},
    {"OutcomeInAnArray", [](nlohmann::json& pass) { pass["commands"][2]["outcome"] = {"PASS"}; },
     "\"commands\"[2]: \"outcome\" must be a string"},
    {"TwoCommandsAtOnePosition", [](nlohmann::json& pass) { pass["commands"][1]["position"] = 1; },
     "duplicate key"},
    {"NulInAStoredText",
     [](nlohmann::json& pass) { pass["card"]["ICCID"] = std::string("8986\0", 5); },
     "a text holds a NUL character"},
};

// One database for all rows: each must leave it empty.
TEST_F(SchemaTest, APassTheInterfaceCannotTakeIsBadInputNamingItAndStoresNothing) {
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    // A bare connection is used because ServerStore::Insert takes a PassRecord, which cannot
    // express faults such as a socket given as text.
    Result<std::unique_ptr<ServerConnection>> connection = ServerConnection::Open(ConnInfo());
    ASSERT_TRUE(connection) << connection.error().message;
    for (const BadJsonRow& row : kBadJsonRows) {
        SCOPED_TRACE(row.name);
        // Parsed afresh for each row, so that one row's change does not carry over into the next.
        nlohmann::json pass = nlohmann::json::parse(PassToFallbackLine(samples::WholePass(1)));
        row.change(pass);
        Result<ServerRows> stored =
            (*connection)
                ->Run("SELECT brenkor.store_pass_v1($1::json)", {pass.dump()}, "storing the pass");
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().kind, Kind::kBadInput) << stored.error().message;
        EXPECT_THAT(stored.error().message, HasSubstr(row.says));
        if (row.namesThePass) {
            EXPECT_THAT(stored.error().message, HasSubstr("pass " + samples::Uuid(1) + ": "));
        }
        // The plan and the steps are counted too, since a fault found late, such as two commands
        // at one position, must take back everything the call had already written.
        EXPECT_EQ(Value("SELECT (SELECT count(*) FROM brenkor.pass) + (SELECT count(*) FROM "
                        "brenkor.plan) + (SELECT count(*) FROM brenkor.step)"),
                  "0");
    }
}

// Texts go in as the JSON has them, whatever they look like to SQL or to JSON; a reply as
// shown may hold U+0000 (NUL in the reply's bytes), which no stored text does.
TEST_F(SchemaTest, TextsAreStoredAsTheJsonHasThem) {
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    PassRecord pass = samples::WholePass(1);
    // Tries to end a dollar-quoted literal, then a quoted one, and to comment out whatever
    // follows.
    pass.station = "line-3 $function$ '; DROP TABLE brenkor.pass; --";
    pass.plan.path = "C:\\plans\\\\x41\\u0000\\x00.ini";
    // JSON must escape the quotes and the control characters, while the emoji takes four bytes in
    // UTF-8. All have to come back unchanged.
    pass.plan.title = "\"quoted\" \x01\x1f tab\there 🙂";
    pass.card["ICCID"] = "\\\\\\u0000";
    pass.card["\\x80"] = "named in the escaped form";
    pass.reason = "\\";
    pass.commands[0].sent = "AT\r\n\\";
    pass.commands[1].reply = std::string("\0\0\\u0000\0", 9);
    Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
    ASSERT_TRUE(station) << station.error().message;
    std::optional<StoreError> error = station->Insert(pass);
    ASSERT_FALSE(error) << error->message;

    std::optional<ServerStore> reader = Reader();
    ASSERT_TRUE(reader);
    pass.storedBy = "postgres";
    // The whole record is compared, so a change to any one of these texts on the way in or out
    // fails the test.
    EXPECT_EQ(reader->Get(pass.id).value(), pass);
}

}  // namespace
}  // namespace results
