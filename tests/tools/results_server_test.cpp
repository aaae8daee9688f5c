/*
 * Runs the BRENKOR_RESULTS_BIN program as a user would and checks its exit status, standard output
 * and standard error, mostly against a PostgreSQL server that the fixture starts. The reader tests
 * put the same passes into a file and a new database, run each command on both, and demand equal
 * output once the stored-by login and the binned median are evened out. Other tests cover import,
 * refused passes, schema setup, pruning by month, secrets, and servers that cannot answer. SetUp
 * must have started the server before a database is made, and a database must exist before the
 * program is pointed at it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/common/record_json.h"
#include "results/common/utc_time.h"
#include "results/local/result_store.h"
#include "results/server/pass_counts.h"
#include "results/server/server_config.h"
#include "results/server/server_store.h"
#include "tests/common/postgres_server.h"
#include "tests/common/run_program.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/results_fixture.h"

namespace {

using harness::PrintTo;
using harness::ProgramRun;
using namespace results_tool_test;

// Given in every connection string: a trusting test server ignores it, and it must never show.
constexpr const char* kPassword = "hunter2-not-for-your-eyes";

// A connection string with a password is refused on a command line, where every user can read
// it: it goes in the environment, which only its user can, and the arguments name `default`.
void SecretToEnvironment(std::vector<std::string>& args, std::vector<std::string>& environment) {
    // Looks at each argument together with the one before it, so index 0 can never count as a
    // connection string. The vector is changed in place, which is why callers hand over their own
    // copy.
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool server = i > 0 && (args[i - 1] == "--server" || args[i - 1] == "server-init" ||
                                args[i - 1] == "server-check");
        // A string in which HeldSecret finds nothing stays on the command line as given, so both
        // ways of naming a server get used by these tests.
        if (server && results::HeldSecret(args[i])) {
            // Copied out before the argument is overwritten on the next step; the other order
            // would put the word default into the environment.
            environment.push_back("BRENKOR_RESULTS_SERVER=" + args[i]);
            args[i] = "default";
        }
    }
}

// A PostgreSQL server of the test's own and a station's file, with the same passes in both.
class ServerTool : public harness::TempDirTest {
protected:
    // GTEST_SKIP and ASSERT_TRUE leave only this function, not the test class, so a derived SetUp
    // that calls this one has to ask afterwards whether it may go on.
    void SetUp() override {
        if (!proc::PostgresServer::Installed()) {
            GTEST_SKIP() << "PostgreSQL 15 is not installed (scripts/install-deps installs it)";
        }
        ASSERT_TRUE(m_server.Start()) << m_server.Error();
    }

    // A new database on the server, with the results schema or without; its connection string,
    // with a password, for the user given.
    std::string NewDatabase(bool withSchema, const std::string& user = "postgres") {
        // The counter makes the names results1, results2 and so on within one test.
        // RefusedPasses::SqlRun rebuilds the newest name from the same counter, and the test of
        // secrets names results1 outright, so a change of this pattern must reach them too.
        std::string name = "results" + std::to_string(++m_databases);
        proc::ToolRun made = m_server.Sql("CREATE DATABASE " + name);
        EXPECT_TRUE(made.exitedZero) << made.out;
        if (withSchema) {
            // The schema is always set up as postgres, whichever user the returned string is for,
            // since that user may lack the rights to create it.
            std::optional<results::StoreError> error =
                results::ServerStore::InitSchema(m_server.ConnInfo("postgres", name));
            // The streamed part of a GoogleTest check is evaluated only when the check fails, so
            // the empty optional is not read on success.
            EXPECT_FALSE(error) << error->message;
        }
        return m_server.ConnInfo(user, name) + " password=" + kPassword;
    }

    // The fixture in the file and in a new database on the server; the server's connection
    // string.
    std::string FillBoth() {
        // EXPECT is used with an explicit early return because the ASSERT macros return no value
        // and so cannot stand in a function that returns a string. Without that return, a store
        // that failed to open would be dereferenced in the loop.
        auto file = results::ResultStore::OpenForWriting(m_db);
        EXPECT_TRUE(file) << file.error().message;
        std::string conninfo = NewDatabase(true);
        auto server = results::ServerStore::Connect(conninfo);
        EXPECT_TRUE(server) << server.error().message;
        if (!file || !server) {
            return conninfo;
        }
        for (const PassRecord& record : Fixture()) {
            // Insert gives back an error or nothing, so false means stored. Both stores take the
            // passes in the same order, leaving the source as the one difference between the two
            // outputs.
            EXPECT_FALSE(file->Insert(record));
            EXPECT_FALSE(server->Insert(record));
        }
        return conninfo;
    }

    // Builds the environment from kChinaTime, then the caller's entries, then any connection
    // string moved out of the arguments. The password checks sit here so that each test that goes
    // through Run makes them without asking; they are EXPECTs, so the run is still returned for
    // the caller's own checks.
    static ProgramRun Run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        std::vector<std::string> environment = kChinaTime;
        environment.insert(environment.end(), env.begin(), env.end());
        SecretToEnvironment(args, environment);
        ProgramRun run = harness::RunProgram(BRENKOR_RESULTS_BIN, args, environment);
        EXPECT_EQ(run.out.find(kPassword), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(kPassword), std::string::npos) << run.err;
        return run;
    }

    // GoogleTest makes a new fixture object for each test, so every test that gets this far has a
    // server of its own and counts its databases from one.
    proc::PostgresServer m_server;
    int m_databases = 0;
    // The base class is constructed before the members, so PathOf can be called here. This only
    // names the file; FillBoth or a derived SetUp creates it by opening it for writing.
    std::string m_db = PathOf("results.db");
};

// --- readers: every command prints the same for the server as for the file ---

// Where the server's output names the login that stored each pass, which a station's file
// does not keep: in show's one pass, in each pass of a JSON export, as the last column of each
// line of a CSV export of passes or of commands.
enum class StoredBy { kNowhere, kShow, kJson, kCsv, kCsvCommands };

// One command line to run against both sources. The args hold the command and its options but not
// --db or --server, which the test puts in front.
struct ReadCase {
    std::string name;
    std::vector<std::string> args;
    StoredBy storedBy = StoredBy::kNowhere;
};

// Cases that match no pass belong here as well: their status and message must also agree between
// the sources. They keep kNowhere, so nothing is taken out, and a login that showed up there would
// make the comparison fail.
const std::vector<ReadCase> kReads = {
    {"List", {"list"}},
    {"ListFiltered", {"list", "--since", "2026-12-15T09:45", "--verdict", "pass"}},
    {"ListOfACard", {"list", "--card", kCard1}},
    {"ShowWithAGbkReply", {"show", "22222222-2222-4222-8222-222222222222"}, StoredBy::kShow},
    {"ShowAFailure", {"show", "11111111-1111-4111-8111-111111111111"}, StoredBy::kShow},
    {"ShowUnknown", {"show", "no-such-id"}},
    {"ExportJson", {"export", "--format", "json"}, StoredBy::kJson},
    {"ExportCsv", {"export", "--format", "csv"}, StoredBy::kCsv},
    {"ExportCsvCommands", {"export", "--format", "csv", "--commands"}, StoredBy::kCsvCommands},
    {"ExportCsvGbk",
     {"export", "--format", "csv", "--commands", "--encoding", "gbk"},
     StoredBy::kCsvCommands},
    {"ExportNothing", {"export", "--format", "json", "--card", "000"}},
    {"Stats", {"stats"}},
    {"StatsOfAStation", {"stats", "--station", "line1-b"}},
    {"StatsOfAPlan", {"stats", "--plan-sha", "AAAA"}},
    {"StatsBySocket", {"stats", "--by-socket"}},
    {"MeasureAsText", {"measure", "RSSI"}},
    {"MeasureAsCsvOfAStation", {"measure", "RSSI", "--format", "csv", "--station", "line1-a"}},
    {"MeasureAsJsonOfFailures", {"measure", "RSSI", "--format", "json", "--verdict", "FAIL"}},
    {"MeasureUnknown", {"measure", "VBAT"}},
};

// How many times `part` is in `text`; each taken out.
int TakeOut(std::string& text, const std::string& part, const std::string& instead = "") {
    // The search goes on after the replacement, so an `instead` that contained `part` would not be
    // replaced again. `part` must not be empty, as an empty string is found at every position. For
    // example, taking ",x\r\n" out of "a,x\r\nb,x\r\n" with "\r\n" instead leaves "a\r\nb\r\n" and
    // returns 2.
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.replace(at, part.size(), instead);
        at += instead.size();
        ++count;
    }
    return count;
}

// The server's output without the login that stored each pass, and whether it named it where
// it must, every pass of the fixture having been stored by it.
::testing::AssertionResult WithoutStoredBy(std::string& out, StoredBy where,
                                           const std::string& login) {
    // The expected counts are worked out from the fixture, so adding a pass or a command to it
    // needs no change here. A CSV export with commands has a row per command, hence the sum over
    // all passes.
    int commands = 0;
    for (const PassRecord& pass : Fixture()) {
        commands += static_cast<int>(pass.commands.size());
    }
    const int passes = static_cast<int>(Fixture().size());
    int named = 0;
    int expected = 0;
    switch (where) {
        case StoredBy::kNowhere:
            break;
        case StoredBy::kShow:
            // The pattern takes the whole line with its line feed, and its spaces must match the
            // column layout of show exactly.
            named = TakeOut(out, "stored by     " + login + "\n");
            expected = 1;
            break;
        case StoredBy::kJson:
            // The comma in front goes too, so what is left is still well-formed JSON and equals
            // the file's text byte for byte. This relies on storedBy not being the first member of
            // its object.
            named = TakeOut(out, ",\"storedBy\":\"" + login + "\"");
            expected = passes;
            break;
        case StoredBy::kCsv:
        case StoredBy::kCsvCommands:
            // The heading must be there exactly once. It is taken out apart from the rows because
            // it holds the column's name and not the login, and would otherwise remain as a
            // difference.
            if (TakeOut(out, ",storedBy\r\n", "\r\n") != 1) {
                return ::testing::AssertionFailure() << "no storedBy column";
            }
            // Matching up to the line end limits this to the last column; the same text in an
            // earlier field stays. The line end is then put back so that the rows do not run
            // together.
            named = TakeOut(out, "," + login + "\r\n", "\r\n");
            expected = where == StoredBy::kCsv ? passes : commands;
            break;
    }
    // For kNowhere both numbers are still 0 and the result is success. In the other cases, too few
    // means a row without its login and too many means the login was printed where it does not
    // belong.
    if (named != expected) {
        return ::testing::AssertionFailure()
               << "the login named " << named << " times, not " << expected;
    }
    return ::testing::AssertionSuccess();
}

// The server counts durations in bins and gives their median from them: within half a bin of
// the file's (and the rounding down of the mean of two). The statistics with the file's median
// line in place of the server's, once it lies so.
constexpr std::int64_t kMedianWithin = results::kDurationBinMs / 2 + 1;
// The length of this label, padding included, is also the offset at which the number is read, so
// it must equal the program's label character for character. If it does not, no median is found
// and the outputs are compared unchanged.
const std::string kMedianLine = "median pass duration               ";

// Returns the server's text untouched whenever there is no binned median to even out, which leaves
// the caller's comparison strict for every other command. Only a line that says it was counted in
// bins is given any tolerance.
std::string WithMedianOf(const std::string& fromServer, const std::string& fromFile) {
    auto median =
        [](const std::string& text) -> std::optional<std::pair<std::size_t, std::size_t>> {
        // Gives the start of the line and the position of its line feed, which is not part of the
        // range, so replacing the range keeps the line break.
        std::size_t at = text.find(kMedianLine);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return std::pair(at, text.find('\n', at));
    };
    auto server = median(fromServer);
    auto file = median(fromFile);
    if (!server || !file) {
        return fromServer;
    }
    std::string serverLine = fromServer.substr(server->first, server->second - server->first);
    std::string fileLine = fromFile.substr(file->first, file->second - file->first);
    // Read from the passes (a filter the counts cannot answer), it is the file's.
    if (serverLine.find(" ms (±50 ms: from durations counted in 100 ms bins)") ==
        std::string::npos) {
        return fromServer;
    }
    // stoll stops at the first character that is not part of the number, so the unit and the note
    // about bins are ignored. With bins of 100 ms the allowance is 100 / 2 + 1 = 51: a server line
    // of 4250 ms against 4231 ms in the file differs by 19 and passes, while 4290 ms differs by 59
    // and fails.
    std::int64_t serverMs = std::stoll(serverLine.substr(kMedianLine.size()));
    std::int64_t fileMs = std::stoll(fileLine.substr(kMedianLine.size()));
    // A failure is recorded here and the file's line is put in all the same, so a wrong median is
    // reported once and does not hide other differences in the text.
    EXPECT_LE(std::abs(serverMs - fileMs), kMedianWithin) << serverLine << " against " << fileLine;
    return fromServer.substr(0, server->first) + fileLine + fromServer.substr(server->second);
}

TEST_F(ServerTool, EveryReaderPrintsTheSameAsFromTheFileAndWhoStoredEachPass) {
    // One filling serves all the cases, since the commands in kReads only read.
    std::string server = FillBoth();
    for (const ReadCase& read : kReads) {
        SCOPED_TRACE(read.name);
        // The source is a global option and goes before the command, so the case's arguments are
        // appended after it.
        std::vector<std::string> fromFile = {"--db", m_db};
        std::vector<std::string> fromServer = {"--server", server};
        fromFile.insert(fromFile.end(), read.args.begin(), read.args.end());
        fromServer.insert(fromServer.end(), read.args.begin(), read.args.end());
        ProgramRun file = Run(fromFile);
        ProgramRun onServer = Run(fromServer);
        // Two runs that failed in the same way would compare equal, so the file's run is first
        // required not to have failed. kNothingMatched is allowed, as some cases are meant to find
        // nothing.
        EXPECT_NE(file.status, kFailed) << file.err;
        EXPECT_EQ(onServer.status, file.status) << onServer.err;
        // This changes onServer.out, so it must run before the comparison on the next line, which
        // would otherwise fail on the logins.
        EXPECT_TRUE(WithoutStoredBy(onServer.out, read.storedBy, "postgres")) << onServer.out;
        EXPECT_EQ(WithMedianOf(onServer.out, file.out), file.out);
        EXPECT_EQ(onServer.err, file.err);
    }
}

// A station's login stores its passes; a reader sees which login stored each.
TEST_F(ServerTool, ShowAndExportNameTheLoginThatStoredEachPass) {
    std::string server = NewDatabase(true);
    // Cuts the value out of the connection string: 7 is the length of "dbname=", and the value
    // ends at the next space. A name with spaces or quotes would not survive this; NewDatabase
    // makes none.
    std::string database = server.substr(server.find("dbname=") + 7);
    database = database.substr(0, database.find(' '));
    // PostgreSQL roles belong to the whole server and not to one database, so the database name is
    // added to keep them apart.
    const std::string station = "station_" + database;
    const std::string reader = "reader_" + database;
    // IN ROLE needs the group roles to exist already, so the text of RolesSql comes first. The
    // login names are not quoted and PostgreSQL folds such names to lower case, so they must be
    // written in lower case to equal the text compared below. The login gets a station_login row
    // for each of its two stations.
    proc::ToolRun roles = m_server.Sql(
        results::ServerStore::RolesSql() + "CREATE ROLE " + station +
            " LOGIN IN ROLE brenkor_station; CREATE ROLE " + reader +
            " LOGIN IN ROLE brenkor_reader; INSERT INTO brenkor.station_login VALUES ('" + station +
            "', 'line1-a'), ('" + station + "', 'line1-b');",
        database);
    ASSERT_TRUE(roles.exitedZero) << roles.out;
    auto stored = results::ServerStore::ConnectStation(m_server.ConnInfo(station, database));
    ASSERT_TRUE(stored) << stored.error().message;
    for (const PassRecord& record : Fixture()) {
        ASSERT_FALSE(stored->Insert(record));
    }

    // Reading with a different login from the one that stored the passes tells the two apart: a
    // program that printed its own connection's user would show the reader's name and fail.
    const std::string asReader = m_server.ConnInfo(reader, database);
    ProgramRun show = Run({"--server", asReader, "show", Id(1)});
    ASSERT_EQ(show.status, kDone) << show.err;
    EXPECT_EQ(Figures(show.out)["stored by"], station) << show.out;
    ProgramRun json = Run({"--server", asReader, "export", "--format", "json"});
    ASSERT_EQ(json.status, kDone) << json.err;
    for (const auto& pass : nlohmann::json::parse(json.out)["passes"]) {
        EXPECT_EQ(pass["storedBy"], station) << pass["id"];
    }
    ProgramRun csv = Run({"--server", asReader, "export", "--format", "csv"});
    ASSERT_EQ(csv.status, kDone) << csv.err;
    std::vector<std::string> lines = Lines(csv.out, "\r\n");
    // One heading and one row per pass. It has to be an ASSERT, because the lines are indexed
    // below.
    ASSERT_EQ(lines.size(), Fixture().size() + 1) << csv.out;
    EXPECT_TRUE(lines[0].ends_with(",reason,RSSI [asu],storedBy")) << lines[0];
    for (std::size_t i = 1; i <= Fixture().size(); ++i) {
        // The comma makes this match the whole last field and not merely the end of a longer name.
        EXPECT_TRUE(lines[i].ends_with("," + station)) << lines[i];
    }

    ProgramRun fromFile = Run({"--db", m_db, "show", Id(1)});
    EXPECT_EQ(Figures(fromFile.out).count("stored by"), 0u) << fromFile.out;
}

TEST_F(ServerTool, DefaultIsTheConfiguredServer) {
    std::string server = FillBoth();
    ProgramRun named = Run({"--server", server, "stats"});
    ProgramRun configured =
        Run({"--server", "default", "stats"}, {"BRENKOR_RESULTS_SERVER=" + server});
    EXPECT_EQ(configured.status, kDone) << configured.err;
    EXPECT_EQ(configured.out, named.out);
}

// The data element of a report page, without what names the source and the time it was made.
nlohmann::json ReportData(const std::string& page) {
    // Found by its exact text, so the order and quoting of the attributes in the page matter.
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    std::size_t start = page.find(open);
    // If the opening tag was not found, this searches from npos and finds nothing either, so both
    // failures can be tested together afterwards.
    std::size_t end = page.find("</script>", start);
    if (start == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "no data element";
        return {};
    }
    start += open.size();
    nlohmann::json data = nlohmann::json::parse(page.substr(start, end - start));
    // These two differ between any two reports from different sources; everything else is kept so
    // that the rest can be compared as one value.
    data.erase("source");
    data.erase("generatedAt");
    return data;
}

// A page's table, as HTML.
std::string Table(const std::string& page, const std::string& id) {
    // Gives the text from the opening tag up to, but without, the closing one, or an empty string
    // when the page has no such table.
    std::size_t start = page.find("<table id=\"" + id + "\">");
    return start == std::string::npos ? ""
                                      : page.substr(start, page.find("</table>", start) - start);
}

TEST_F(ServerTool, ReportHoldsTheSameFiguresAndNamesTheServerWithoutItsPassword) {
    std::string server = FillBoth();
    std::string filePage = PathOf("file.html");
    std::string serverPage = PathOf("server.html");
    ProgramRun file = Run({"--db", m_db, "report", "--html", filePage});
    ProgramRun onServer = Run({"--server", server, "report", "--html", serverPage});
    ASSERT_EQ(file.status, kDone) << file.err;
    ASSERT_EQ(onServer.status, kDone) << onServer.err;
    std::string page = harness::ReadFile(serverPage);
    std::string pageOfFile = harness::ReadFile(filePage);
    // Durations: the server's counted in bins (WithMedianOf).
    nlohmann::json data = ReportData(page);
    nlohmann::json dataOfFile = ReportData(pageOfFile);
    // Has to be checked before the loop below erases the value.
    EXPECT_LE(std::abs(data["headline"]["medianDurationMs"].get<std::int64_t>() -
                       dataOfFile["headline"]["medianDurationMs"].get<std::int64_t>()),
              kMedianWithin);
    // The figures that come from bins are erased on both sides, after which the remaining data
    // must be equal without tolerance.
    for (nlohmann::json* figures : {&data, &dataOfFile}) {
        figures->erase("durations");
        (*figures)["headline"].erase("medianDurationMs");
    }
    EXPECT_EQ(data, dataOfFile);
    for (const char* table : {"failures", "sockets", "latest-failures"}) {
        EXPECT_EQ(Table(page, table), Table(pageOfFile, table)) << table;
        // Two missing tables would both be empty strings and count as equal, so the table must
        // also be present.
        EXPECT_NE(Table(page, table), "") << table;
    }
    EXPECT_NE(page.find(results::WithoutPassword(server)), std::string::npos);
    // Run looks only at the program's two output streams; the page is a file and needs its own
    // check.
    EXPECT_EQ(page.find(kPassword), std::string::npos);
}

// --- import ---

TEST_F(ServerTool, ImportStoresEachPassOnceHoweverOftenItIsImported) {
    std::string server = NewDatabase(true);
    // A bad line is placed between two good ones: the second line lacks what a pass needs, and the
    // third shows that the import goes on after it.
    std::string file = WriteFile("results.db.pending.jsonl",
                                 results::PassToFallbackLine(Fixture()[0]) + "\n{\"id\": 7}\n" +
                                     results::PassToFallbackLine(Fixture()[3]) + "\n");
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("import " + std::to_string(time));
        ProgramRun run = Run({"--server", server, "import", file});
        // One bad line is enough for a failed status even though both good lines were stored. The
        // second round expects the same figures as the first, because a pass that is already there
        // counts as stored.
        EXPECT_EQ(run.status, kFailed) << "a bad line: " << run.err;
        EXPECT_EQ(Figures(run.out),
                  (std::map<std::string, std::string>{{"stored (new or already there)", "2"},
                                                      {"bad lines", "1"}}))
            << run.out;
        EXPECT_NE(run.err.find(file + ":2: "), std::string::npos) << run.err;
    }
    ProgramRun listed = Run({"--server", server, "list"});
    ASSERT_EQ(listed.status, kDone) << listed.err;
    // A heading and two passes: the second import added no duplicates.
    ASSERT_EQ(Lines(listed.out).size(), 3u) << listed.out;
    // rfind with position 0 looks only at the start of the line, so equality with 0 means the line
    // begins with this id.
    EXPECT_EQ(Lines(listed.out)[1].rfind(Id(4), 0), 0u) << listed.out;
    EXPECT_EQ(Lines(listed.out)[2].rfind(Id(1), 0), 0u) << listed.out;
}

// --- refused passes: forward-status and forward-retry ---

// The fixture in the station's file: passes 1 and 2 refused by the server earlier, the rest
// forwarded; a server (the station's configured one) that refuses pass 2 still.
class RefusedPasses : public ServerTool {
protected:
    void SetUp() override {
        ServerTool::SetUp();
        // A skip or a fatal failure in the base SetUp returns to here and not out of the test, so
        // without this check the code below would use a server that was never started.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_conninfo = NewDatabase(true);
        auto file = results::ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(file) << file.error().message;
        // Passes are counted from 1, as Id does, while the fixture's vector is indexed from 0.
        // With 1 and 2 refused and all others forwarded, none is left waiting.
        for (std::size_t n = 1; n <= Fixture().size(); ++n) {
            ASSERT_FALSE(file->Insert(Fixture()[n - 1]));
            ASSERT_FALSE(n <= 2 ? file->MarkRefused(Id(static_cast<int>(n)), "earlier reason")
                                : file->MarkForwarded(Id(static_cast<int>(n))));
        }
        // Makes the server turn away exactly one id while it accepts any other. The constraint's
        // name matters, since the tests look for it in the reason the program reports. The
        // database holds no pass yet, so adding the check cannot fail on existing rows.
        ASSERT_TRUE(SqlRun("ALTER TABLE brenkor.pass ADD CONSTRAINT test_refuses CHECK (id <> '" +
                           Id(2) + "')"));
    }

    bool SqlRun(const std::string& sql) {
        // Runs in the database made last. A test that calls NewDatabase again after SetUp would
        // send its SQL there and no longer to the one in m_conninfo.
        proc::ToolRun run = m_server.Sql(sql, "results" + std::to_string(m_databases));
        EXPECT_TRUE(run.exitedZero) << run.out;
        return run.exitedZero;
    }

    ProgramRun Tool(std::vector<std::string> args, bool withServer = true) {
        // The file option has to stand before the command, so it is inserted at the front.
        args.insert(args.begin(), {"--db", m_db});
        return Run(args, {"BRENKOR_RESULTS_SERVER=" + (withServer ? m_conninfo : "")});
    }

    std::string m_conninfo;
};

TEST_F(RefusedPasses, AreNamedApartFromTheWaitingAndSentAgainOnceTheCauseIsMended) {
    // This first look precedes any retry, so the reasons shown are those that SetUp wrote into the
    // file.
    ProgramRun status = Tool({"forward-status"});
    ASSERT_EQ(status.status, kDone) << status.err;
    std::map<std::string, std::string> figures = Figures(status.out);
    EXPECT_EQ(figures["waiting to be forwarded"], "0") << status.out;
    EXPECT_EQ(figures["refused by the server"], "2") << status.out;
    EXPECT_NE(figures[Id(1)].find("earlier reason"), std::string::npos) << status.out;
    EXPECT_NE(figures[Id(2)].find("2026-12-15"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("forward-retry"), std::string::npos) << status.out;

    ProgramRun retry = Tool({"forward-retry"});
    // A single pass that is still refused makes the whole retry fail, although pass 1 was stored
    // in the same run.
    EXPECT_EQ(retry.status, kFailed) << "one still refused: " << retry.err;
    EXPECT_EQ(Lines(retry.out).size(), 2u) << retry.out;
    EXPECT_EQ(Lines(retry.out)[0], Id(1) + ": stored on the server") << retry.out;
    EXPECT_EQ(Lines(retry.out)[1].rfind(Id(2) + ": refused again: ", 0), 0u) << retry.out;
    EXPECT_NE(retry.out.find("test_refuses"), std::string::npos) << retry.out;
    status = Tool({"forward-status"});
    figures = Figures(status.out);
    EXPECT_EQ(figures["refused by the server"], "1") << status.out;
    // The retry also replaced the reason kept in the file: it now names the constraint that
    // refused the pass this time.
    EXPECT_NE(figures[Id(2)].find("test_refuses"), std::string::npos) << status.out;

    ASSERT_TRUE(SqlRun("ALTER TABLE brenkor.pass DROP CONSTRAINT test_refuses"));
    // Naming an id limits the retry to that pass. With nothing refused any more, the status
    // changes from kFailed to kDone.
    retry = Tool({"forward-retry", Id(2)});
    EXPECT_EQ(retry.status, kDone) << retry.err;
    EXPECT_EQ(retry.out, Id(2) + ": stored on the server\n");
    auto reader = results::ServerStore::Connect(m_conninfo);
    ASSERT_TRUE(reader) << reader.error().message;
    for (int n : {1, 2}) {
        auto onServer = reader->Get(Id(n));
        // Two questions in one: whether the read worked, and whether the pass was there.
        ASSERT_TRUE(onServer && *onServer) << "pass " << n;
        PassRecord expected = Fixture()[static_cast<std::size_t>(n - 1)];
        // The fixture does not know which login stored the pass, so this one field is taken from
        // the server; all the others must have come through the file and the forwarding unchanged.
        expected.storedBy = (*onServer)->storedBy;
        EXPECT_EQ(**onServer, expected) << "pass " << n;
    }
    status = Tool({"forward-status"});
    EXPECT_EQ(Figures(status.out)["refused by the server"], "0") << status.out;
    EXPECT_EQ(Figures(status.out)["waiting to be forwarded"], "0") << status.out;
}

// One forward-retry call that must be turned down, with the status and message expected of it.
struct RetryCase {
    const char* name;
    int pass;  // of the fixture; 0 for an id no pass has
    bool withServer;
    int status;
    const char* says;  // after the id, or alone without a server
};

class RetryRefusal : public RefusedPasses, public testing::WithParamInterface<RetryCase> {};

TEST_P(RetryRefusal, SaysWhyAndSendsNothing) {
    // The configuration file is a second place a server can come from, so on a machine that has
    // one, the case without a server cannot be set up.
    if (!GetParam().withServer && std::filesystem::exists(results::kResultsConfigFile)) {
        GTEST_SKIP() << results::kResultsConfigFile << " configures a server on this machine";
    }
    std::string id =
        GetParam().pass == 0 ? "00000000-0000-4000-8000-000000000000" : Id(GetParam().pass);
    ProgramRun run = Tool({"forward-retry", id}, GetParam().withServer);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    // With a server the message is about the pass, so the id must stand directly before the text,
    // as in "<id>: not a refused pass". Without one the refusal concerns the whole command and
    // names no id.
    EXPECT_NE(run.err.find((GetParam().withServer ? id : "") + GetParam().says), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    // Both refused passes must still be on record, which shows that a turned-down call does not
    // alter the file.
    EXPECT_EQ(Figures(Tool({"forward-status"}).out)["refused by the server"], "2");
}

// Pass 3 serves as the forwarded one because SetUp marks everything after pass 2 that way; pass 1
// is a refused pass, so only the missing server can stop it.
const RetryCase kRetryCases[] = {
    {"UnknownId", 0, true, kNothingMatched, ": no pass with this id"},
    {"ForwardedPass", 3, true, kNothingMatched, ": not a refused pass"},
    {"NoServerConfigured", 1, false, kFailed,
     "cannot send the refused passes: no server configured"},
};
INSTANTIATE_TEST_SUITE_P(Cases, RetryRefusal, testing::ValuesIn(kRetryCases),
                         harness::RowName<RetryCase>);

// --- server-init ---

TEST_F(ServerTool, ServerInitSetsUpTheSchemaOnceAndPrintsTheRolesForPsql) {
    std::string server = NewDatabase(false);
    ProgramRun first = Run({"server-init", server});
    // Setting up a schema that is already there must succeed and print the same text, so an
    // operator can run the command again to get the SQL back.
    ProgramRun again = Run({"server-init", server});
    ASSERT_EQ(first.status, kDone) << first.err;
    ASSERT_EQ(again.status, kDone) << again.err;
    EXPECT_EQ(again.out, first.out);
    // The output has to begin with this line. It starts with two dashes, an SQL comment, so the
    // whole text can still be given to psql.
    EXPECT_EQ(first.out.rfind("-- The results schema on the server is at version " +
                                  std::to_string(results::ServerStore::kSchemaVersion) +
                                  ", station interface " +
                                  std::to_string(results::kStationInterface) + ".\n",
                              0),
              0u)
        << first.out;
    EXPECT_NE(first.out.find(results::ServerStore::RolesSql()), std::string::npos);
    for (const char* part : {"brenkor_station", "brenkor_reader",
                             "GRANT EXECUTE ON FUNCTION brenkor.interface_versions(), "
                             "brenkor.store_pass_v1(json)",
                             "INSERT INTO brenkor.station_login (login, station)",
                             "CREATE ROLE \"line3-pc7\" LOGIN IN ROLE brenkor_station"}) {
        EXPECT_NE(first.out.find(part), std::string::npos) << part;
    }

    // What it printed runs as it is, and the readers find the schema.
    std::string database = server.substr(server.find("dbname=") + 7);
    database = database.substr(0, database.find(' '));
    // Passes on the program's output unedited, so any line that is not valid SQL or a comment
    // would fail here.
    proc::ToolRun roles = m_server.Sql(first.out, database);
    EXPECT_TRUE(roles.exitedZero) << roles.out;
    ProgramRun stats = Run({"--server", server, "stats"});
    // An empty but usable schema gives kNothingMatched; a missing one would give kFailed, as the
    // test without the schema shows.
    EXPECT_EQ(stats.status, kNothingMatched) << stats.err;
    EXPECT_EQ(stats.err, "brenkor_results: no pass matches\n");
}

// The start of the UTC month `later` months after this one, in ms, and its name.
std::int64_t MonthStartMs(int later) {
    using namespace std::chrono;
    // system_clock counts in UTC, so flooring to days gives the UTC date whatever the machine's
    // time zone.
    year_month_day today{floor<days>(system_clock::now())};
    // Month arithmetic carries into the year: January 2027 with -1 gives December 2026. Negative
    // values are used for earlier months.
    year_month month = today.year() / today.month() + months(later);
    return duration_cast<milliseconds>(sys_days(month / 1).time_since_epoch()).count();
}

std::string MonthName(std::int64_t startMs) {
    // The first seven characters of an ISO time are the year and month, such as 2026-12 from a
    // time on 2026-12-15.
    return results::IsoUtc(startMs).substr(0, 7);
}

// server-check shows the months and the passes no month took; prune --server drops the
// months before the one given, whole, and only those.
TEST_F(ServerTool, ServerCheckShowsTheMonthsAndPruneDropsTheOldOnesWhole) {
    std::string server = NewDatabase(true);
    {
        // The inner block ends the life of this store before the program runs, so the test holds
        // no station connection of its own while months are being dropped.
        auto station = results::ServerStore::ConnectStation(server);
        ASSERT_TRUE(station) << station.error().message;
        int number = 0;
        // Two passes fall 5 ms on either side of the start of this month, which tests the
        // boundary: the one before it belongs to last month. Together with the first that makes 2
        // passes last month and 1 this month. The fourth lies 40 months ahead, where no month
        // takes it, so it is reported under its station, line-9.
        for (auto [startMs, name] :
             {std::pair{MonthStartMs(-1) + 5, "line-3"}, std::pair{MonthStartMs(0) - 5, "line-3"},
              std::pair{MonthStartMs(0) + 5, "line-3"}, std::pair{MonthStartMs(40), "line-9"}}) {
            PassRecord pass = Fixture()[0];
            // A single digit completes the last group of the id to twelve characters, so this
            // works for up to nine passes.
            pass.id = "00000000-0000-4000-8000-00000000000" + std::to_string(++number);
            pass.station = name;
            // The start decides the month. A pass that begins 5 ms before the month's end counts
            // there even when its end, start plus duration, lies in the next.
            pass.startedAtMs = startMs;
            pass.endedAtMs = startMs + pass.durationMs;
            std::optional<results::StoreError> error = station->Insert(pass);
            ASSERT_FALSE(error) << error->message;
        }
    }
    const std::string lastMonth = MonthName(MonthStartMs(-1));
    const std::string thisMonth = MonthName(MonthStartMs(0));

    ProgramRun check = Run({"server-check", server});
    EXPECT_EQ(check.status, kNothingMatched) << check.err;
    // The heading and both months are matched as one string, so the rows must be adjacent and in
    // order, with no older month above them.
    for (const std::string& row :
         {"month (UTC)  passes\n" + lastMonth + "      2\n" + thisMonth + "      1\n",
          std::string("line-9   1       ")}) {
        EXPECT_NE(check.out.find(row), std::string::npos) << row << " in\n" << check.out;
    }

    // The dry run comes first and must change nothing: the real run after it still finds the same
    // month with 2 passes. The month given is itself kept, since only months before it are
    // dropped.
    ProgramRun dry = Run({"--server", server, "prune", "--before", thisMonth, "--dry-run"});
    EXPECT_EQ(dry.status, kDone) << dry.err;
    EXPECT_EQ(dry.out, "would drop 1 month (" + lastMonth + ", UTC) with 2 passes\n");
    ProgramRun pruned = Run({"--server", server, "prune", "--before", thisMonth});
    EXPECT_EQ(pruned.status, kDone) << pruned.err;
    EXPECT_EQ(pruned.out, "dropped 1 month (" + lastMonth + ", UTC) with 2 passes\n");
    // With last month gone there is nothing older left, which is reported as kNothingMatched and
    // not as a failure.
    ProgramRun again = Run({"--server", server, "prune", "--before", thisMonth});
    EXPECT_EQ(again.status, kNothingMatched) << again.err;
    EXPECT_EQ(again.out, "dropped no month: none ends before " + thisMonth + "\n");

    check = Run({"server-check", server});
    EXPECT_EQ(check.out.find(lastMonth), std::string::npos) << check.out;
    ProgramRun listed = Run({"--server", server, "list"});
    EXPECT_EQ(listed.status, kDone) << listed.err;
    // The kept passes are the one of this month and the one far ahead that no month took.
    EXPECT_EQ(Lines(listed.out).size(), 3u) << listed.out;  // a heading and the two kept
}

// Nothing of the connection string goes into the SQL it prints: a line break in a value would
// end the comment it stood in and make the rest a statement psql runs.
TEST_F(ServerTool, ServerInitPrintsNoPieceOfTheConnectionString) {
    std::string server = NewDatabase(false);
    std::string database = server.substr(server.find("dbname=") + 7);
    database = database.substr(0, database.find(' '));
    // The alias is a marker that appears nowhere else, so finding it in the output proves that the
    // value was copied there.
    const std::string injected = "SELECT pg_catalog.pg_terminate_backend(0) AS brenkor_injected;";
    // The value is in single quotes because it contains spaces and a line break. The text before
    // the break and the statement after it are searched for separately below, so printing either
    // part is noticed.
    ProgramRun run = Run({"server-init", server + " application_name='line 3\n" + injected + "'"});
    ASSERT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(run.out.find("brenkor_injected"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("line 3"), std::string::npos) << run.out;
    proc::ToolRun roles = m_server.Sql(run.out, database);
    EXPECT_TRUE(roles.exitedZero) << roles.out;
}

// A password inside a URI given as the database name, which the server quotes back in its
// refusal, an SSL key's passphrase and a URI's password: shown nowhere (Run looks).
TEST_F(ServerTool, SecretsInsideTheConnectionStringShowNowhere) {
    // The returned string is not needed. The call is made for the station's file, which
    // forward-status reads, and for the database results1, which the second string names.
    FillBoth();
    const std::string base = "host=" + m_server.SocketDir() +
                             " port=" + std::to_string(m_server.Port()) + " user=postgres";
    // In turn: a URI with a password used as the database name, a key passphrase beside an
    // otherwise usable connection, and a URI whose database was never created.
    const std::string servers[] = {
        base + " dbname='postgresql://postgres:" + kPassword + "@db1/results'",
        base + " dbname=results1 sslmode=disable sslpassword=" + kPassword,
        "postgresql://postgres:" + std::string(kPassword) + "@/results_none?host=" +
            m_server.SocketDir() + "&port=" + std::to_string(m_server.Port()),
    };
    for (const std::string& server : servers) {
        SCOPED_TRACE(results::WithoutPassword(server));
        // The strings are put into the environment directly, so the test does not depend on
        // HeldSecret recognizing each of these forms.
        ProgramRun list =
            Run({"--server", "default", "list"}, {"BRENKOR_RESULTS_SERVER=" + server});
        ProgramRun status =
            Run({"--db", m_db, "forward-status"}, {"BRENKOR_RESULTS_SERVER=" + server});
        EXPECT_EQ(status.status, kDone) << status.err;
        // The status of list is not checked because it differs: the second string names a database
        // that exists. A failure may take one line, and success none.
        EXPECT_LE(Lines(list.err).size(), 1u) << list.err;
    }
}

// --- a server that cannot serve ---

// Every command that takes --server, against it: the exit status and a message that says why;
// nothing on standard output.
void ExpectEveryCommandFails(const std::string& server, const std::string& why,
                             const std::string& fallbackFile, const std::string& page) {
    // The import gets a file whose line is valid, so that a failure can only be due to the server.
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"show", Id(1)},
        {"export", "--format", "csv"},
        {"stats"},
        {"report", "--html", page},
        {"import", fallbackFile},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front());
        std::vector<std::string> args = {"--server", server};
        args.insert(args.end(), command.begin(), command.end());
        std::vector<std::string> environment = kChinaTime;
        SecretToEnvironment(args, environment);
        // Starts the program directly, since this is a free function and Run belongs to the
        // fixture; the move of the secret and the password checks are therefore repeated here.
        ProgramRun run = harness::RunProgram(BRENKOR_RESULTS_BIN, args, environment);
        EXPECT_EQ(run.status, kFailed) << run.err;
        EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
        // Exactly one line, so a reason is given without a trail of follow-up messages.
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.find(kPassword), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(kPassword), std::string::npos) << run.out;
        // A report that could not be read must not leave a page behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(page));
    }
}

TEST_F(ServerTool, WithoutTheSchemaEveryCommandSaysToRunServerInit) {
    std::string file = WriteFile("pending.jsonl", results::PassToFallbackLine(Fixture()[0]) + "\n");
    ExpectEveryCommandFails(NewDatabase(false), "server-init", file, PathOf("report.html"));
}

TEST_F(ServerTool, ARefusedLoginSaysSo) {
    std::string file = WriteFile("pending.jsonl", results::PassToFallbackLine(Fixture()[0]) + "\n");
    std::string server = NewDatabase(true);
    // Everything from the user onwards is replaced by a role that does not exist. A wrong password
    // would not do here, because the test server trusts its logins and ignores it, whereas
    // PostgreSQL refuses an unknown role in any case.
    std::string stranger =
        server.substr(0, server.find(" user=")) + " user=nobody_here password=" + kPassword;
    ExpectEveryCommandFails(stranger, "refused", file, PathOf("report.html"));
}

// No server runs in the folder the connection string names.
TEST(ServerToolUnreachable, EveryCommandSaysTheServerCannotBeReached) {
    // Uses a plain temporary folder and not the ServerTool fixture, so this also runs on a machine
    // without PostgreSQL.
    harness::TempDir folder;
    std::string file = folder.Write("pending.jsonl", results::PassToFallbackLine(Fixture()[0]));
    // libpq takes a host that is an absolute path as the directory of a Unix socket. The folder
    // contains no socket, so the connection fails locally without touching the network.
    std::string server = "host=" + folder.Path().string() +
                         " port=5432 dbname=results password=" + kPassword + " connect_timeout=5";
    ExpectEveryCommandFails(server, "cannot be reached", file, folder.PathOf("report.html"));
}

TEST(ServerToolUnreachable, DefaultWithoutAConfiguredServerSaysWhereToConfigureOne) {
    // A server named in this file would be used as the default, and the message expected below
    // would never appear.
    if (std::filesystem::exists(results::kResultsConfigFile)) {
        GTEST_SKIP() << results::kResultsConfigFile << " configures a server on this machine";
    }
    ProgramRun run = harness::RunProgram(BRENKOR_RESULTS_BIN, {"--server", "default", "list"},
                                         {"BRENKOR_RESULTS_SERVER="});
    EXPECT_EQ(run.status, kFailed);
    // The whole message is compared, since it is what tells the user both places where a server
    // can be set.
    EXPECT_EQ(run.err, std::string("brenkor_results: cannot read the results: no results server is "
                                   "configured: set BRENKOR_RESULTS_SERVER, or server = ... in ") +
                           results::kResultsConfigFile + "\n");
}

}  // namespace
