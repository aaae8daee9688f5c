/*
 * Builds the yield report as a single HTML string. The head carries the style and an error
 * handler; the body holds the header, the headline tiles and one section per topic, followed by
 * the data and the scripts that draw the charts. The tables and tiles are written here as finished
 * HTML, while a chart gets only a named place that is filled in the browser. The order of the
 * pieces matters, because inline scripts run as the browser reaches them.
 */
#include "tools/results/report_page.h"

#include <vector>

#include "tools/results/figure_text.h"
#include "tools/results/html_text.h"
#include "tools/results/report_assets.h"
#include "tools/results/report_html.h"
#include "tools/results/report_json.h"
#include "tools/results/report_measure_html.h"
#include "tools/results/time_text.h"

using namespace report_html;

namespace {

// The period runs from the start of the first pass to the start of the last one, so the duration
// of the last pass is not part of it. Source and filters are free text and go through Shown; an
// empty filter text reads 无 none, so that the line is never blank.
std::string Header(const ReportContents& contents) {
    const ReportFigures& figures = contents.figures;
    std::string html = "<header>\n<h1>良率报告 Yield report</h1>\n";
    html += "<p>时间段 Period: " + HtmlEscape(LocalTimeText(figures.firstStartMs)) + " – " +
            HtmlEscape(LocalTimeText(figures.lastStartMs)) +
            " (本地时间 local time, starts of the first and the last pass)</p>\n";
    html += "<p>数据来源 Source: " + Shown(contents.source) + "</p>\n";
    html += "<p>筛选 Filters: " +
            (contents.filters.empty() ? std::string("无 none") : Shown(contents.filters)) +
            "</p>\n";
    html += "<p>生成时间 Generated: " + HtmlEscape(LocalTimeText(contents.generatedAtMs)) +
            "</p>\n</header>\n";
    return html;
}

std::string Headline(const ReportFigures& figures) {
    const results::PassStats& stats = figures.stats;
    std::string html = "<section class=\"figures\" id=\"headline\">\n";
    html += Figure(GroupedCount(stats.cards), "网卡 Cards");
    html += Figure(GroupedCount(stats.passes), "测试次数 Passes");
    html += Figure(PercentText(stats.passRate), "良率 Yield (PASS / (PASS + FAIL))", "pass");
    html += Figure(PercentText(stats.firstPassYield), "一次通过率 First-pass yield", "pass");
    html += Figure(OneDecimalText(figures.CardsPerHour()),
                   "每小时网卡 Cards per hour (over the hours with passes)");
    html += Figure(GroupedCount(stats.passed), "通过 PASS", "pass");
    html += Figure(GroupedCount(stats.failed), "失败 FAIL", "fail");
    html += Figure(GroupedCount(stats.none), "未判定 NONE");
    html += Figure(GroupedCount(stats.cardsRetested), "复测网卡 Cards tested more than once");
    html += Figure(GroupedCount(figures.hoursWithPasses), "有测试的小时 Hours with passes");
    // The label is built up first, because the median may be exact or come from binned durations.
    // With medianWithinMs at 50 it says ±50 ms and bins of 100 ms, the bin being twice the largest
    // error.
    std::string median = "测试时长中位数 Median pass duration";
    if (stats.medianWithinMs > 0) {
        median += " (±" + std::to_string(stats.medianWithinMs) + " ms, from durations counted in " +
                  std::to_string(2 * stats.medianWithinMs) + " ms bins)";
    }
    // Dividing by 1000.0 and not 1000 keeps the fraction: 12345 ms becomes 12.345 and is shown in
    // seconds to one decimal. Without a median the tile shows a dash.
    html += Figure(
        stats.medianDurationMs ? OneDecimalText(*stats.medianDurationMs / 1000.0) + " s" : "-",
        median.c_str());
    html += "</section>\n";
    return html +
           "<p class=\"note\">网卡按首次测试计：一张卡属于其第一次测试所在的时间段，一次通过率看其"
           "第一次有判定的测试。 A card counts where its first pass lies among all the passes "
           "kept, and its first-pass yield is that of its first pass with a verdict: a card first "
           "tested before the period is not one of its cards.</p>\n";
}

// One row for each of the Pareto rows, in the order ParetoRows gives them. In each Head of these
// tables, true marks a column whose cells are made with NumberCell, so the flags and the cells
// below must change together.
std::string FailureTable(const ReportContents& contents) {
    std::string html = "<table id=\"failures\">\n" + Head({{"节 Section", false},
                                                           {"描述 Description", false},
                                                           {"失败次数 FAIL passes", true},
                                                           {"占失败 Share", true},
                                                           {"累计 Cumulative", true}});
    for (const ParetoRow& row : ParetoRows(contents)) {
        html += "<tr>";
        // The row that gathers the remaining failures has no section or description of its own to
        // show, so its labels are fixed here.
        if (row.others) {
            html += Cell("-") + Cell("其他 Others");
        } else {
            // An empty section means that the failure belongs to no command. It shows a dash, and
            // the description says so before the reason, which keeps such a row apart from those
            // of real commands.
            html += Cell(row.section.empty() ? "-" : Shown(row.section)) +
                    Cell(row.section.empty() ? "无命令 no command: " + Shown(row.description)
                                             : Shown(row.description));
        }
        html += NumberCell(GroupedCount(row.count)) + NumberCell(PercentText(row.share)) +
                NumberCell(PercentText(row.cumulativeShare)) + "</tr>\n";
    }
    return html + "</table>\n";
}

std::string SocketTable(const ReportFigures& figures) {
    std::string html = "<table id=\"sockets\">\n" + Head({{"测试站 Station", false},
                                                          {"测试座 Socket", true},
                                                          {"测试次数 Passes", true},
                                                          {"通过 PASS", true},
                                                          {"失败 FAIL", true},
                                                          {"良率 Yield", true},
                                                          {"网卡 Cards", true},
                                                          {"小时 Hours", true},
                                                          {"每小时网卡 Cards per hour", true}});
    for (const SocketFigures& socket : figures.sockets) {
        // Each socket's yield comes from its own counts, and its cards per hour from its own cards
        // and hours, so these columns need not add up to or average the headline figures.
        html += "<tr>" + Cell(Shown(socket.station)) + NumberCell(std::to_string(socket.socket)) +
                NumberCell(GroupedCount(socket.counts.passes)) +
                NumberCell(GroupedCount(socket.counts.passed)) +
                NumberCell(GroupedCount(socket.counts.failed)) +
                NumberCell(PercentText(socket.counts.Yield())) +
                NumberCell(GroupedCount(socket.cards)) + NumberCell(GroupedCount(socket.hours)) +
                NumberCell(OneDecimalText(socket.CardsPerHour())) + "</tr>\n";
    }
    return html + "</table>\n";
}

// Keeps the order of the failures it is given and does no sorting or cutting of its own. Card,
// sent and reply are optional, and each one that is absent shows a dash.
std::string LatestFailureTable(const std::vector<LatestFailure>& failures) {
    std::string html =
        "<table id=\"latest-failures\">\n" + Head({{"时间 Time", false},
                                                   {"测试站 Station", false},
                                                   {"测试座 Socket", true},
                                                   {"网卡 Card (IMEI)", false},
                                                   {"失败命令 Failing command", false},
                                                   {"发送 Sent", false},
                                                   {"应答 Reply", false}});
    for (const LatestFailure& failure : failures) {
        // Cell takes finished HTML, as the span around the failing command shows. Text from a
        // record must therefore be passed through Shown or HtmlEscape before it is put in a cell.
        html += "<tr>" + Cell(HtmlEscape(LocalTimeText(failure.startedAtMs))) +
                Cell(Shown(failure.station)) + NumberCell(std::to_string(failure.socket)) +
                Cell(failure.card ? Shown(*failure.card) : "-") +
                Cell("<span class=\"fail-text\">" + Shown(failure.failure) + "</span>") +
                Cell(failure.sent ? Shown(*failure.sent) : "-", "sent") +
                Cell(failure.reply ? Shown(*failure.reply) : "-", "reply") + "</tr>\n";
    }
    return html + "</table>\n";
}

// Each name given to Chart stands for a place that the drawing script fills, so a name changed
// here must change there too.
std::string Body(const ReportContents& contents) {
    const ReportFigures& figures = contents.figures;
    std::string html = Header(contents) + Headline(figures);
    // The subtitle follows the unit that the tally chose from the length of the period, so it
    // agrees with the spacing of the timeline's points.
    html += Section("良率趋势 Yield over time",
                    figures.unit == TimeUnit::kHour ? "按小时 by hour" : "按天 by day",
                    Chart("timeline"));
    // Without a failure neither the chart nor the table is written, only a line saying so; code
    // that draws this chart has to cope with its place being absent.
    html += Section("失败原因 Failures by command", "帕累托图 Pareto",
                    contents.failuresOf > 0 ? Chart("failures") + FailureTable(contents)
                                            : Empty("没有失败 No FAIL"));
    html +=
        Section("测试站与测试座 Stations and sockets", "", Chart("sockets") + SocketTable(figures));
    html += Section("测试时长分布 Pass durations", "", Chart("durations"));
    // Loop figures exist only when some pass had a loop index, so a report without loop mode
    // leaves the whole section out instead of showing it empty.
    if (!figures.loops.empty()) {
        html += Section("按循环次数的失败 Failures by loop index", "循环测试 loop mode",
                        Chart("loops"));
    }
    // The subtitle gives the number of rows really listed, once in the Chinese and once in the
    // English text, so it stays right when there are fewer failures than the list could hold.
    html += Section("最近的失败 Latest failures",
                    "最新的 " + std::to_string(contents.latestFailures.size()) + " 条 newest " +
                        std::to_string(contents.latestFailures.size()),
                    contents.latestFailures.empty() ? Empty("没有失败 No FAIL")
                                                    : LatestFailureTable(contents.latestFailures));
    return html + MeasureSectionsHtml(contents.measures);
}

// Errors of the page's scripts land in the page, where a test or a curious engineer finds them.
constexpr const char* kErrorCatcher =
    "<script>window.onerror = function (message, source, line) {\n"
    "    var root = document.documentElement;\n"
    "    root.setAttribute('data-errors', (root.getAttribute('data-errors') || '') + message +\n"
    "                      ' (line ' + line + ')\\n');\n"
    "};</script>\n";

}  // namespace

std::string ReportPage(const ReportContents& contents) {
    std::string version = ChartJsVersion();
    // The charset stands at the start of the head because browsers look for it in the first 1024
    // bytes, and the title after it already has Chinese text.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"generator\" content=\"brenkor_results report\">\n"
        "<!-- The yield report of brenkor_test stations, made by brenkor_results report. It\n"
        "     opens offline: no script, style or font comes from anywhere else.\n"
        "     Charts: Chart.js " +
        version +
        " (https://www.chartjs.org), MIT License, (c) 2014-2022 Chart.js\n"
        "     Contributors, from Debian's package libjs-chart.js, inlined below. -->\n"
        "<title>良率报告 Yield report " +
        HtmlEscape(LocalMinuteText(contents.figures.firstStartMs)) + " – " +
        HtmlEscape(LocalMinuteText(contents.figures.lastStartMs)) + "</title>\n<style>\n";
    page += ReportStyleSource();
    page += "</style>\n";
    // Must come before the other scripts: an error raised while Chart.js or the drawing script
    // loads is recorded only if the handler is already set.
    page += kErrorCatcher;
    page += "</head>\n<body>\n";
    // The body's elements come before the scripts, so the places for the charts exist by the time
    // the drawing script looks for them.
    page += Body(contents);
    // The browser does not run a script element of this type; it only holds text. HTML escapes are
    // not decoded inside it, so the JSON goes in as it is and must not contain a closing script
    // tag.
    page += "<script type=\"application/json\" id=\"report-data\">";
    page += ReportDataJson(contents);
    page += "</script>\n<script>\n";
    // Chart.js comes before the drawing script that uses it, since inline scripts run in document
    // order.
    page += ChartJsSource();
    page += "\n</script>\n<script>\n";
    page += ReportScriptSource();
    page += "</script>\n</body>\n</html>\n";
    return page;
}
