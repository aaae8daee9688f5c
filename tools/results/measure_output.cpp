/*
 * Formats measurement figures and single measured values as text, CSV and JSON. MeasureStatsText
 * builds a section per group out of FigureRows and, on request, SocketTable; both take their
 * capability labels from CapabilityNamesOf, so the two agree on what the limits allow. The
 * functions for one value each return a complete piece that a caller can print as it reads.
 * Missing numbers read "-" in text, an empty cell in CSV and null in JSON.
 */
#include "tools/results/measure_output.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "results/common/record_text.h"
#include "results/common/utc_time.h"
#include "tools/results/figure_text.h"
#include "tools/results/text_table.h"
#include "tools/results/time_text.h"
#include "tools/results/visible_text.h"

namespace {

using results::MeasureFigures;
using results::Sides;

// The two leading spaces in each label indent the rows under the group's heading. Values without a
// number are mentioned only when there are some, as in "1,200 (and 3 without a number)".
std::vector<std::vector<std::string>> FigureRows(const MeasureFigures& f, Sides sides) {
    CapabilityNames names = CapabilityNamesOf(sides);
    std::vector<std::vector<std::string>> rows = {
        {"  values", GroupedCount(f.values) +
                         (f.missing > 0 ? " (and " + GroupedCount(f.missing) + " without a number)"
                                        : std::string())},
        {"  FAIL", GroupedCount(f.fails)},
        {"  minimum / maximum", MeasureFigureText(f.min) + " / " + MeasureFigureText(f.max)},
        {"  mean", MeasureFigureText(f.mean)},
        {"  overall standard deviation", MeasureFigureText(f.sigma)},
        {"  within standard deviation (mean moving range / 1.128)",
         MeasureFigureText(f.sigmaWithin)},
    };
    // Pp and Cp compare the spread with the distance between two limits, so they are shown only
    // when both exist. With one limit, ppk and cpk stand alone under their one-sided names; with
    // none, there are no capability rows.
    if (sides == Sides::kBoth) {
        rows.push_back(
            {"  Pp / Ppk (overall)", CapabilityText(f.pp) + " / " + CapabilityText(f.ppk)});
        rows.push_back(
            {"  Cp / Cpk (within)", CapabilityText(f.cp) + " / " + CapabilityText(f.cpk)});
    } else if (sides != Sides::kNone) {
        rows.push_back({std::string("  ") + names.overall + " (overall)", CapabilityText(f.ppk)});
        rows.push_back({std::string("  ") + names.within + " (within)", CapabilityText(f.cpk)});
    }
    return rows;
}

// The headings come from the group's limits, so one pair of names serves every socket's row. The
// columns stay even for a group without limits, where the names fall back to Ppk and Cpk.
std::string SocketTable(const results::MeasureStats& stats) {
    CapabilityNames names = CapabilityNamesOf(results::SidesOf(stats.group));
    std::vector<std::vector<std::string>> rows = {
        {"  station", "socket", "values", "FAIL", "mean", names.overall, names.within}};
    for (const results::SocketMeasure& socket : stats.sockets) {
        const MeasureFigures& f = socket.figures;
        rows.push_back({"  " + VisibleText(socket.station), std::to_string(socket.socket),
                        GroupedCount(f.values), GroupedCount(f.fails), MeasureFigureText(f.mean),
                        CapabilityText(f.ppk), CapabilityText(f.cpk)});
    }
    return AlignedColumns(rows);
}

using Json = nlohmann::ordered_json;

// A default-constructed Json is null, so the key stays in the object even when there is no number.
Json NumberOrNull(std::optional<double> value) {
    return value ? Json(*value) : Json();
}

Json TextOrNull(std::optional<std::string_view> text) {
    return text ? Json(results::RecordText(*text)) : Json();
}

}  // namespace

// Trailing zeros are dropped and large values turn to exponents: 17.0 gives "17", 1234567 gives
// "1.23457e+06". The longest form %.6g can give fits well within the buffer.
std::string MeasureValueText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string MeasureFigureText(std::optional<double> value) {
    return value ? MeasureValueText(*value) : "-";
}

// Two decimals are kept even when they are zeros, so 1.5 reads "1.50", unlike a measured value,
// which reads "1.5".
std::string CapabilityText(std::optional<double> value) {
    if (!value) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *value);
    return text;
}

CapabilityNames CapabilityNamesOf(results::Sides sides) {
    switch (sides) {
        case results::Sides::kLow:
            return {"Ppl", "Cpl"};
        case results::Sides::kHigh:
            return {"Ppu", "Cpu"};
        default:
            return {"Ppk", "Cpk"};
    }
}

std::string MeasureGroupText(const results::MeasureGroup& group) {
    std::string text = VisibleText(group.name);
    if (group.unit) {
        text += " [" + VisibleText(*group.unit) + "]";
    }
    // Each limit is tested by itself, so a group with only a lower one reads "RSSI [asu], LOW 10".
    if (group.low) {
        text += ", LOW " + MeasureValueText(*group.low);
    }
    if (group.high) {
        text += ", HIGH " + MeasureValueText(*group.high);
    }
    return text;
}

std::string MeasureStatsText(const std::vector<results::MeasureStats>& stats, bool bySocket) {
    std::string text;
    for (const results::MeasureStats& entry : stats) {
        text += "\nmeasurement " + MeasureGroupText(entry.group) + ":\n" +
                AlignedColumns(FigureRows(entry.figures, results::SidesOf(entry.group)));
        if (bySocket) {
            text += "  by station and socket:\n" + SocketTable(entry);
        }
    }
    return text;
}

std::string MeasureTextLine(const results::MeasureFact& fact) {
    return LocalTimeText(fact.startedAtMs) + "  " + VisibleText(fact.station) + "  " +
           std::to_string(fact.socket) + "  " + (fact.card ? VisibleText(*fact.card) : "-") + "  " +
           MeasureFigureText(fact.value) + "  " + results::OutcomeName(fact.outcome) + "\n";
}

// The order of these names must match the cells in MeasureCsvLine; a column added to one has to be
// added to the other at the same place.
std::string MeasureCsvHeader() {
    return CsvLine(
        {"startedAt", "station", "socket", "card", "value", "outcome", "low", "high", "unit"});
}

// Times are UTC here, while MeasureTextLine gives local time. The station, card and unit are
// passed on without VisibleText; the cells argument tells CsvLine how to write them.
std::string MeasureCsvLine(const results::MeasureFact& fact, CsvCells cells) {
    auto number = [](std::optional<double> value) {
        return value ? MeasureValueText(*value) : std::string();
    };
    return CsvLine({results::IsoUtc(fact.startedAtMs), std::string(fact.station),
                    std::to_string(fact.socket), std::string(fact.card.value_or("")),
                    number(fact.value), results::OutcomeName(fact.outcome), number(fact.low),
                    number(fact.high), std::string(fact.unit.value_or(""))},
                   cells);
}

// The ordered Json type keeps the keys as listed here. Numbers go in as doubles, not through
// MeasureValueText, so they are not cut to six digits.
std::string MeasureJson(const results::MeasureFact& fact) {
    Json value = {{"startedAt", results::IsoUtc(fact.startedAtMs)},
                  {"station", results::RecordText(fact.station)},
                  {"socket", fact.socket},
                  {"card", TextOrNull(fact.card)},
                  {"value", NumberOrNull(fact.value)},
                  {"outcome", results::OutcomeName(fact.outcome)},
                  {"low", NumberOrNull(fact.low)},
                  {"high", NumberOrNull(fact.high)},
                  {"unit", TextOrNull(fact.unit)}};
    // An indent of -1 keeps the object on one line; the replace handler puts a substitute
    // character for invalid UTF-8, where the default would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
