/*
 * Lays the figures out as parallel arrays for the charts: within the timeline, failures, sockets,
 * durations and loops, entry i of each array belongs to label i. ReportDataJson has one builder
 * make each group, joins the groups into one object, and only then turns it into text and replaces
 * each "<". The builders in this file share no state, so their order does not matter, but each
 * must push to all its arrays in every round of its loop.
 */
#include "tools/results/report_json.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/text_codec.h"
#include "results/common/utc_time.h"
#include "tools/results/report_measure_json.h"

namespace {

using nlohmann::json;

// A 0 here would read as a yield where every pass failed, so a missing share has to stay distinct
// from it.
json Share(std::optional<double> share) {
    return share ? json(*share) : json(nullptr);
}

std::string Seconds(std::int64_t ms, std::int64_t binMs) {
    // The bin width sets the decimals, so labels are no finer than the bins need: with bins of 500
    // ms, 1500 ms reads "1.5"; with bins of 2000 ms, 4000 ms reads "4".
    int decimals = binMs >= 1000 ? 0 : binMs >= 100 ? 1 : binMs >= 10 ? 2 : 3;
    char text[32];
    // The largest int64 has 16 digits before the point here, so sign, point and three decimals
    // still fit in 32 bytes.
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(ms) / 1000);
    return text;
}

std::string BinLabel(const DurationBin& bin, std::int64_t binMs) {
    // A bin needs at least one end: without fromMs, untilMs is read unchecked. With bins of 500
    // ms, the bin open below 500 ms reads "<0.5", and the one from 500 to 1000 ms goes by its
    // lower edge, "0.5".
    if (!bin.fromMs) {
        return "<" + Seconds(*bin.untilMs, binMs);
    }
    if (!bin.untilMs) {
        return "≥" + Seconds(*bin.fromMs, binMs);
    }
    return Seconds(*bin.fromMs, binMs);
}

std::string ParetoLabel(const ParetoRow& row) {
    // Tested first, because the row of the others has neither section nor description and would
    // get an empty label.
    if (row.others) {
        return "其他 Others";
    }
    std::string description = platform::BytesToUnicode(row.description);
    // A failure without a command has no section, so its reason stands alone and not behind empty
    // brackets.
    return row.section.empty() ? description
                               : "[" + platform::BytesToUnicode(row.section) + "] " + description;
}

json HeadlineJson(const ReportFigures& figures) {
    const results::PassStats& stats = figures.stats;
    std::optional<double> perHour = figures.CardsPerHour();
    return {{"passes", stats.passes},
            {"passed", stats.passed},
            {"failed", stats.failed},
            {"none", stats.none},
            {"yield", Share(stats.passRate)},
            {"firstPassYield", Share(stats.firstPassYield)},
            {"cards", stats.cards},
            {"cardsRetested", stats.cardsRetested},
            {"cardsPerHour", perHour ? json(*perHour) : json(nullptr)},
            {"hoursWithPasses", figures.hoursWithPasses},
            {"medianDurationMs",
             stats.medianDurationMs ? json(*stats.medianDurationMs) : json(nullptr)}};
}

json Timeline(const ReportFigures& figures) {
    // The arrays are created up front so that a key holds [] even when no bucket follows.
    json timeline = {{"unit", figures.unit == TimeUnit::kHour ? "hour" : "day"},
                     {"labels", json::array()},
                     {"passed", json::array()},
                     {"failed", json::array()},
                     {"none", json::array()},
                     {"yield", json::array()}};
    for (const TimeBucket& bucket : figures.timeline) {
        timeline["labels"].push_back(bucket.label);
        timeline["passed"].push_back(bucket.counts.passed);
        timeline["failed"].push_back(bucket.counts.failed);
        timeline["none"].push_back(bucket.counts.none);
        // A bucket without PASS or FAIL pushes null; skipping it would shift every later yield to
        // the wrong label.
        timeline["yield"].push_back(Share(bucket.counts.Yield()));
    }
    return timeline;
}

json Failures(const ReportContents& contents) {
    json failures = {{"failedPasses", contents.failuresOf},
                     {"labels", json::array()},
                     {"counts", json::array()},
                     {"cumulativeShare", json::array()}};
    // ParetoRows has already put the others last. For counts of 5, 3 and 2 over 10 failures,
    // cumulativeShare becomes 0.5, 0.8, 1.0; each row's own share is not sent.
    for (const ParetoRow& row : ParetoRows(contents)) {
        failures["labels"].push_back(ParetoLabel(row));
        failures["counts"].push_back(row.count);
        failures["cumulativeShare"].push_back(row.cumulativeShare);
    }
    return failures;
}

json Sockets(const ReportFigures& figures) {
    json sockets = {{"labels", json::array()},
                    {"passes", json::array()},
                    {"yield", json::array()},
                    {"cards", json::array()},
                    {"cardsPerHour", json::array()}};
    for (const SocketFigures& socket : figures.sockets) {
        std::optional<double> perHour = socket.CardsPerHour();
        // The number keeps sockets of one station apart on the axis.
        sockets["labels"].push_back(platform::BytesToUnicode(socket.station) + " #" +
                                    std::to_string(socket.socket));
        sockets["passes"].push_back(socket.counts.passes);
        sockets["yield"].push_back(Share(socket.counts.Yield()));
        sockets["cards"].push_back(socket.cards);
        sockets["cardsPerHour"].push_back(perHour ? json(*perHour) : json(nullptr));
    }
    return sockets;
}

json Durations(const ReportFigures& figures) {
    json durations = {{"binMs", figures.binMs},
                      {"labels", json::array()},
                      {"passed", json::array()},
                      {"failed", json::array()},
                      {"none", json::array()}};
    for (const DurationBin& bin : figures.durations) {
        durations["labels"].push_back(BinLabel(bin, figures.binMs));
        durations["passed"].push_back(bin.counts.passed);
        durations["failed"].push_back(bin.counts.failed);
        durations["none"].push_back(bin.counts.none);
    }
    return durations;
}

json Loops(const ReportFigures& figures) {
    json loops = {{"labels", json::array()},
                  {"passes", json::array()},
                  {"failed", json::array()},
                  {"failShare", json::array()}};
    for (const LoopFigures& loop : figures.loops) {
        loops["labels"].push_back(std::to_string(loop.index));
        loops["passes"].push_back(loop.counts.passes);
        loops["failed"].push_back(loop.counts.failed);
        // Unlike a yield, this share is of all passes at the index, with or without a verdict: 2
        // passed, 1 failed and 1 without a verdict give 0.25, not 0.33.
        loops["failShare"].push_back(static_cast<double>(loop.counts.failed) /
                                     static_cast<double>(loop.counts.passes));
    }
    return loops;
}

}  // namespace

std::string ReportDataJson(const ReportContents& contents) {
    const ReportFigures& figures = contents.figures;
    json data = {
        {"generatedAt", results::IsoUtc(contents.generatedAtMs)},
        {"source", platform::BytesToUnicode(contents.source)},
        {"filters", platform::BytesToUnicode(contents.filters)},
        {"period",
         {{"first", results::IsoUtc(figures.firstStartMs)},
          {"last", results::IsoUtc(figures.lastStartMs)}}},
        {"headline", HeadlineJson(figures)},
        {"timeline", Timeline(figures)},
        {"failures", Failures(contents)},
        {"sockets", Sockets(figures)},
        {"durations", Durations(figures)},
        {"loops", Loops(figures)},
        {"measures", MeasuresJson(contents.measures)},
    };
    // Written on one line, with characters beyond ASCII kept as UTF-8. The replace handler puts
    // U+FFFD for invalid bytes, where the default handler would throw and lose the whole report.
    std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string safe;
    safe.reserve(text.size());
    for (char c : text) {
        // Only strings hold a "<" in JSON, where \u003c means the same.
        if (c == '<') {
            safe += "\\u003c";
        } else {
            safe += c;
        }
    }
    return safe;
}
