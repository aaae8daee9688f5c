/*
 * Writes one section for each measurement: tiles with its figures, then a histogram and an
 * individuals chart, then a table of its sockets. The charts are only canvases that carry the
 * measurement's index, so the list must come in the same order as "measures" in the page's data. A
 * measurement without values gets a line of text in place of the charts but keeps its tiles and
 * table. Units, group names and stations are escaped here, because the report_html helpers that
 * take them in do not do it.
 */
#include "tools/results/report_measure_html.h"

#include "tools/results/figure_text.h"
#include "tools/results/html_text.h"
#include "tools/results/measure_output.h"
#include "tools/results/report_html.h"
#include "tools/results/report_measures.h"
#include "tools/results/visible_text.h"

using namespace report_html;

namespace {

// Both point to string literals, so nothing owns or frees them. The words are HTML already, hence
// the &lt; in one of them, and must not be escaped again.
struct ReadingLook {
    const char* kind;  // the tile's class
    const char* words;
};

ReadingLook LookOf(CapabilityReading reading) {
    switch (reading) {
        case CapabilityReading::kCapable:
            return {"capable", "能力充足 capable (≥ 1.33)"};
        case CapabilityReading::kMarginal:
            return {"marginal", "能力尚可 marginal (1.00 – 1.33)"};
        case CapabilityReading::kNotCapable:
            return {"not-capable", "能力不足 not capable (&lt; 1.00)"};
        case CapabilityReading::kNone:
            // Leaves the switch for the return below, whose empty class gives the tile no colour
            // of its own.
            break;
    }
    return {"", "无 none: no limit, or no spread within"};
}

std::string Tiles(const results::MeasureStats& stats) {
    const results::MeasureFigures& f = stats.figures;
    const results::Sides sides = results::SidesOf(stats.group);
    const CapabilityNames names = CapabilityNamesOf(sides);
    const ReadingLook look = LookOf(ReadingOf(f.cpk));
    // Only the within index picks the colour: a marginal one makes the tile's classes "figure
    // capability marginal". The overall tile stays plain, even if its own value is worse.
    std::string kind = std::string("capability ") + look.kind;
    std::string html = "<div class=\"figures\">\n";
    html += Figure(CapabilityText(f.cpk), std::string(names.within) + " (within) " + look.words,
                   kind.c_str());
    html += Figure(CapabilityText(f.ppk), std::string(names.overall) + " (overall)");
    // Pp and Cp set the spread against the whole width from LOW to HIGH, so with a single limit
    // they have no meaning and get no tile.
    if (sides == results::Sides::kBoth) {
        html += Figure(CapabilityText(f.pp), "Pp (overall)");
        html += Figure(CapabilityText(f.cp), "Cp (within)");
    }
    html += Figure(MeasureFigureText(f.mean), "均值 Mean");
    html += Figure(MeasureFigureText(f.sigma), "总体标准差 Overall σ");
    html +=
        Figure(MeasureFigureText(f.sigmaWithin), "组内标准差 Within σ (mean moving range / 1.128)");
    html += Figure(GroupedCount(f.values), "测量值 Values");
    // This tile appears only when there is something to count, whereas the FAIL tile stands even
    // at 0.
    if (f.missing > 0) {
        html += Figure(GroupedCount(f.missing), "无数值 Replies without a number");
    }
    html += Figure(GroupedCount(f.fails), "失败 FAIL", "fail");
    html += Figure(MeasureFigureText(f.min) + " / " + MeasureFigureText(f.max),
                   "最小 / 最大 Minimum / maximum");
    html += Figure(MeasureFigureText(stats.group.low) + " / " + MeasureFigureText(stats.group.high),
                   "下限 / 上限 LOW / HIGH");
    html +=
        Figure(stats.group.unit ? HtmlEscape(VisibleText(*stats.group.unit)) : "-", "单位 Unit");
    return html + "</div>\n";
}

std::string Histogram(const results::MeasureStats& stats, std::size_t index) {
    // The bars are worked out here just for the width in the caption; the page's script does the
    // drawing.
    MeasureBars bars = BarsOf(stats);
    return "<h3>分布 Distribution <small>柱宽 Bar width " + MeasureValueText(bars.width) +
           "；曲线：正态分布 curve: normal, of the mean and overall σ；"
           "虚线：上下限 dashed: LOW and HIGH</small></h3>\n" +
           Chart("histogram", index);
}

std::string ControlChart(const results::MeasureStats& stats, std::size_t index) {
    // The number of latest values, not of all values, so that the caption and the note below speak
    // of the same points.
    std::string count = std::to_string(stats.latest.size());
    std::string html = "<h3>单值控制图 Individuals chart <small>最新的 " + count + " 个值 latest " +
                       count + " values, oldest first</small></h3>\n" + Chart("control", index);
    // The canvas is already in place by now, so without limits the chart still appears, with a
    // note on why they are absent. The limits come from the measurement's figures, but the points
    // beyond them are counted among the latest values only. A mean of 10 and a within σ of 0.5
    // give 8.5 and 11.5.
    std::optional<ControlLimits> limits = ControlLimitsOf(stats.figures);
    if (!limits) {
        return html +
               "<p class=\"note\">没有控制限 No control limits: no socket has two values "
               "in a row to give a spread within.</p>\n";
    }
    return html + "<p class=\"note\">中心线 Centre line " + MeasureValueText(limits->centre) +
           "; 控制限 control limits (mean ± 3 σ within) LCL " + MeasureValueText(limits->lower) +
           ", UCL " + MeasureValueText(limits->upper) +
           "; 超出控制限 beyond them: " + std::to_string(PointsBeyond(stats.latest, *limits)) +
           " of the latest " + count + ".</p>\n";
}

std::string SocketTable(const results::MeasureStats& stats, std::size_t index) {
    // The same names as in the tiles, so both parts of the section call an index alike.
    const CapabilityNames names = CapabilityNamesOf(results::SidesOf(stats.group));
    std::string html =
        "<h3>测试站与测试座 Stations and sockets</h3>\n<table id=\"measure-sockets-" +
        std::to_string(index) + "\">\n" +
        Head({{"测试站 Station", false},
              {"测试座 Socket", true},
              {"测量值 Values", true},
              {"失败 FAIL", true},
              {"均值 Mean", true},
              {names.overall, true},
              {names.within, true},
              {"注意 Look at", false}});
    // Read by the socket's position below, so it must hold one entry for each socket, in the same
    // order.
    std::vector<SocketWatch> watch = SocketsToWatch(stats.sockets);
    for (std::size_t i = 0; i < stats.sockets.size(); ++i) {
        const results::SocketMeasure& socket = stats.sockets[i];
        const results::MeasureFigures& f = socket.figures;
        std::string why;
        if (watch[i].notCapable) {
            why = "能力不足 not capable";
        }
        // Both reasons can hold for one socket; they are then joined with "; ". Either one marks
        // the whole row.
        if (watch[i].lowest) {
            why += (why.empty() ? "" : "; ") + std::string("最低 the lowest ") + names.within;
        }
        html += (why.empty() ? "<tr>" : "<tr class=\"watch\">") + Cell(Shown(socket.station)) +
                NumberCell(std::to_string(socket.socket)) + NumberCell(GroupedCount(f.values)) +
                NumberCell(GroupedCount(f.fails)) + NumberCell(MeasureFigureText(f.mean)) +
                NumberCell(CapabilityText(f.ppk)) + NumberCell(CapabilityText(f.cpk)) +
                Cell(why.empty() ? "" : "<span class=\"fail-text\">" + why + "</span>") + "</tr>\n";
    }
    return html + "</table>\n";
}

}  // namespace

std::string MeasureSectionsHtml(const std::vector<results::MeasureStats>& measures) {
    std::string html;
    for (std::size_t i = 0; i < measures.size(); ++i) {
        const results::MeasureStats& stats = measures[i];
        std::string body = Tiles(stats);
        // Only the charts depend on values; the table below is added in both cases, so failures by
        // socket still show.
        body += stats.figures.values > 0
                    ? Histogram(stats, i) + ControlChart(stats, i)
                    : Empty("没有数值 No reply gave a number: nothing to draw");
        body += SocketTable(stats, i);
        // The position in the list makes the id, measure-0 for the first, so ids stay unique even
        // if two groups have the same text.
        html += Section("测量 Measurement " + HtmlEscape(MeasureGroupText(stats.group)),
                        "过程能力 Process capability", body, "measure-" + std::to_string(i));
    }
    return html;
}
