#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "results/common/record_json.h"
#include "results/local/fallback_file.h"
#include "results/local/result_store.h"
#include "results/server/server_config.h"
#include "tests/common/run_program.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/results_fixture.h"

namespace {

using harness::PrintTo;
using harness::ProgramRun;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

using namespace results_tool_test;

// A database filled with the fixture, and the program run against it.
class ResultsTool : public harness::TempDirTest {
protected:
    void SetUp() override {
        auto store = results::ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(store) << store.error().message;
        for (const PassRecord& record : Fixture()) {
            ASSERT_FALSE(store->Insert(record));
        }
    }

    ProgramRun Run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--db", m_db});
        return harness::RunProgram(BRENKOR_RESULTS_BIN, args, kChinaTime);
    }

    std::vector<std::string> ExportedIds(const std::vector<std::string>& filters) const {
        std::vector<std::string> args = {"export", "--format", "json"};
        args.insert(args.end(), filters.begin(), filters.end());
        ProgramRun run = Run(args);
        std::vector<std::string> ids;
        nlohmann::json exported = nlohmann::json::parse(run.out);
        for (const auto& pass : exported.at("passes")) {
            ids.push_back(pass.at("id"));
        }
        EXPECT_EQ(run.status, ids.empty() ? kNothingMatched : kDone) << run.err;
        return ids;
    }

    std::string m_db = PathOf("results.db");
};

// --- list ---

TEST_F(ResultsTool, ListShowsOneAlignedLinePerPassNewestFirst) {
    ProgramRun run = Run({"list"});
    ASSERT_EQ(run.status, kDone) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    std::size_t verdictColumn = lines[0].find("VERDICT");
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(lines[static_cast<std::size_t>(6 - n)].rfind(Id(n), 0), 0u) << run.out;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string verdict = lines[i].substr(verdictColumn, 4);
        EXPECT_TRUE(verdict == "PASS" || verdict == "FAIL" || verdict == "NONE") << lines[i];
    }
    const std::string& p1 = lines[5];
    for (const char* part : {"2026-12-15 09:30:00.123", "line1-a", "861234567890123", "AT+CSQ"}) {
        EXPECT_NE(p1.find(part), std::string::npos) << part << " in " << p1;
    }
    EXPECT_NE(lines[3].find("  -  "), std::string::npos) << "no card: " << lines[3];
    EXPECT_EQ(lines[3].substr(lines[3].size() - 9), "no device");
    EXPECT_EQ(lines[2].back(), '-') << "a PASS names no failure: " << lines[2];
    EXPECT_NE(lines[1].find("2026-12-16 00:00:00.000"), std::string::npos) << lines[1];
}

TEST_F(ResultsTool, ListFindsTheStationsDatabaseWithoutDb) {
    ProgramRun run = harness::RunProgram(BRENKOR_RESULTS_BIN, {"list", "--verdict", "none"},
                                         {"TZ=CST-8", "BRENKOR_RESULTS=" + m_db});
    EXPECT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 2u) << run.out;
}

// --- show ---

TEST_F(ResultsTool, ShowGivesEveryFieldAndVisibleReplies) {
    ProgramRun run = Run({"show", Id(2)});
    ASSERT_EQ(run.status, kDone) << run.err;
    for (const char* part :
         {"line1-a", "2026-12-15 09:45:00.000  (2026-12-15T01:45:00.000Z)", "11000 ms",
          "/opt/brenkor_test/test.ini", "数据卡测试", "2 of 2", "card IMEI", "861234567890123",
          "card MODEL", "PASS", "2. [3] 厂商: PASS, type 1, 1 attempt, 150 ms", "AT+CGMI",
          "\\r\\n数据卡\\r\\nOK\\r\\n"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part << " in\n" << run.out;
    }
    EXPECT_NE(run.out.find(kShaA), std::string::npos);
}

TEST_F(ResultsTool, ShowOfAFailureNamesTheAttempts) {
    ProgramRun run = Run({"show", Id(1)});
    ASSERT_EQ(run.status, kDone) << run.err;
    EXPECT_NE(run.out.find("2. [2] 信号强度: FAIL, type 1, 3 attempts, 3000 ms"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\\r\\n+CSQ: 5,99\\r\\n\\r\\nOK\\r\\n"), std::string::npos);
    EXPECT_NE(run.out.find("   RSSI 5 asu (LOW 10, HIGH 31): FAIL, RSSI 5 below LOW 10"),
              std::string::npos)
        << run.out;
}

// --- export ---

TEST_F(ResultsTool, JsonExportHoldsEveryPassWithItsCommands) {
    ProgramRun run = Run({"export", "--format", "json"});
    ASSERT_EQ(run.status, kDone) << run.err;
    nlohmann::json passes = nlohmann::json::parse(run.out).at("passes");
    std::vector<PassRecord> fixture = Fixture();
    ASSERT_EQ(passes.size(), fixture.size());
    for (std::size_t i = 0; i < fixture.size(); ++i) {
        EXPECT_EQ(passes[fixture.size() - 1 - i],
                  nlohmann::json::parse(results::PassToJson(fixture[i], true)));
    }
}

TEST_F(ResultsTool, EmptyExportIsStillADocument) {
    ProgramRun json = Run({"export", "--format", "json", "--card", "000"});
    EXPECT_EQ(json.status, kNothingMatched);
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse("{\"passes\": []}"));
    ProgramRun csv = Run({"export", "--format", "csv", "--card", "000"});
    EXPECT_EQ(csv.status, kNothingMatched);
    EXPECT_EQ(Lines(csv.out, "\r\n").size(), 1u) << csv.out;
    EXPECT_NE(csv.err.find("no pass matches"), std::string::npos) << csv.err;
}

TEST_F(ResultsTool, CsvExportHasAByteOrderMarkOneRowPerPassAndCrLf) {
    ProgramRun run = Run({"export", "--format", "csv"});
    ASSERT_EQ(run.status, kDone) << run.err;
    ASSERT_EQ(run.out.rfind("\xEF\xBB\xBF", 0), 0u);
    std::vector<std::string> lines = Lines(run.out.substr(3), "\r\n");
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0],
              "id,station,socket,startedAt,endedAt,durationMs,planPath,planSha256,planTitle,"
              "dispType,loopIndex,loopTotal,card,attributes,verdict,reason,RSSI [asu]");
    EXPECT_EQ(lines[2], Id(4) +
                            ",line1-b,2,2026-12-15T03:05:00.500Z,2026-12-15T03:05:09.500Z,"
                            "9000,/opt/brenkor_test/test-b.ini," +
                            kShaB + ",数据卡测试,3,,,869999999999999," +
                            "ICCID=8986001234567890123; MODEL=E1750,PASS,,24");
    EXPECT_TRUE(lines[3].ends_with(",NONE,no device,")) << "no command, no value: " << lines[3];
    EXPECT_EQ(lines[5], Id(1) +
                            ",line1-a,1,2026-12-15T01:30:00.123Z,2026-12-15T01:30:12.123Z,"
                            "12000,/opt/brenkor_test/test.ini," +
                            kShaA +
                            ",数据卡测试,3,1,2,861234567890123,MODEL=E1750,FAIL,RSSI 5 below LOW "
                            "10,5");
    EXPECT_EQ(run.out.find('\n'), run.out.find("\r\n") + 1) << "bare LF";
}

// A reply starts with its CR LF, so by default it has the ' that keeps spreadsheets from reading
// a cell as a formula, inside the quotes.
TEST_F(ResultsTool, CsvCommandRowsQuoteRepliesWithCommasQuotesAndLineBreaks) {
    ProgramRun run = Run({"export", "--format", "csv", "--commands", "--station", "line1-b"});
    ASSERT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(run.out,
              "\xEF\xBB\xBF"
              "id,station,socket,startedAt,card,verdict,position,section,description,"
              "commandType,sent,expected,reply,outcome,attempts,elapsedMs,measurement,value,unit,"
              "measureOutcome,check,checkValue,checkOutcome\r\n" +
                  Id(4) +
                  ",line1-b,2,2026-12-15T03:05:00.500Z,869999999999999,PASS,1,3,厂商,1,"
                  "AT+CGMI,OK,\"'\r\n+CGMI: \"\"Velto, Inc.\"\"\r\nOK\r\n\",PASS,1,140,,,,,,,\r\n" +
                  Id(4) +
                  ",line1-b,2,2026-12-15T03:05:00.500Z,869999999999999,PASS,2,2,信号强度,1,"
                  "AT+CSQ,OK,\"'\r\n+CSQ: 24,99\r\n\r\nOK\r\n\",PASS,1,100,RSSI,24,asu,PASS,,,"
                  "\r\n");
}

TEST_F(ResultsTool, GbkCsvIsTheUtf8ExportInCodePage936WithoutAByteOrderMark) {
    ProgramRun utf8 = Run({"export", "--format", "csv", "--commands"});
    ProgramRun gbk = Run({"export", "--format", "csv", "--commands", "--encoding", "GBK"});
    ASSERT_EQ(gbk.status, kDone) << gbk.err;
    EXPECT_EQ(gbk.out, platform::UnicodeToBytes(utf8.out.substr(3)));
    EXPECT_NE(gbk.out.find("\r\n\xCA\xFD\xBE\xDD\xBF\xA8\r\nOK\r\n"), std::string::npos)
        << "the GBK reply, byte for byte";
}

// Every filter, alone and together; ids newest first.
struct FilterCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<int> passes;
};

class Filters : public ResultsTool, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(Filters, SelectThePasses) {
    std::vector<std::string> expected;
    for (int n : GetParam().passes) {
        expected.push_back(Id(n));
    }
    EXPECT_EQ(ExportedIds(GetParam().args), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Filters,
    ::testing::Values(
        FilterCase{"None", {}, {5, 4, 3, 2, 1}},
        FilterCase{"SinceIsInclusive", {"--since", "2026-12-15T09:45"}, {5, 4, 3, 2}},
        FilterCase{"SinceWithBlankAndMilliseconds", {"--since=2026-12-15 09:45:00.001"}, {5, 4, 3}},
        FilterCase{"UntilADateTakesInTheDay", {"--until", "2026-12-15"}, {4, 3, 2, 1}},
        FilterCase{"SinceADate", {"--since", "2026-12-16"}, {5}},
        FilterCase{"UntilIsExclusiveUtc", {"--until", "2026-12-15T01:45Z"}, {1}},
        FilterCase{"Card", {"--card", kCard1}, {2, 1}},
        FilterCase{"VerdictInAnyCase", {"--verdict", "fail"}, {5, 1}},
        FilterCase{"VerdictNone", {"--verdict", "NONE"}, {3}},
        FilterCase{"Station", {"--station", "line1-b"}, {4, 3}},
        FilterCase{"PlanShaStartInCapitals", {"--plan-sha", "BBBB"}, {4, 3}},
        FilterCase{"Together", {"--station", "line1-a", "--verdict", "pass"}, {2}},
        FilterCase{"NothingMatches", {"--card", "000"}, {}}),
    harness::RowName<FilterCase>);

// --- stats ---

TEST_F(ResultsTool, StatsGiveTheLinesFigures) {
    ProgramRun run = Run({"stats"});
    ASSERT_EQ(run.status, kDone) << run.err;
    std::map<std::string, std::string> figures = Figures(run.out);
    std::map<std::string, std::string> expected = {
        {"passes", "5"},
        {"PASS", "2"},
        {"FAIL", "2"},
        {"NONE", "1"},
        {"pass rate (PASS of PASS and FAIL)", "50.0 %"},
        {"first-pass yield", "33.3 %"},  // of three cards only the one with IMEI 8699... passed
        {"cards", "3"},
        {"cards tested more than once", "1"},
        {"median pass duration", "9000 ms"},
        {"busiest hour (local time)", "2026-12-15 09:00"},
        {"cards in the busiest hour", "2"},  // one card twice and a pass without a card
    };
    for (const auto& [label, value] : expected) {
        EXPECT_EQ(figures[label], value) << label << " in\n" << run.out;
    }
    EXPECT_NE(run.out.find("1  50.0 %  [2] 信号强度"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1  50.0 %  no command: open failed"), std::string::npos) << run.out;
}

TEST_F(ResultsTool, StatsFollowTheFilters) {
    ProgramRun run = Run({"stats", "--station", "line1-b"});
    ASSERT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(Figures(run.out)["passes"], "2");
    EXPECT_EQ(Figures(run.out)["pass rate (PASS of PASS and FAIL)"], "100.0 %");
    EXPECT_EQ(run.out.find("failures by command"), std::string::npos) << run.out;
}

// Against the figures worked out by hand beside the fixture's Signal.
TEST_F(ResultsTool, StatsGiveEachMeasurementsCapability) {
    ProgramRun run = Run({"stats"});
    ASSERT_EQ(run.status, kDone) << run.err;
    std::string section = run.out.substr(run.out.find("measurement RSSI"));
    EXPECT_EQ(Lines(section)[0], "measurement RSSI [asu], LOW 10, HIGH 31:") << run.out;
    std::map<std::string, std::string> figures;
    for (const std::string& line : Lines(section)) {
        std::map<std::string, std::string> figure =
            Figures(line.substr(line.find_first_not_of(' ')));
        figures.insert(figure.begin(), figure.end());
    }
    std::map<std::string, std::string> expected = {
        {"values", "3"},
        {"FAIL", "1"},
        {"minimum / maximum", "5 / 24"},
        {"mean", "16.3333"},
        {"overall standard deviation", "10.0167"},
        {"within standard deviation (mean moving range / 1.128)", "13.2979"},
        {"Pp / Ppk (overall)", "0.35 / 0.21"},
        {"Cp / Cpk (within)", "0.26 / 0.16"},
    };
    for (const auto& [label, value] : expected) {
        EXPECT_EQ(figures[label], value) << label << " in\n" << run.out;
    }
    EXPECT_EQ(run.out.find("by station and socket"), std::string::npos);

    ProgramRun bySocket = Run({"stats", "--by-socket"});
    ASSERT_EQ(bySocket.status, kDone) << bySocket.err;
    std::vector<std::string> lines = Lines(bySocket.out);
    auto table = std::find(lines.begin(), lines.end(), "  by station and socket:");
    ASSERT_NE(table, lines.end()) << bySocket.out;
    EXPECT_THAT(std::vector<std::string>(table + 1, lines.end()),
                ElementsAre(MatchesRegex(" +station +socket +values +FAIL +mean +Ppk +Cpk"),
                            MatchesRegex(" +line1-a +1 +2 +1 +12\\.5 +0\\.08 +0\\.06"),
                            MatchesRegex(" +line1-b +2 +1 +0 +24 +- +-")))
        << bySocket.out;
}

TEST_F(ResultsTool, MeasureGivesTheSeriesOldestFirstInEveryFormat) {
    ProgramRun text = Run({"measure", "RSSI"});
    ASSERT_EQ(text.status, kDone) << text.err;
    EXPECT_THAT(Lines(text.out),
                ElementsAre("2026-12-15 09:30:00.123  line1-a  1  861234567890123  5  FAIL",
                            "2026-12-15 09:45:00.000  line1-a  1  861234567890123  20  PASS",
                            "2026-12-15 11:05:00.500  line1-b  2  869999999999999  24  PASS"))
        << text.out;

    ProgramRun csv = Run({"measure", "RSSI", "--format", "csv", "--station", "line1-b"});
    ASSERT_EQ(csv.status, kDone) << csv.err;
    EXPECT_EQ(csv.out,
              "\xEF\xBB\xBFstartedAt,station,socket,card,value,outcome,low,high,unit\r\n"
              "2026-12-15T03:05:00.500Z,line1-b,2,869999999999999,24,PASS,10,31,asu\r\n");

    ProgramRun json = Run({"measure", "RSSI", "--format", "json", "--verdict", "FAIL"});
    ASSERT_EQ(json.status, kDone) << json.err;
    nlohmann::json values = nlohmann::json::parse(json.out).at("values");
    ASSERT_EQ(values.size(), 1u) << json.out;
    EXPECT_EQ(values[0], nlohmann::json::parse(
                             R"({"startedAt": "2026-12-15T01:30:00.123Z", "station": "line1-a",
                                 "socket": 1, "card": "861234567890123", "value": 5,
                                 "outcome": "FAIL", "low": 10, "high": 31, "unit": "asu"})"));

    ProgramRun none = Run({"measure", "VBAT"});
    EXPECT_EQ(none.status, kNothingMatched);
    EXPECT_NE(none.err.find("VBAT: no value of this measurement matches"), std::string::npos)
        << none.err;
}

// --- import ---

TEST_F(ResultsTool, ImportAddsTheGoodLinesAndNamesTheBadOnes) {
    PassRecord fresh = Fixture()[3];
    fresh.id = "66666666-6666-4666-8666-666666666666";
    std::string file = WriteFile("results.db.pending.jsonl",
                                 results::PassToFallbackLine(fresh) + "\n{\"id\": 7}\n" +
                                     results::PassToFallbackLine(Fixture()[0]) + "\n");
    ProgramRun run = Run({"import", file});
    EXPECT_EQ(run.status, kFailed);
    EXPECT_EQ(Figures(run.out), (std::map<std::string, std::string>{
                                    {"new", "1"}, {"already there", "1"}, {"bad lines", "1"}}))
        << run.out;
    EXPECT_NE(run.err.find("brenkor_results: " + file + ":2: "), std::string::npos) << run.err;

    ProgramRun shown = Run({"show", fresh.id});
    EXPECT_EQ(shown.status, kDone) << shown.err;
    EXPECT_NE(shown.out.find("\\r\\n+CGMI: \"Velto, Inc.\"\\r\\nOK\\r\\n"), std::string::npos);
}

TEST_F(ResultsTool, ImportingAgainAddsNothing) {
    std::string file = WriteFile("again.jsonl", results::PassToFallbackLine(Fixture()[1]) + "\n");
    ProgramRun run = Run({"import", file});
    EXPECT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(Figures(run.out)["new"], "0");
    EXPECT_EQ(Figures(run.out)["already there"], "1");
    EXPECT_EQ(ExportedIds({}).size(), 5u);
}

TEST_F(ResultsTool, ImportCreatesAMissingDatabase) {
    std::string file = WriteFile("one.jsonl", results::PassToFallbackLine(Fixture()[1]) + "\n");
    std::string db = PathOf("new.db");
    ProgramRun run = harness::RunProgram(BRENKOR_RESULTS_BIN, {"--db", db, "import", file});
    EXPECT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(Figures(run.out)["new"], "1") << run.out;
    auto store = results::ResultStore::OpenReadOnly(db);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_TRUE(*store->Contains(Id(2)));
}

// --- bad input ---

// What goes wrong, the exit status and the message; nothing on standard output, nothing changed.
struct BadCase {
    std::string name;
    std::vector<std::string> args;  // "@" + name: a file of that name in the test's folder
    int status;
    std::string message;      // after "brenkor_results: "; "@" + name as in args
    bool commandLine = true;  // a fault of the command line: help is pointed to
};

class BadInput : public ResultsTool, public ::testing::WithParamInterface<BadCase> {
protected:
    std::string Resolved(const std::string& text) const {
        std::string out = text;
        for (std::size_t at = out.find('@'); at != std::string::npos; at = out.find('@')) {
            std::size_t end = out.find_first_of(" :", at);
            end = end == std::string::npos ? out.size() : end;
            out.replace(at, end - at, PathOf(out.substr(at + 1, end - at - 1)));
        }
        return out;
    }
};

TEST_P(BadInput, FailsWithAClearMessage) {
    const std::string notes = "not a database\n";
    std::string textFile = WriteFile("notes.txt", notes);
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        args.push_back(Resolved(arg));
    }
    ProgramRun run = harness::RunProgram(BRENKOR_RESULTS_BIN, args, kChinaTime);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("brenkor_results: " + Resolved(GetParam().message), 0), 0u) << run.err;
    std::vector<std::string> lines = Lines(run.err);
    if (GetParam().commandLine) {
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines[1], "Try 'brenkor_results --help' for more.");
    } else {
        EXPECT_EQ(lines.size(), 1u) << run.err;
    }
    EXPECT_EQ(harness::ReadFile(textFile), notes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadCase{"UnknownCommand", {"frobnicate"}, kFailed, "frobnicate: unknown command"},
        BadCase{"UnknownOption", {"list", "--colour"}, kFailed, "--colour: unknown option"},
        BadCase{"BadDate",
                {"list", "--since", "2026-02-30"},
                kFailed,
                "--since: not a date or date-time: 2026-02-30"},
        BadCase{"BadVerdict",
                {"list", "--verdict", "maybe"},
                kFailed,
                "--verdict: not PASS, FAIL or NONE: maybe"},
        BadCase{"MissingValue", {"list", "--card"}, kFailed, "--card: needs a value"},
        BadCase{"EmptyValue", {"list", "--card="}, kFailed, "--card: needs a value"},
        BadCase{"FlagGivenAValue",
                {"export", "--format", "csv", "--commands=yes"},
                kFailed,
                "--commands: takes no value"},
        BadCase{"NoCommand", {"--db", "@results.db"}, kFailed, "no command given (list, show"},
        BadCase{"ValueMissingBeforeAnOption",
                {"list", "--card", "--verdict", "PASS"},
                kFailed,
                "--card: needs a value"},
        BadCase{
            "FilterOfShow", {"show", "--card", "1", "x"}, kFailed, "--card: not an option of show"},
        BadCase{"ExportWithoutFormat", {"export"}, kFailed, "export: needs --format"},
        BadCase{"RawOfJson",
                {"export", "--format", "json", "--raw"},
                kFailed,
                "--raw: only for --format csv"},
        BadCase{"RawOfList", {"list", "--raw"}, kFailed, "--raw: not an option of list"},
        BadCase{"EncodingOfJson",
                {"export", "--format", "json", "--encoding", "gbk"},
                kFailed,
                "--encoding: only for --format csv"},
        BadCase{
            "GivenTwice", {"list", "--card", "1", "--card", "2"}, kFailed, "--card: given twice"},
        BadCase{"ShowWithoutId", {"--db", "@results.db", "show"}, kFailed, "show: needs a pass id"},
        BadCase{"PruneWithoutBefore", {"prune"}, kFailed, "prune: needs --before TIME"},
        BadCase{"PruneBadDate",
                {"prune", "--before", "2026-02-30"},
                kFailed,
                "--before: not a date or date-time: 2026-02-30"},
        BadCase{"PruneOfServerBeforeADay",
                {"--server", "default", "prune", "--before", "2026-12-15"},
                kFailed,
                "--before: the server drops whole months: give one as 2026-11 (UTC), not "
                "2026-12-15"},
        BadCase{"PruneOfServerWithUnforwarded",
                {"--server", "default", "prune", "--before", "2026-11", "--include-unforwarded"},
                kFailed,
                "--include-unforwarded: not an option of prune --server"},
        BadCase{
            "OfflineOfList", {"list", "--offline"}, kFailed, "--offline: not an option of list"},
        BadCase{"ServerCheckWithoutServer",
                {"server-check"},
                kFailed,
                "server-check: needs the server (or default)"},
        BadCase{"ServerCheckOfADatabase",
                {"--db", "x.db", "server-check", "default"},
                kFailed,
                "--db: not an option of server-check"},
        BadCase{"DryRunOfList", {"list", "--dry-run"}, kFailed, "--dry-run: not an option of list"},
        BadCase{"PruneDbMissing",
                {"prune", "--db", "@absent.db", "--before", "2026-12-15"},
                kFailed,
                "cannot read the results: no results database at @absent.db",
                false},
        BadCase{"PruneDbNotADatabase",
                {"prune", "--db", "@notes.txt", "--before", "2026-12-15"},
                kFailed,
                "cannot read the results: @notes.txt",
                false},
        BadCase{"DbMissing",
                {"list", "--db", "@absent.db"},
                kFailed,
                "cannot read the results: no results database at @absent.db",
                false},
        BadCase{"DbATextFile",
                {"stats", "--db", "@notes.txt"},
                kFailed,
                "cannot read the results: @notes.txt: ",
                false},
        BadCase{"ShowUnknownId",
                {"--db", "@results.db", "show", "no-such-id"},
                kNothingMatched,
                "no-such-id: no pass with this id",
                false},
        BadCase{"ImportMissingFile",
                {"--db", "@results.db", "import", "@absent.jsonl"},
                kFailed,
                "@absent.jsonl: no such file",
                false},
        BadCase{"DbAndServer",
                {"--db", "@results.db", "--server", "host=db1", "list"},
                kFailed,
                "--db and --server: give one of them, not both"},
        BadCase{"ServerAPlainHostName",
                {"list", "--server", "db1"},
                kFailed,
                "--server: not a connection string (host=... dbname=...), a postgresql:// URI "
                "or default"},
        BadCase{"UnquotedConnectionStringIsNotRepeated",
                {"list", "--server", "host=db1", "password=hunter2"},
                kFailed,
                "unexpected argument: quote a connection string that holds blanks"},
        BadCase{"ConnectionStringSplitBeforeTheCommand",
                {"--server", "host=db1", "password=hunter2", "list"},
                kFailed,
                "unexpected argument: quote a connection string that holds blanks"},
        BadCase{"ServerOfForwardStatus",
                {"forward-status", "--server", "host=db1"},
                kFailed,
                "--server: not an option of forward-status"},
        BadCase{"ServerOfForwardRetry",
                {"forward-retry", "--server", "host=db1"},
                kFailed,
                "--server: not an option of forward-retry"},
        BadCase{"ForwardRetryOfTwoPasses",
                {"forward-retry", "id-1", "id-2"},
                kFailed,
                "id-2: unexpected argument"},
        BadCase{"ServerInitWithoutServer",
                {"server-init"},
                kFailed,
                "server-init: needs the server (or default)"},
        BadCase{"ServerInitOfAFile",
                {"server-init", "@results.db"},
                kFailed,
                "server-init: not a connection string"},
        BadCase{"ReportWithoutPage", {"report"}, kFailed, "report: needs --html FILE"},
        BadCase{"HtmlOfList",
                {"list", "--html", "@list.html"},
                kFailed,
                "--html: not an option of list"},
        BadCase{"ForwardStatusWithoutDatabase",
                {"forward-status", "--db", "@absent.db"},
                kFailed,
                "cannot read the results: no results database at @absent.db",
                false}),
    harness::RowName<BadCase>);

// --- what leaves the program: values a card or a fallback file chose ---

// A database holding one pass whose IMEI, reason and reply are the value.
class HostileValue : public harness::TempDirTest {
protected:
    void Store(const std::string& value) {
        PassRecord pass = Fixture()[0];
        pass.card = {{"IMEI", value}};
        pass.reason = value;
        pass.commands = {{1, "1", "Check AT", 1, "AT", "OK", value, Outcome::kFail, 1, 120}};
        auto store = results::ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(store) << store.error().message;
        ASSERT_FALSE(store->Insert(pass));
    }

    ProgramRun Run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--db", m_db});
        return harness::RunProgram(BRENKOR_RESULTS_BIN, args, kChinaTime);
    }

    std::string m_db = PathOf("results.db");
};

// A cell a spreadsheet would run as a formula: as the CSV holds it by default (a ' in front)
// and with --raw (exact), each quoted as it must be.
struct FormulaCase {
    std::string name;
    std::string value;
    std::string guarded;
    std::string raw;
};

class CsvFormula : public HostileValue, public ::testing::WithParamInterface<FormulaCase> {};

TEST_P(CsvFormula, IsTextInCsvUnlessRawAndExactInJson) {
    const FormulaCase& row = GetParam();
    Store(row.value);
    ProgramRun passes = Run({"export", "--format", "csv"});
    ProgramRun raw = Run({"export", "--format", "csv", "--raw"});
    ProgramRun commands = Run({"export", "--format", "csv", "--commands"});
    ProgramRun json = Run({"export", "--format", "json"});
    for (const ProgramRun* run : {&passes, &raw, &commands, &json}) {
        ASSERT_EQ(run->status, kDone) << run->err;
    }
    // The card, the empty attributes, the verdict and the reason end each pass's line.
    std::vector<std::string> lines = Lines(passes.out, "\r\n");
    ASSERT_EQ(lines.size(), 2u) << passes.out;
    EXPECT_TRUE(lines[1].ends_with("," + row.guarded + ",,FAIL," + row.guarded)) << lines[1];
    lines = Lines(raw.out, "\r\n");
    ASSERT_EQ(lines.size(), 2u) << raw.out;
    EXPECT_TRUE(lines[1].ends_with("," + row.raw + ",,FAIL," + row.raw)) << lines[1];
    lines = Lines(commands.out, "\r\n");
    ASSERT_EQ(lines.size(), 2u) << commands.out;
    EXPECT_TRUE(lines[1].ends_with(",AT,OK," + row.guarded + ",FAIL,1,120,,,,,,,")) << lines[1];
    nlohmann::json pass = nlohmann::json::parse(json.out).at("passes").at(0);
    EXPECT_EQ(pass.at("card").at("IMEI"), row.value);
    EXPECT_EQ(pass.at("reason"), row.value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvFormula,
    ::testing::Values(FormulaCase{"Hyperlink", "=HYPERLINK(\"http://x.example/\",\"OK\")",
                                  "\"'=HYPERLINK(\"\"http://x.example/\"\",\"\"OK\"\")\"",
                                  "\"=HYPERLINK(\"\"http://x.example/\"\",\"\"OK\"\")\""},
                      FormulaCase{"AtSum", "@SUM(1)", "'@SUM(1)", "@SUM(1)"},
                      FormulaCase{"Plus", "+CSQ: 2", "'+CSQ: 2", "+CSQ: 2"},
                      FormulaCase{"Minus", "-2+3", "'-2+3", "-2+3"},
                      FormulaCase{"Tab", "\t=1", "'\t=1", "\t=1"},
                      FormulaCase{"CarriageReturn", "\r=1", "\"'\r=1\"", "\"\r=1\""},
                      FormulaCase{"PlainImei", kCard1, kCard1, kCard1},
                      FormulaCase{"SignInside", "AT+CSQ=1", "AT+CSQ=1", "AT+CSQ=1"}),
    harness::RowName<FormulaCase>);

// What list, show and a message about a bad line in an imported file show of a value that
// holds controls: never the controls themselves.
struct TerminalCase {
    std::string name;
    std::string value;
    std::string shown;
    bool utf8 = true;  // a JSON line can carry it: an import's message may quote it
};

class TerminalText : public HostileValue, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(TerminalText, IsEscapedInListShowAndMessages) {
    const TerminalCase& row = GetParam();
    Store(row.value);
    ProgramRun list = Run({"list"});
    ProgramRun show = Run({"show", Fixture()[0].id});
    ASSERT_EQ(list.status, kDone) << list.err;
    ASSERT_EQ(show.status, kDone) << show.err;
    EXPECT_NE(list.out.find(row.shown), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find(row.value), std::string::npos) << list.out;
    EXPECT_EQ(Figures(show.out)["card IMEI"], row.shown) << show.out;
    EXPECT_EQ(Figures(show.out)["reason"], row.shown) << show.out;
    EXPECT_EQ(show.out.find(row.value), std::string::npos) << show.out;
    if (row.utf8) {
        std::string file =
            WriteFile("bad.jsonl", nlohmann::json({{"id", "x" + row.value}}).dump() + "\n");
        ProgramRun import = Run({"import", file});
        EXPECT_EQ(import.status, kFailed);
        EXPECT_NE(import.err.find(file + ":1: "), std::string::npos) << import.err;
        EXPECT_NE(import.err.find("x" + row.shown), std::string::npos) << import.err;
        EXPECT_EQ(import.err.find(row.value), std::string::npos) << import.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalText,
    ::testing::Values(TerminalCase{"Escape", "\x1B[2J", "\\x1B[2J"},
                      TerminalCase{"C1Csi",
                                   "\xC2\x9B"
                                   "2J",
                                   "\\u009B2J"},
                      TerminalCase{"C1OperatingSystemCommand",
                                   "\xC2\x9D"
                                   "0;owned\xC2\x9C",
                                   "\\u009D0;owned\\u009C"},
                      TerminalCase{"CsiByteNotUtf8",
                                   "\x9B"
                                   "2J",
                                   "\\x9B2J", false},
                      TerminalCase{"Latin1NotUtf8", "86123\xE9", "86123\\xE9", false},
                      TerminalCase{"RightToLeftOverride",
                                   "8612\xE2\x80\xAE"
                                   "3210",
                                   "8612\\u202E3210"},
                      TerminalCase{"RightToLeftIsolate",
                                   "\xE2\x81\xA7"
                                   "FAIL\xE2\x81\xA9",
                                   "\\u2067FAIL\\u2069"},
                      TerminalCase{"RightToLeftMark", "PASS\xE2\x80\x8F", "PASS\\u200F"},
                      TerminalCase{"ArabicLetterMark",
                                   "\xD8\x9C"
                                   "861",
                                   "\\u061C861"}),
    harness::RowName<TerminalCase>);

// A secret given on the command line is refused before anything is read, without repeating
// it, with where it belongs instead.
struct SecretCase {
    std::string name;
    std::vector<std::string> args;
    std::string refusal;  // after "brenkor_results: "
};

class SecretOnCommandLine : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretOnCommandLine, IsRefusedWithAPointerToPgpass) {
    ProgramRun run = harness::RunProgram(BRENKOR_RESULTS_BIN, GetParam().args, kChinaTime);
    EXPECT_EQ(run.status, kFailed);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("brenkor_results: " + GetParam().refusal, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("~/.pgpass"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("PGPASSFILE"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("hunter"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecretOnCommandLine,
    ::testing::Values(
        SecretCase{"KeyValue",
                   {"--server", "host=db1 dbname=results password=hunter2", "list"},
                   "--server: holds a secret (password),"},
        SecretCase{"QuotedWithBlanks",
                   {"--server", "host=db1 password='hunter 2\\'s'", "stats"},
                   "--server: holds a secret (password),"},
        SecretCase{"SslKeyPassphrase",
                   {"--server", "host=db1 sslkey=/etc/k.pem sslpassword=hunter2", "list"},
                   "--server: holds a secret (sslpassword),"},
        SecretCase{"UriUserInfo",
                   {"--server", "postgresql://reader:hunter2@db1/results", "list"},
                   "--server: holds a secret (password),"},
        SecretCase{"UriParameter",
                   {"--server", "postgres://db1/results?password=hunter2", "list"},
                   "--server: holds a secret (password),"},
        SecretCase{"UriAsDbname",
                   {"--server", "dbname=postgresql://reader:hunter2@db1/results", "list"},
                   "--server: holds a secret (password),"},
        SecretCase{"ServerInitOperand",
                   {"server-init", "host=db1 dbname=results password=hunter2"},
                   "server-init: holds a secret (password),"}),
    harness::RowName<SecretCase>);

// --- forward-status ---

// The server shown is the configured one, without its password.
class ForwardStatus : public ResultsTool {
protected:
    ProgramRun RunWithServer() const {
        return harness::RunProgram(
            BRENKOR_RESULTS_BIN, {"forward-status", "--db", m_db},
            {"TZ=CST-8", "BRENKOR_RESULTS_SERVER=host=db1 dbname=results password=hunter2"});
    }

    void MarkForwarded(std::initializer_list<int> passes) {
        auto store = results::ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(store) << store.error().message;
        for (int n : passes) {
            ASSERT_FALSE(store->MarkForwarded(Id(n)));
        }
    }
};

TEST_F(ForwardStatus, CountsThePassesTheServerHasNotConfirmedAndTheOldestOfThem) {
    MarkForwarded({1, 2});
    ProgramRun run = RunWithServer();
    ASSERT_EQ(run.status, kDone) << run.err;
    std::map<std::string, std::string> figures = Figures(run.out);
    EXPECT_EQ(figures["database"], m_db);
    EXPECT_EQ(figures["waiting to be forwarded"], "3");
    EXPECT_EQ(figures["oldest waiting (local time)"], "2026-12-15 09:50:00.000");
    EXPECT_EQ(figures["server"], results::WithoutPassword("host=db1 dbname=results"));
    EXPECT_EQ(run.out.find("hunter2"), std::string::npos) << run.out;
}

TEST_F(ForwardStatus, NothingWaitingHasNoOldest) {
    MarkForwarded({1, 2, 3, 4, 5});
    ProgramRun run = RunWithServer();
    ASSERT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(Figures(run.out)["waiting to be forwarded"], "0");
    EXPECT_EQ(Figures(run.out)["oldest waiting (local time)"], "-");
}

// What a damaged file set aside still owes the server: passes it has that the database lacks
// (it could not give them to the new file), and a file that cannot be read at all.
struct SetAsideCase {
    std::string name;
    // Makes the set-aside file beside the database; empty for none.
    std::function<void(const std::string& setAside)> make;
    std::string files;
    std::string waiting;
    bool named;  // as a file that could not be read
};

class ForwardStatusOfSetAsideFiles : public ForwardStatus,
                                     public ::testing::WithParamInterface<SetAsideCase> {};

TEST_P(ForwardStatusOfSetAsideFiles, CountsWhatTheyStillOwe) {
    const SetAsideCase& row = GetParam();
    const std::string setAside = m_db + ".corrupt-20261218T011500000Z";
    if (row.make) {
        row.make(setAside);
    }
    ProgramRun run = RunWithServer();
    ASSERT_EQ(run.status, kDone) << run.err;
    std::map<std::string, std::string> figures = Figures(run.out);
    EXPECT_EQ(figures["waiting to be forwarded"], "5") << "the database's own";
    EXPECT_EQ(figures["set-aside files"], row.files) << run.out;
    EXPECT_EQ(figures["waiting in set-aside files"], row.waiting) << run.out;
    EXPECT_EQ(figures["set-aside file not read"].find(setAside) == 0, row.named) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForwardStatusOfSetAsideFiles,
    ::testing::Values(
        SetAsideCase{"None", {}, "", "", false},
        SetAsideCase{
            "PassesTheDatabaseLacks",
            [](const std::string& setAside) {
                auto store = results::ResultStore::OpenForWriting(setAside);
                ASSERT_TRUE(store) << store.error().message;
                std::vector<PassRecord> passes = {Fixture()[0], Fixture()[1], Fixture()[2]};
                passes[1].id = "66666666-6666-4666-8666-666666666666";
                passes[2].id = "77777777-7777-4777-8777-777777777777";
                ASSERT_FALSE(store->InsertBatch(passes));
                ASSERT_FALSE(store->MarkForwarded(passes[2].id));
            },
            "1", "1", false},
        SetAsideCase{"Unreadable",
                     [](const std::string& setAside) {
                         std::ofstream(setAside, std::ios::binary) << std::string(8192, 'x');
                     },
                     "1", "0", true}),
    harness::RowName<SetAsideCase>);

// --- prune ---

// Of the fixture, p1, p2 and p4 confirmed by the server, p3 refused and p5 waiting; p1 to p3
// started before 11:00 local time on the 15th, p4 and p5 after.
struct PruneCase {
    std::string name;
    std::vector<std::string> options;
    int status;
    std::string line;
    std::vector<int> left;  // the fixture's passes still there, in order
};

class Prune : public ResultsTool, public ::testing::WithParamInterface<PruneCase> {
protected:
    void SetUp() override {
        ResultsTool::SetUp();
        auto store = results::ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(store) << store.error().message;
        for (int n : {1, 2, 4}) {
            ASSERT_FALSE(store->MarkForwarded(Id(n)));
        }
        ASSERT_FALSE(store->MarkRefused(Id(3), "IMEI has 14 digits"));
    }

    std::vector<int> Left() const {
        auto store = results::ResultStore::OpenReadOnly(m_db);
        EXPECT_TRUE(store) << store.error().message;
        std::vector<int> left;
        for (int n = 1; store && n <= 5; ++n) {
            results::Result<bool> there = store->Contains(Id(n));
            EXPECT_TRUE(there) << there.error().message;
            if (there && *there) {
                left.push_back(n);
            }
        }
        return left;
    }

    // Command and attribute rows whose pass is gone.
    std::int64_t OrphanRows() const {
        sqlite3* db = nullptr;
        std::int64_t orphans = -1;
        sqlite3_stmt* count = nullptr;
        if (sqlite3_open_v2(m_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "SELECT (SELECT count(*) FROM command WHERE pass NOT IN "
                               "(SELECT seq FROM pass)) + (SELECT count(*) FROM card_attribute "
                               "WHERE pass NOT IN (SELECT seq FROM pass))",
                               -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW) {
            orphans = sqlite3_column_int64(count, 0);
        }
        sqlite3_finalize(count);
        sqlite3_close(db);
        return orphans;
    }
};

TEST_P(Prune, RemovesWhatItSaysAndNoMore) {
    const PruneCase& row = GetParam();
    std::vector<std::string> args = {"prune"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ProgramRun run = Run(args);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.out, row.line + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Left(), row.left);
    EXPECT_EQ(OrphanRows(), 0) << "the command and attribute rows go with their pass";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Prune,
    ::testing::Values(
        PruneCase{"ConfirmedOnly",
                  {"--before", "2026-12-15T11:00"},
                  kDone,
                  "removed 2 passes started before 2026-12-15T11:00; kept 1 pass the server "
                  "has not confirmed",
                  {3, 4, 5}},
        PruneCase{"DryRunRemovesNothing",
                  {"--before", "2026-12-15T11:00", "--dry-run"},
                  kDone,
                  "would remove 2 passes started before 2026-12-15T11:00; kept 1 pass the "
                  "server has not confirmed",
                  {1, 2, 3, 4, 5}},
        PruneCase{"IncludeUnforwardedTakesTheRefusedToo",
                  {"--before", "2026-12-15T11:00", "--include-unforwarded"},
                  kDone,
                  "removed 3 passes started before 2026-12-15T11:00",
                  {4, 5}},
        PruneCase{"DryRunIncludeUnforwarded",
                  {"--include-unforwarded", "--dry-run", "--before", "2026-12-15T11:00"},
                  kDone,
                  "would remove 3 passes started before 2026-12-15T11:00",
                  {1, 2, 3, 4, 5}},
        PruneCase{"WaitingAfterTheDateStays",
                  {"--before", "2026-12-17"},
                  kDone,
                  "removed 3 passes started before 2026-12-17; kept 2 passes the server has "
                  "not confirmed",
                  {3, 5}},
        PruneCase{"EveryPass",
                  {"--before", "2026-12-17", "--include-unforwarded"},
                  kDone,
                  "removed 5 passes started before 2026-12-17",
                  {}},
        PruneCase{"UtcTime",
                  {"--before", "2026-12-15T01:40Z"},
                  kDone,
                  "removed 1 pass started before 2026-12-15T01:40Z; kept 0 passes the server "
                  "has not confirmed",
                  {2, 3, 4, 5}},
        PruneCase{"NothingBefore",
                  {"--before", "2026-12-15"},
                  kNothingMatched,
                  "removed 0 passes started before 2026-12-15; kept 0 passes the server has "
                  "not confirmed",
                  {1, 2, 3, 4, 5}}),
    harness::RowName<PruneCase>);

TEST_F(ResultsTool, PruneOfAMissingFileMakesNone) {
    const std::string absent = PathOf("absent.db");
    ProgramRun run = harness::RunProgram(BRENKOR_RESULTS_BIN,
                                         {"prune", "--db", absent, "--before", "2026-12-15"});
    EXPECT_EQ(run.status, kFailed);
    EXPECT_FALSE(std::filesystem::exists(absent));
    EXPECT_FALSE(std::filesystem::exists(absent + ".lock"));
}

std::string PassId(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "%08d-0000-4000-8000-000000000000", n);
    return id;
}

// Every pass of the file as confirmed by the server, in one statement rather than one
// transaction a pass.
void ConfirmEveryPass(const std::string& db) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle, "UPDATE pass SET forwarded_at = 1", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(handle);
    sqlite3_close(handle);
}

// A station goes on writing to the file, on its own connection, for as long as prune runs,
// which takes many batches: nothing it writes is lost, though its passes are older than the
// date and not confirmed yet. It rests a moment between passes, as a station does (a pass takes
// seconds): a writer that takes the lock back the instant it lets go starves any other
// connection's busy wait, and then prune's failure would be the test's.
TEST(ResultsToolPrune, AStationWritingMeanwhileLosesNothing) {
    harness::TempDir dir("prune");
    const std::string db = (dir.Path() / "results.db").string();
    constexpr int kOld = 3 * results::ResultStore::kPruneBatch + 7;
    std::vector<PassRecord> old;
    for (int n = 0; n < kOld; ++n) {
        PassRecord pass = Fixture()[0];
        pass.id = PassId(n);
        old.push_back(pass);
    }
    {
        auto store = results::ResultStore::OpenForWriting(db);
        ASSERT_TRUE(store) << store.error().message;
        ASSERT_FALSE(store->InsertBatch(old));
    }
    ConfirmEveryPass(db);
    std::atomic<bool> pruned = false;
    std::vector<std::string> written;
    std::thread station([&db, &pruned, &written] {
        auto store = results::ResultStore::OpenForWriting(db);
        ASSERT_TRUE(store) << store.error().message;
        for (int n = kOld; !pruned || n < kOld + 20; ++n) {
            PassRecord pass = Fixture()[1];
            pass.id = PassId(n);
            ASSERT_FALSE(store->Insert(pass));
            written.push_back(pass.id);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ProgramRun run =
        harness::RunProgram(BRENKOR_RESULTS_BIN, {"--db", db, "prune", "--before", "2026-12-16"});
    pruned = true;
    station.join();
    ASSERT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(run.out.rfind("removed " + std::to_string(kOld) + " passes started before", 0), 0u)
        << run.out;
    auto store = results::ResultStore::OpenReadOnly(db);
    ASSERT_TRUE(store) << store.error().message;
    for (const std::string& id : written) {
        results::Result<bool> there = store->Contains(id);
        ASSERT_TRUE(there) << there.error().message;
        EXPECT_TRUE(*there) << id;
    }
    results::Result<bool> oldThere = store->Contains(PassId(0));
    ASSERT_TRUE(oldThere) << oldThere.error().message;
    EXPECT_FALSE(*oldThere);
    auto left = store->List({});
    ASSERT_TRUE(left) << left.error().message;
    EXPECT_EQ(left->size(), written.size());
}

TEST(ResultsToolUsage, HelpTellsHowAndNoArgumentsIsNotSuccess) {
    ProgramRun help = harness::RunProgram(BRENKOR_RESULTS_BIN, {"--help"});
    EXPECT_EQ(help.status, kDone);
    EXPECT_EQ(help.out.rfind("usage: brenkor_results", 0), 0u) << help.out;
    for (const char* part :
         {"up to the end of that", "report --html FILE", "server-init [--offline] SERVER",
          "server-check SERVER", "forward-status", "forward-retry [PASS_ID]",
          "prune --before TIME [--dry-run] [--include-unforwarded]", "--server SERVER",
          "default"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part << " in\n" << help.out;
    }
    ProgramRun none = harness::RunProgram(BRENKOR_RESULTS_BIN, {});
    EXPECT_EQ(none.status, kFailed);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, help.out);
}

}  // namespace
