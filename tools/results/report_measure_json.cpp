/*
 * Turns the measurement statistics into the JSON that the report page carries for its charts. Each
 * group becomes one object, put together from its limits, its figures, and the bars and control
 * limits that report_measures.h works out. The latest values go out as parallel arrays, so one
 * position in values, times and sockets describes one point.
 */
#include "tools/results/report_measure_json.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/text_codec.h"
#include "tools/results/report_measures.h"
#include "tools/results/time_text.h"

namespace {

using nlohmann::json;

// An absent figure becomes JSON null and keeps its key, so a reader can tell "not worked out" from
// 0.
json NumberOrNull(std::optional<double> value) {
    return value ? json(*value) : json(nullptr);
}

json TextOrNull(const std::optional<std::string>& text) {
    return text ? json(platform::BytesToUnicode(*text)) : json(nullptr);
}

json FiguresJson(const results::MeasureFigures& figures) {
    return {{"values", figures.values},
            {"missing", figures.missing},
            {"fails", figures.fails},
            {"min", NumberOrNull(figures.min)},
            {"max", NumberOrNull(figures.max)},
            {"mean", NumberOrNull(figures.mean)},
            {"sigma", NumberOrNull(figures.sigma)},
            {"sigmaWithin", NumberOrNull(figures.sigmaWithin)},
            {"pp", NumberOrNull(figures.pp)},
            {"ppk", NumberOrNull(figures.ppk)},
            {"cp", NumberOrNull(figures.cp)},
            {"cpk", NumberOrNull(figures.cpk)}};
}

json HistogramJson(const results::MeasureStats& stats) {
    // A group without bins gives from 0, width 0 and an empty counts array, so a reader must not
    // divide by the width.
    MeasureBars bars = BarsOf(stats);
    return {{"from", bars.from}, {"width", bars.width}, {"counts", bars.counts}};
}

json ControlJson(const results::MeasureFigures& figures) {
    std::optional<ControlLimits> limits = ControlLimitsOf(figures);
    if (!limits) {
        return nullptr;
    }
    return {{"centre", limits->centre}, {"lcl", limits->lower}, {"ucl", limits->upper}};
}

json MeasureJson(const results::MeasureStats& stats) {
    std::map<std::pair<std::string, int>, std::size_t> socketIndex;
    json sockets = json::array();
    for (const results::SocketMeasure& socket : stats.sockets) {
        // The index is the array's size before the push, so the first socket gets 0, the second 1.
        socketIndex[{socket.station, socket.socket}] = sockets.size();
        sockets.push_back(platform::BytesToUnicode(socket.station) + " #" +
                          std::to_string(socket.socket));
    }
    json latest = {{"values", json::array()}, {"times", json::array()}, {"sockets", json::array()}};
    for (const results::MeasurePoint& point : stats.latest) {
        latest["values"].push_back(point.value);
        latest["times"].push_back(LocalTimeText(point.startedAtMs));
        // Every point's station and socket must be among stats.sockets: for an unknown pair
        // operator[] would insert 0, the index of the first socket.
        latest["sockets"].push_back(socketIndex[{point.station, point.socket}]);
    }
    const results::MeasureGroup& group = stats.group;
    return {{"name", platform::BytesToUnicode(group.name)},
            {"unit", TextOrNull(group.unit)},
            {"low", NumberOrNull(group.low)},
            {"high", NumberOrNull(group.high)},
            {"figures", FiguresJson(stats.figures)},
            {"histogram", HistogramJson(stats)},
            {"control", ControlJson(stats.figures)},
            {"latest", std::move(latest)},
            {"sockets", std::move(sockets)}};
}

}  // namespace

json MeasuresJson(const std::vector<results::MeasureStats>& measures) {
    // Starts as an array, so a report without measurements gives [] and not null.
    json all = json::array();
    for (const results::MeasureStats& stats : measures) {
        all.push_back(MeasureJson(stats));
    }
    return all;
}
