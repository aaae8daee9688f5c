/*
 * Draws the yield report in headless Chromium and checks what came of it: each chart drawn with
 * the expected number of points, no script error, no request sent out, and texts from the records
 * left as text. Passes go into a result file, the results program writes the page from it, and the
 * browser loads that page; the checks read the dumped document, the browser's log and its net log.
 * The last test loads a page that does fetch from elsewhere, so that an empty request list means
 * something in the others. Without Chromium installed the tests are skipped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "results/local/result_store.h"
#include "tests/common/headless_chromium.h"
#include "tests/common/run_program.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/report_page_data.h"
#include "tests/tools/results_fixture.h"

namespace {

using harness::PrintTo;
using harness::ProgramRun;
using namespace results_tool_test;

// The requests in a net log that a page made: those with the page's origin as initiator. The
// browser's own (its update and account checks, which no switch fully stops) have none.
std::vector<std::string> PageRequests(const std::string& netLogPath) {
    // The list stays empty when the log cannot be read, and that is also what an offline page
    // gives, so the parse error has to be reported as a failure here.
    std::vector<std::string> urls;
    nlohmann::json log;
    try {
        log = nlohmann::json::parse(harness::ReadFile(netLogPath));
    } catch (const nlohmann::json::exception& error) {
        ADD_FAILURE() << netLogPath << " is not a net log: " << error.what();
        return urls;
    }
    // The log numbers its event types itself, in its constants. The two fallbacks, -1 here and -2
    // for an event without a type, differ so that two missing values do not count as a match.
    int startJob = log["constants"]["logEventTypes"].value("URL_REQUEST_START_JOB", -1);
    for (const nlohmann::json& event : log["events"]) {
        // A request's start names its URL; its end only how it ended.
        if (event.value("type", -2) != startJob || !event.contains("params") ||
            !event["params"].contains("url")) {
            continue;
        }
        const nlohmann::json& params = event["params"];
        // An event without an initiator key gives "" and is counted too; the one value left out is
        // the text for a request that no page started.
        if (params.value("initiator", "") != "not an origin") {
            urls.push_back(params["url"].get<std::string>());
        }
    }
    return urls;
}

// The canvas's id less "chart-" ("timeline", "histogram-0") to data-points, of every canvas.
std::map<std::string, int> DrawnPoints(const std::string& dom) {
    std::map<std::string, int> points;
    std::regex canvas("<canvas[^>]*>");
    std::regex chart("id=\"chart-([a-z0-9-]+)\"");
    std::regex drawn("data-points=\"([0-9]+)\"");
    for (auto tag = std::sregex_iterator(dom.begin(), dom.end(), canvas);
         tag != std::sregex_iterator(); ++tag) {
        std::string text = tag->str();
        std::smatch name;
        std::smatch count;
        std::regex_search(text, name, chart);
        // -1 marks a canvas on which no count was left, so it fails an exact comparison as well as
        // a check for more than 0.
        points[name[1]] = std::regex_search(text, count, drawn) ? std::stoi(count[1]) : -1;
    }
    return points;
}

// The share is a fraction of 1, printed as stats prints it: 0.5 becomes "50.0 %" and one third
// "33.3 %".
std::string Percent(const nlohmann::json& share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", share.get<double>() * 100);
    return text;
}

// The fixture's report, drawn by Chromium.
class ReportInBrowser : public harness::TempDirTest {
protected:
    void SetUp() override {
        if (!proc::HeadlessChromium::Installed()) {
            GTEST_SKIP() << proc::kChromium
                         << " is missing: the report's page is not drawn (scripts/install-deps "
                            "installs chromium)";
        }
        auto store = results::ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(store) << store.error().message;
        for (const PassRecord& record : Fixture()) {
            ASSERT_FALSE(store->Insert(record));
        }
        ProgramRun run = harness::RunProgram(
            BRENKOR_RESULTS_BIN, {"--db", m_db, "report", "--html", m_page}, kChinaTime);
        ASSERT_EQ(run.status, kDone) << run.err;
    }

    std::string m_db = PathOf("results.db");
    std::string m_page = PathOf("report.html");
    proc::HeadlessChromium m_chromium;
};

TEST_F(ReportInBrowser, DrawsEveryChartOfflineWithoutAnError) {
    std::string netLog = PathOf("net-log.json");
    proc::PageLoad load = m_chromium.DumpDom(m_page, netLog);
    ASSERT_TRUE(load.exitedZero) << load.log;

    // The page reports on itself in its root tag: data-errors when something went wrong,
    // data-drawn-ms once the charts are done. Console messages reach the browser's log marked
    // :CONSOLE.
    std::string root = proc::RootTag(load.dom);
    EXPECT_EQ(root.find("data-errors"), std::string::npos) << root;
    EXPECT_NE(root.find("data-drawn-ms=\""), std::string::npos) << "not every chart drew";
    EXPECT_EQ(load.log.find(":CONSOLE"), std::string::npos) << load.log;

    std::map<std::string, int> points = DrawnPoints(load.dom);
    // The whole map is compared, so a chart too many fails as well as one too few. The 16 hours
    // run from 09:00 to 00:00 local time, and the 25 duration bins of 500 ms from 0 to 12500 ms;
    // both are stacked by the three verdicts.
    EXPECT_EQ(points, (std::map<std::string, int>{
                          // 16 hours of three bar stacks, and the yield of the three with a
                          // verdict
                          {"timeline", 16 * 3 + 3},
                          {"failures", 2 + 2},  // two failures, each a bar and a share
                          {"sockets", 2 * 2},
                          {"durations", 25 * 3},
                          {"loops", 2 * 2},
                          // 53 bars, the normal curve's 121 points, two ends of each limit
                          {"histogram-0", 53 + 121 + 2 * 2},
                          // three values, two ends of the mean, of UCL and of LCL
                          {"control-0", 3 + 3 * 2},
                      }));
    EXPECT_EQ(PageRequests(netLog), std::vector<std::string>()) << "the page went out";
}

TEST_F(ReportInBrowser, HeadlineFiguresAreThoseOfStats) {
    proc::PageLoad load = m_chromium.DumpDom(m_page);
    ASSERT_TRUE(load.exitedZero) << load.log;
    nlohmann::json headline = ReportData(load.dom)["headline"];
    ProgramRun stats =
        harness::RunProgram(BRENKOR_RESULTS_BIN, {"--db", m_db, "stats"}, kChinaTime);
    ASSERT_EQ(stats.status, kDone) << stats.err;
    std::map<std::string, std::string> figures = Figures(stats.out);
    // By hand from the fixture: 5 passes, 2 PASS, 2 FAIL and 1 NONE, so a yield of 50.0 %; 3
    // cards, one of them tested twice; the middle of the five durations is 9000 ms.
    EXPECT_EQ(std::to_string(headline["passes"].get<int>()), figures["passes"]);
    EXPECT_EQ(std::to_string(headline["passed"].get<int>()), figures["PASS"]);
    EXPECT_EQ(std::to_string(headline["failed"].get<int>()), figures["FAIL"]);
    EXPECT_EQ(std::to_string(headline["none"].get<int>()), figures["NONE"]);
    EXPECT_EQ(Percent(headline["yield"]), figures["pass rate (PASS of PASS and FAIL)"]);
    EXPECT_EQ(Percent(headline["firstPassYield"]), figures["first-pass yield"]);
    EXPECT_EQ(std::to_string(headline["cards"].get<int>()), figures["cards"]);
    EXPECT_EQ(std::to_string(headline["cardsRetested"].get<int>()),
              figures["cards tested more than once"]);
    EXPECT_EQ(std::to_string(headline["medianDurationMs"].get<int>()) + " ms",
              figures["median pass duration"]);
    // Not compared with the text of stats: three cards over the three hours that have passes make
    // 1.
    EXPECT_EQ(headline["cardsPerHour"], 1.0);
}

TEST_F(ReportInBrowser, LeavesAScreenshotForPeopleToLookAt) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    std::string png = std::string(SCREENSHOT_DIR) + "/report.png";
    // An image left by an earlier run would satisfy the size check below.
    std::filesystem::remove(png);
    EXPECT_TRUE(m_chromium.Screenshot(m_page, png, 1400, 4400));
    EXPECT_GT(std::filesystem::file_size(png), 10'000u) << png;
}

// A card's signal on one socket, steady between 20 and 21 within LOW 10 and HIGH 31: Cpk 3.95.
std::vector<PassRecord> SteadySignal() {
    // The twelve readings go 20, 21, 20 and so on, so the mean is 20.5 and each moving range 1.
    // Sigma within is 1 / 1.128 = 0.8865, and Cpk is 10.5 / (3 * 0.8865) = 3.95.
    std::vector<PassRecord> passes;
    for (int i = 0; i < 12; ++i) {
        PassRecord pass = Pass("steady-" + std::to_string(i), "line1-a", 1,
                               kDecember15Utc + i * kMinute, 9000, kShaA, Verdict::kPass);
        pass.card = {{"IMEI", kCard1}};
        pass.commands = {Signal(1, 20 + i % 2, Outcome::kPass)};
        passes.push_back(pass);
    }
    return passes;
}

// The fixture's signal, Cpk 0.16, under a name and unit of markup.
std::vector<PassRecord> HostileSignal() {
    // Each measurement gets the same name and unit, so the three stay one group and its charts are
    // number 0. Run as markup, either text would change the page's title.
    std::vector<PassRecord> passes = Fixture();
    for (PassRecord& pass : passes) {
        for (CommandResult& command : pass.commands) {
            if (command.measurement) {
                command.measurement->name = "<script>document.title='owned'</script>";
                command.measurement->unit = "\"'><img src=x onerror=\"document.title='owned'\">";
            }
        }
    }
    return passes;
}

struct MeasurePageCase {
    std::string name;
    std::vector<PassRecord> (*passes)();
    std::string reading;  // the class of the capability tile
};

// The file and the page are made in the test, since they depend on the row; SetUp checks for the
// browser alone.
class MeasurementInBrowser : public harness::TempDirTest,
                             public ::testing::WithParamInterface<MeasurePageCase> {
protected:
    void SetUp() override {
        if (!proc::HeadlessChromium::Installed()) {
            GTEST_SKIP() << proc::kChromium << " is missing: the report's page is not drawn";
        }
    }

    proc::HeadlessChromium m_chromium;
};

TEST_P(MeasurementInBrowser, DrawsItsChartsOfflineWithItsTextsAsText) {
    std::string db = PathOf("results.db");
    std::string page = PathOf("report.html");
    {
        // The block closes the store before the program opens the same file.
        auto store = results::ResultStore::OpenForWriting(db);
        ASSERT_TRUE(store) << store.error().message;
        ASSERT_FALSE(store->InsertBatch(GetParam().passes()));
    }
    ProgramRun run = harness::RunProgram(BRENKOR_RESULTS_BIN,
                                         {"--db", db, "report", "--html", page}, kChinaTime);
    ASSERT_EQ(run.status, kDone) << run.err;
    std::string netLog = PathOf("net-log.json");
    proc::PageLoad load = m_chromium.DumpDom(page, netLog);
    ASSERT_TRUE(load.exitedZero) << load.log;

    std::string root = proc::RootTag(load.dom);
    EXPECT_EQ(root.find("data-errors"), std::string::npos) << root;
    EXPECT_NE(root.find("data-drawn-ms=\""), std::string::npos) << "not every chart drew";
    EXPECT_EQ(load.log.find(":CONSOLE"), std::string::npos) << load.log;
    std::map<std::string, int> points = DrawnPoints(load.dom);
    EXPECT_GT(points["histogram-0"], 0);
    EXPECT_GT(points["control-0"], 0);
    std::smatch tile;
    // The group takes in the whole class name up to the quote, so "capable" cannot pass for
    // "not-capable".
    ASSERT_TRUE(std::regex_search(load.dom, tile,
                                  std::regex("<div class=\"figure capability ([a-z-]*)\">")));
    EXPECT_EQ(tile[1], GetParam().reading);
    // The title would read owned if a script or an onerror handler had run. Outside script
    // elements, a "<" that is text comes out escaped in a dumped document, so the two searches
    // below look for real elements.
    EXPECT_NE(load.dom.find("<title>良率报告 Yield report"), std::string::npos) << "a script ran";
    EXPECT_EQ(load.dom.find("<img"), std::string::npos);
    EXPECT_EQ(load.dom.find("<script>document.title"), std::string::npos);
    EXPECT_EQ(PageRequests(netLog), std::vector<std::string>()) << "the page went out";
}

INSTANTIATE_TEST_SUITE_P(Table, MeasurementInBrowser,
                         ::testing::Values(MeasurePageCase{"SteadySignalReadsCapable", SteadySignal,
                                                           "capable"},
                                           MeasurePageCase{"HostileNameAndUnitOfASignalNotCapable",
                                                           HostileSignal, "not-capable"}),
                         harness::RowName<MeasurePageCase>);

// What the request check would see of a page that fetched from elsewhere.
TEST_F(ReportInBrowser, RequestCheckSeesAPageGoOut) {
    // This page takes the report's place for the one test. Requests are logged when they start, so
    // it does not matter whether the hosts answer.
    std::string page = WriteFile("out.html",
                                 "<!DOCTYPE html><html><body><img src=\"http://example.com/a.png\">"
                                 "<script src=\"https://cdn.example.org/chart.js\"></script>"
                                 "</body></html>");
    std::string netLog = PathOf("out-net-log.json");
    proc::PageLoad load = m_chromium.DumpDom(page, netLog);
    ASSERT_TRUE(load.exitedZero) << load.log;
    std::vector<std::string> requests = PageRequests(netLog);
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"http://example.com/a.png",
                                                  "https://cdn.example.org/chart.js"}));
}

}  // namespace
