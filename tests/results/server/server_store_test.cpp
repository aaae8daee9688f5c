/*
 * Runs the server-side pass store against a live PostgreSQL server and checks what it leaves in
 * the tables, what it gives back and which errors it returns. Most tests set up the schema,
 * connect and insert, then look at the result twice: through the store's own reads and through
 * plain SQL that bypasses it. The parameterised suites take their cases from tables of rows, some
 * of them shared with the tests of a station's file. SameAsFile also feeds its passes to a
 * ResultStore, so the two stores' answers can be compared directly. The last test kills the server
 * inside a transaction and brings it back.
 */
#include "results/server/server_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "results/common/record_json.h"
#include "results/local/result_store.h"
#include "tests/common/child_process.h"
#include "tests/common/gbk_names.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/results/line_server.h"
#include "tests/results/sample_passes.h"
#include "tests/results/store_tables.h"

namespace results {
namespace {

using harness::PrintTo;
using Kind = StoreError::Kind;

// The schema's tables, columns and indexes, as one text to compare.
constexpr const char* kCatalog =
    "SELECT string_agg(c.relname || ':' || c.relkind::text || ':' || coalesce(a.attname, '') || "
    "':' "
    "|| coalesce(format_type(a.atttypid, a.atttypmod), ''), ',' ORDER BY c.relname, a.attnum) "
    "FROM pg_class c LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
    "WHERE c.relnamespace = 'brenkor'::regnamespace";
// The superuser the tests store as, whom the server names as the one that stored each pass.
constexpr const char* kSuperuser = "postgres";

// InitAndConnect has to run before Insert or a use of m_store. Tests about connecting or set-up
// itself leave it out and drive those steps on their own.
class ServerStoreTest : public harness::LineServerTest {
protected:
    // The test's database with the schema, and a store on it as the superuser.
    void InitAndConnect() {
        // The schema comes first, since Connect refuses a database that has none. An empty
        // optional means success here, while a Result is true on success, hence the opposite
        // checks.
        std::optional<StoreError> error = ServerStore::InitSchema(ConnInfo());
        ASSERT_FALSE(error) << error->message;
        Result<ServerStore> store = ServerStore::Connect(ConnInfo());
        ASSERT_TRUE(store) << store.error().message;
        m_store.emplace(std::move(*store));
    }

    void Insert(const PassRecord& pass) {
        // The message is streamed only when the assertion fails, so error->message is read only
        // when there is an error.
        std::optional<StoreError> error = m_store->Insert(pass);
        ASSERT_FALSE(error) << error->message;
    }

    // The table name is joined into the SQL as it stands, so pass a literal. The count comes back
    // as text, which is why callers compare it with strings.
    std::string Count(const std::string& table) const {
        return Value("SELECT count(*) FROM brenkor." + table);
    }

    // Empty until InitAndConnect. As a member of the derived fixture it is destroyed before the
    // members of LineServerTest.
    std::optional<ServerStore> m_store;
};

// ---- Schema --------------------------------------------------------------------------------

TEST_F(ServerStoreTest, SchemaSetUpTwiceChangesNothing) {
    InitAndConnect();
    Insert(samples::WholePass(1));
    std::string catalog = Value(kCatalog);
    // Guards the comparison below, which two equally empty texts would pass. The p is PostgreSQL's
    // kind for a partitioned table, so this also pins that pass is one.
    ASSERT_NE(catalog.find("pass:p:id:text"), std::string::npos) << catalog;

    std::optional<StoreError> again = ServerStore::InitSchema(ConnInfo());
    ASSERT_FALSE(again) << again->message;
    EXPECT_EQ(Value(kCatalog), catalog);
    // string_agg joins the rows, so one comparison checks the number and that there is a single
    // row: at version 3, a second row would read 3,3.
    EXPECT_EQ(Value("SELECT string_agg(version::text, ',') FROM brenkor.schema_version"),
              std::to_string(ServerStore::kSchemaVersion));
    EXPECT_EQ(Count("pass"), "1");
}

TEST_F(ServerStoreTest, SetUpsAtTheSameTimeTakeTurns) {
    constexpr int kSetUps = 4;
    std::optional<StoreError> errors[kSetUps];
    std::vector<std::thread> setUps;
    for (int i = 0; i < kSetUps; ++i) {
        // The loop changes i, so it is captured by value; errors can go by reference because the
        // threads are joined before it leaves scope. Each thread writes its own slot, so no lock
        // is needed.
        setUps.emplace_back(
            [this, &errors, i] { errors[i] = ServerStore::InitSchema(ConnInfo()); });
    }
    for (std::thread& setUp : setUps) {
        setUp.join();
    }
    for (const std::optional<StoreError>& error : errors) {
        EXPECT_FALSE(error) << error->message;
    }
    EXPECT_EQ(Value("SELECT string_agg(version::text, ',') FROM brenkor.schema_version"),
              std::to_string(ServerStore::kSchemaVersion));
}

TEST_F(ServerStoreTest, AServerWithoutTheSchemaSaysHowToMakeItAndIsLeftAlone) {
    Result<ServerStore> store = ServerStore::Connect(ConnInfo());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, Kind::kSchemaMissing) << store.error().message;
    // The kind lets code tell this case apart; the text must name the command that makes the
    // schema.
    EXPECT_NE(store.error().message.find("brenkor_results server-init"), std::string::npos)
        << store.error().message;
    EXPECT_EQ(Value("SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace"),
              "0");
    // Connecting must not create the schema on its own, not even an empty one.
    EXPECT_EQ(Value("SELECT count(*) FROM pg_namespace WHERE nspname = 'brenkor'"), "0");
}

// Later versions only add: this program reads and stores on, and its set-up changes nothing.
TEST_F(ServerStoreTest, ANewerSchemaIsReadAndStoredToButNotChanged) {
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    // One above the program's own number stands for a schema made by a later program. Only the
    // number changes; the tables stay as InitSchema made them.
    std::string newer = std::to_string(ServerStore::kSchemaVersion + 1);
    ASSERT_TRUE(Psql("UPDATE brenkor.schema_version SET version = " + newer).exitedZero);
    std::string catalog = Value(kCatalog);

    Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
    ASSERT_TRUE(station) << station.error().message;
    EXPECT_FALSE(station->Insert(samples::WholePass(1)));
    // A second connection does the reading, so the pass must have been committed and not just be
    // visible to the station's session.
    Result<ServerStore> reader = ServerStore::Connect(ConnInfo());
    ASSERT_TRUE(reader) << reader.error().message;
    store_tables::ExpectOnlyTheFirst(*reader, kSuperuser);

    std::optional<StoreError> setUp = ServerStore::InitSchema(ConnInfo());
    ASSERT_TRUE(setUp);
    EXPECT_EQ(setUp->kind, Kind::kSchemaTooNew) << setUp->message;
    // Looks in the table too, as an error returned after a write would get past the checks above.
    EXPECT_EQ(Value("SELECT version FROM brenkor.schema_version"), newer);
    EXPECT_EQ(Value(kCatalog), catalog);
}

// ---- Storing -------------------------------------------------------------------------------

TEST_F(ServerStoreTest, APassSentTwiceIsStoredOnceAndSharesItsPlanAndSteps) {
    InitAndConnect();
    Insert(samples::WholePass(1));
    Insert(samples::WholePass(1));
    Insert(samples::WholePass(2));
    // Three inserts of two ids leave 2 passes. WholePass has three commands and one attribute
    // besides the IMEI, so those tables grow with the passes, to 2 x 3 = 6 and 2 x 1 = 2, while
    // the plan and its steps stay at what one pass needs.
    EXPECT_EQ(Count("pass"), "2");
    EXPECT_EQ(Count("command"), "6");
    EXPECT_EQ(Count("card_attribute"), "2");  // ICCID; the IMEI is the pass's card
    EXPECT_EQ(Count("plan"), "1");
    EXPECT_EQ(Count("step"), "3");
}

class StoredAgain : public ServerStoreTest,
                    public testing::WithParamInterface<store_tables::ResentRow> {};

TEST_P(StoredAgain, KeepsTheFirstAndAddsNothing) {
    InitAndConnect();
    Insert(samples::WholePass(1));
    // This pass has the id of WholePass(1) but other content. The helper fails on an error, so a
    // resend has to be reported as success even though it adds nothing.
    Insert(GetParam().again);
    store_tables::ExpectOnlyTheFirst(*m_store, kSuperuser);
    // Reading the pass back cannot show rows that no pass refers to, so the tables are counted as
    // well.
    EXPECT_EQ(Count("plan"), "1");
    EXPECT_EQ(Count("step"), "3");
    EXPECT_EQ(Count("command"), "3");
    EXPECT_EQ(Count("card_attribute"), "1");
}

INSTANTIATE_TEST_SUITE_P(Passes, StoredAgain, testing::ValuesIn(store_tables::ResentRows()),
                         harness::RowName<store_tables::ResentRow>);

struct BadPassRow {
    const char* name;
    PassRecord pass;
};

// Built from a whole pass, so the empty id is the one thing Insert can object to.
PassRecord WithoutId() {
    PassRecord pass = samples::WholePass(1);
    pass.id.clear();
    return pass;
}

class BadPass : public ServerStoreTest, public testing::WithParamInterface<BadPassRow> {};

TEST_P(BadPass, IsRefusedAndLeavesNothing) {
    InitAndConnect();
    // Calls the store directly, because the fixture's Insert fails the test on an error.
    std::optional<StoreError> error = m_store->Insert(GetParam().pass);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::kBadInput) << error->message;
    EXPECT_EQ(Count("pass"), "0");
    // Plans and steps are shared between passes, so a refusal part-way could leave them behind
    // with no pass; zero rows rule that out.
    EXPECT_EQ(Count("plan"), "0");
    EXPECT_EQ(Count("step"), "0");
    Insert(samples::WholePass(2));  // the store goes on
}

const BadPassRow kBadPassRows[] = {
    {"WithoutId", WithoutId()},
};

INSTANTIATE_TEST_SUITE_P(Passes, BadPass, testing::ValuesIn(kBadPassRows),
                         harness::RowName<BadPassRow>);

// ---- Bytes that are not text ---------------------------------------------------------------

struct BytesRow {
    const char* name;
    // Applied to a fresh WholePass(1), so a row states only the bytes that differ.
    std::function<void(PassRecord&)> change;
};

class BytesThatAreNotText : public ServerStoreTest, public testing::WithParamInterface<BytesRow> {};

// The whole way a kept pass can go: the station's file, the fallback file, its import, the
// line's server and an export, byte for byte.
TEST_P(BytesThatAreNotText, GoFromTheFileToTheServerAndOutUnchanged) {
    PassRecord pass = samples::WholePass(1);
    GetParam().change(pass);
    harness::TempDir dir;
    Result<ResultStore> file = ResultStore::OpenForWriting(dir.PathOf("results.db"));
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_FALSE(file->Insert(pass));
    Result<std::optional<PassRecord>> stored = file->Get(pass.id);
    // The Result fails when the read does, and the optional is empty when the id is unknown, so
    // both are checked before **stored.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, pass) << "the station's file";

    // Goes on with what the file gave back, not with pass, so the steps form a chain and a byte
    // changed in one of them is not put right in the next.
    Result<PassRecord> imported = PassFromJson(PassToFallbackLine(**stored));
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(*imported, pass) << "the fallback file";

    InitAndConnect();
    Insert(*imported);
    Result<std::optional<PassRecord>> onServer = m_store->Get(pass.id);
    ASSERT_TRUE(onServer && *onServer) << (onServer ? "not found" : onServer.error().message);
    EXPECT_TRUE((*onServer)->storedBy) << "the server names who stored it";
    // The server fills in storedBy, which the pass lacked. Taking it over lets whole records be
    // compared here and after the export, which must carry it too.
    pass.storedBy = (*onServer)->storedBy;
    EXPECT_EQ(**onServer, pass) << "the line's server";

    Result<PassRecord> exported = PassFromJson(PassToJson(**onServer));
    ASSERT_TRUE(exported) << exported.error().message;
    EXPECT_EQ(*exported, pass) << "the export";

    PassFilter byCard;
    // Reading by id does not compare the card, so a card that is stored well but matched wrongly
    // shows only here.
    byCard.card = pass.card[kImeiAttribute];
    Result<std::vector<PassSummary>> listed = m_store->List(byCard);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u) << "found by its card";
    EXPECT_EQ(listed->front().station, pass.station);
}

const BytesRow kBytesRows[] = {
    {"GbkPlanPath", [](PassRecord& p) { p.plan.path = "/opt/" + harness::kCeShi + "/test.ini"; }},
    {"NulInACardValue",
     [](PassRecord& p) {
         // The length is given because a constructor from a plain literal stops at the NUL: 4
         // digits, the NUL and 3 digits make 8 bytes. The literal is split because an octal escape
         // takes up to three digits; in one piece, \0001 would be a NUL and a single 1.
         p.card["ICCID"] = std::string(
             "8986\0"
             "001",
             8);
     }},
    {"InvalidUtf8InAReply", [](PassRecord& p) { p.commands[0].reply = "\r\n\xe6\xb5 OK\xff"; }},
    {"GbkImeiAndStation",
     [](PassRecord& p) {
         p.card[kImeiAttribute] = "86" + harness::kWangKa;
         p.station = harness::kCeShi;
     }},
    {"TextsThatLookWritten",
     [](PassRecord& p) {
         // Four plain characters that look like an escape for the byte 0x41: a step that unescaped
         // them would give back A. The text below is the bare prefix, which PostgreSQL also writes
         // before bytea in hex.
         p.reason = "\\x41";
         p.commands[1].sent = "\\x";
     }},
    // Longer than a row of an index takes: kept whole, found by a prefix.
    {"CardValueAndStationOfThreeKilobytes",
     [](PassRecord& p) {
         // A PostgreSQL B-tree takes entries of up to about a third of its 8 kB page, some 2700
         // bytes, so both lengths are above it.
         p.card[kImeiAttribute] = samples::Noise(3000);
         p.station = samples::Noise(3001);
     }},
};
INSTANTIATE_TEST_SUITE_P(Values, BytesThatAreNotText, testing::ValuesIn(kBytesRows),
                         harness::RowName<BytesRow>);

// ---- Reading: the same answers as a station's file -----------------------------------------

// One test a row, as each costs a database.
class StoredPass : public ServerStoreTest,
                   public testing::WithParamInterface<store_tables::StoredRow> {};

TEST_P(StoredPass, ComesBackWholeFromGetForEachAndList) {
    InitAndConnect();
    Insert(GetParam().pass);
    // The pass must be alone in the database: the ForEach and List checks expect exactly one
    // result.
    store_tables::ExpectGetGivesItBackWhole(*m_store, GetParam().pass, kSuperuser);
    store_tables::ExpectForEachGivesItWithOrWithoutCommands(*m_store, GetParam().pass, kSuperuser);
    store_tables::ExpectListSumsItUp(*m_store, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Records, StoredPass, testing::ValuesIn(store_tables::StoredRows()),
                         harness::RowName<store_tables::StoredRow>);

// Joins the fields into one line, so that a mismatch prints as readable text. A missing value
// becomes (none), which keeps it apart from an empty one.
std::string Line(const PassSummary& s) {
    return s.id + "|" + s.station + "|" + std::to_string(s.socket) + "|" +
           std::to_string(s.startedAtMs) + "|" + s.card.value_or("(none)") + "|" +
           VerdictName(s.verdict) + "|" + s.reason.value_or("(none)") + "|" +
           s.failedCommand.value_or("(none)");
}

// The report as one text to compare, with -1 for a missing whole number. medianWithinMs is left
// out, so a caller has to deal with an estimated median before comparing.
std::string Text(const PassStats& s) {
    auto number = [](std::optional<double> value) {
        char text[40] = "(none)";
        if (value) {
            // Seventeen digits tell any two doubles apart, so equal texts mean equal values: 0.1
            // is written 0.10000000000000001. The longest result has 24 characters, which fits the
            // buffer.
            std::snprintf(text, sizeof text, "%.17g", *value);
        }
        return std::string(text);
    };
    std::string text = std::to_string(s.passes) + " " + std::to_string(s.passed) + " " +
                       std::to_string(s.failed) + " " + std::to_string(s.none) + " rate " +
                       number(s.passRate) + " fpy " + number(s.firstPassYield) + " cards " +
                       std::to_string(s.cards) + " " + std::to_string(s.cardsRetested) +
                       " median " + std::to_string(s.medianDurationMs.value_or(-1)) + " hour " +
                       std::to_string(s.busiestHourCards) + "@" +
                       std::to_string(s.busiestHourStartMs.value_or(-1)) + " failures";
    // Written in the order given, so the stores must also agree on how failures are sorted.
    for (const CommandFailureCount& failure : s.topFailures) {
        text += " [" + failure.section + "|" + failure.description + "|" +
                std::to_string(failure.count) + "|" + number(failure.share) + "]";
    }
    return text;
}

std::vector<std::string> Listed(PassSource& source, const PassFilter& filter) {
    Result<std::vector<PassSummary>> listed = source.List(filter);
    EXPECT_TRUE(listed) << listed.error().message;
    std::vector<std::string> lines;
    // EXPECT_TRUE records a failed read but does not leave the function, so the loop then runs
    // over an empty list.
    for (const PassSummary& summary : listed ? *listed : std::vector<PassSummary>()) {
        lines.push_back(Line(summary));
    }
    return lines;
}

std::string Counted(PassSource& source, const PassFilter& filter) {
    Result<PassStats> stats = source.Stats(filter);
    EXPECT_TRUE(stats) << stats.error().message;
    // The empty text equals no report that Text writes, so a failed read cannot pass for a match
    // with one.
    return stats ? Text(*stats) : "";
}

using store_tables::AsStoredBy;
using store_tables::Visited;

// The varied passes in a station's file and on the server, stored in the same order.
class SameAsFile : public ServerStoreTest {
protected:
    void SetUp() override {
        ServerStoreTest::SetUp();
        // An ASSERT in the base's SetUp returns only from that method, so its outcome is checked
        // here before the database is used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        InitAndConnect();
        Result<ResultStore> file = ResultStore::OpenForWriting(m_scratch.PathOf("results.db"));
        ASSERT_TRUE(file) << file.error().message;
        m_file.emplace(std::move(*file));
        for (const PassRecord& pass : samples::VariedPasses()) {
            Insert(pass);
            ASSERT_FALSE(m_file->Insert(pass));
        }
    }

    std::optional<ResultStore> m_file;
};

TEST_F(SameAsFile, GetGivesEveryPassWholeAndNothingForAnUnknownId) {
    store_tables::ExpectGetGivesEveryPassWholeAndNothingForAnUnknownId(*m_store, kSuperuser);
}

TEST_F(SameAsFile, ForEachStopsWhenAsked) {
    store_tables::ExpectForEachStopsWhenAsked(*m_store);
    EXPECT_EQ(Visited(*m_store, {}, true, 2),
              AsStoredBy(Visited(*m_file, {}, true, 2), kSuperuser));
}

TEST_F(SameAsFile, ABadPlanShaIsBadInputForBoth) {
    // Not hex, and with a quote that would end an SQL string: pasted into a query, it would drop a
    // table. The count at the end shows that the passes are still there.
    const std::string injection = "a'; DROP TABLE pass; --";
    {
        SCOPED_TRACE("server");
        store_tables::ExpectBadPlanShaRefused(*m_store, injection);
    }
    {
        SCOPED_TRACE("file");
        store_tables::ExpectBadPlanShaRefused(*m_file, injection);
    }
    EXPECT_EQ(Count("pass"), "6");
}

// One test a row, as each costs a database.
class SameAnswers : public SameAsFile,
                    public testing::WithParamInterface<store_tables::FilterRow> {};

TEST_P(SameAnswers, ListForEachAndStats) {
    // First against the ids written in the row, then against the file: agreement alone would let
    // both stores be wrong in the same way.
    store_tables::ExpectListPicks(*m_store, GetParam());
    store_tables::ExpectForEachPicks(*m_store, GetParam());
    store_tables::ExpectStatsCount(*m_store, GetParam());

    const PassFilter& filter = GetParam().filter;
    EXPECT_EQ(Listed(*m_store, filter), Listed(*m_file, filter));
    // A file names nobody in storedBy, so its passes get the superuser's name before the
    // comparison.
    EXPECT_EQ(Visited(*m_store, filter, true),
              AsStoredBy(Visited(*m_file, filter, true), kSuperuser));
    EXPECT_EQ(Visited(*m_store, filter, false),
              AsStoredBy(Visited(*m_file, filter, false), kSuperuser));
    // Read from the passes, the server's figures are the file's; from its counts too, but
    // for the median, worked out from durations in bins.
    Result<PassStats> ofPasses = m_store->StatsOfPasses(filter);
    ASSERT_TRUE(ofPasses) << ofPasses.error().message;
    EXPECT_EQ(Text(*ofPasses), Counted(*m_file, filter));
    Result<PassStats> ofServer = m_store->Stats(filter);
    ASSERT_TRUE(ofServer) << ofServer.error().message;
    // Above zero, the median is an estimate and this is its margin in milliseconds. The check
    // allows the margin plus 1, so with a margin of 5 a difference of 6 still passes.
    if (ofServer->medianWithinMs > 0) {
        ASSERT_TRUE(ofServer->medianDurationMs && ofPasses->medianDurationMs);
        EXPECT_LE(std::abs(*ofServer->medianDurationMs - *ofPasses->medianDurationMs),
                  ofServer->medianWithinMs + 1);
        // The estimate has been checked, so the exact median replaces it and the remaining figures
        // can be compared as text.
        ofServer->medianDurationMs = ofPasses->medianDurationMs;
        ofServer->medianWithinMs = 0;
    }
    EXPECT_EQ(Text(*ofServer), Text(*ofPasses));
}

INSTANTIATE_TEST_SUITE_P(Filters, SameAnswers, testing::ValuesIn(store_tables::FilterRows()),
                         harness::RowName<store_tables::FilterRow>);

// ---- Reading more passes than one fetch holds ----------------------------------------------

TEST_F(ServerStoreTest, EveryPassOfManyFetchesGetsItsOwnAttributesAndCommands) {
    InitAndConnect();
    // Has to stay above the number of passes one fetch holds, or the test no longer crosses from
    // one fetch to the next.
    constexpr int kPasses = 1200;
    // Plain SQL writes the rows in a few statements instead of 1200 calls of Insert. The passes
    // name plan 1, the number of the first plan in a new database. Card value and reply repeat the
    // pass's own id, so a row given to the wrong pass shows. recount comes last, once the rows are
    // in place.
    ASSERT_TRUE(
        Psql("INSERT INTO brenkor.plan (path, sha256, title, disp_type) VALUES ('p', 'aa', 't', 1);"
             "INSERT INTO brenkor.step (section, description, command_type, sent, expected) "
             "VALUES ('s', 'd', 1, 'AT', 'OK');"
             "INSERT INTO brenkor.pass (id, station, socket, started_at, ended_at, duration_ms, "
             "plan, verdict) SELECT 'pass-' || n, 'line-3', 1, 1000 + n, 2000 + n, 1000, "
             "1, 'PASS' FROM generate_series(1, " +
             std::to_string(kPasses) +
             ") n;"
             "INSERT INTO brenkor.card_attribute SELECT seq, 'ICCID', id, started_at "
             "FROM brenkor.pass;"
             "INSERT INTO brenkor.command SELECT seq, 1, 1, convert_to(id, 'UTF8'), 0, 1, 5, "
             "started_at FROM brenkor.pass;"
             "SELECT brenkor.recount();")
            .exitedZero);

    std::vector<PassRecord> visited = Visited(*m_store, {}, true);
    ASSERT_EQ(visited.size(), static_cast<std::size_t>(kPasses));
    for (int i = 0; i < kPasses; ++i) {
        const PassRecord& pass = visited[i];
        // Newest first: started_at is 1000 + n, so position 0 holds pass-1200 and position 1199
        // holds pass-1.
        std::string id = "pass-" + std::to_string(kPasses - i);
        ASSERT_EQ(pass.id, id);
        ASSERT_EQ(pass.card.at("ICCID"), id);
        ASSERT_EQ(pass.commands.size(), 1u) << id;
        ASSERT_EQ(pass.commands[0].reply, id);
    }
    EXPECT_EQ(m_store->List({}).value().size(), static_cast<std::size_t>(kPasses));
    EXPECT_EQ(m_store->Stats({}).value().passes, kPasses);
}

// ---- A server that goes away ---------------------------------------------------------------

TEST_F(ServerStoreTest, AServerKilledInAPassKeepsNoHalfOfItAndTakesItWholeAfterwards) {
    InitAndConnect();
    // Another session holds the command table, so the pass's transaction waits right after its
    // pass row.
    proc::Child holder;
    // The transaction stays open during pg_sleep, so the lock can last 60 seconds, longer than the
    // two waits of 10 seconds below together. With -X, psql reads no start-up file.
    ASSERT_TRUE(holder.Start({"psql", "-X", "-d", ConnInfo(), "-c",
                              "BEGIN; LOCK TABLE brenkor.command IN ACCESS EXCLUSIVE MODE; "
                              "SELECT pg_sleep(60)"},
                             m_server->SuperEnv(), m_scratch.PathOf("holder.out")));
    auto locks = [this](const char* granted) {
        // pg_locks covers the whole server, and a table's number is unique only within its
        // database, so the query is limited to this one.
        return "SELECT count(*) FROM pg_locks WHERE relation = 'brenkor.command'::regclass AND "
               "database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
               "AND " +
               std::string(granted);
    };
    // The lock must be held before the insert starts, or the insert could finish without waiting.
    ASSERT_TRUE(
        proc::PollFor([&] { return Value(locks("granted")) == "1"; }, std::chrono::seconds(10)));

    const PassRecord pass = samples::WholePass(1);
    std::optional<StoreError> inserted;
    // Insert blocks on the lock, so it runs in its own thread while this one watches for the wait.
    // Its result is read only after the join.
    std::thread inserting([this, &pass, &inserted] { inserted = m_store->Insert(pass); });
    bool waiting =
        proc::PollFor([&] { return Value(locks("NOT granted")) == "1"; }, std::chrono::seconds(10));
    // The kill and the join come before the ASSERT: leaving the test with the thread unjoined
    // would end the program, and without the kill the join would wait for the holder's lock.
    m_server->Kill();
    inserting.join();
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->kind, Kind::kUnreachable) << inserted->message;

    // While it is down: out of reach for a new connection and for the store that had one.
    Result<ServerStore> connecting = ServerStore::Connect(ConnInfo());
    ASSERT_FALSE(connecting);
    EXPECT_EQ(connecting.error().kind, Kind::kUnreachable) << connecting.error().message;
    std::optional<StoreError> again = m_store->Insert(pass);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, Kind::kUnreachable) << again->message;

    holder.Stop();
    ASSERT_TRUE(m_server->Resume()) << m_server->Error();
    // The transaction had got past its pass row when the server died, so a zero shows that it was
    // dropped as a whole.
    EXPECT_EQ(Count("pass"), "0");
    EXPECT_EQ(Count("command"), "0");
    // Uses the same m_store with no new Connect: the store has to get back to the server by
    // itself.
    Insert(pass);
    EXPECT_EQ(Count("command"), "3");
    EXPECT_EQ(m_store->Get(pass.id).value(), AsStoredBy(pass, kSuperuser));
}

}  // namespace
}  // namespace results
