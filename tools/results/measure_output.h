#pragma once

#include <optional>
#include <string>
#include <vector>

#include "results/common/measure_stats.h"
#include "tools/results/csv_output.h"

// How measurements read in stats and in the measure command.

// "17", "1.853": a value as recorded, to six significant digits.
std::string MeasureValueText(double value);
// A figure of values (mean, spread, minimum) as a value, or "-" for none.
std::string MeasureFigureText(std::optional<double> value);
// "0.35": a capability figure, or "-" for none.
std::string CapabilityText(std::optional<double> value);
// The names of the actual capability figures: against both limits (Ppk, Cpk), or the one there
// is (Ppl and Cpl, Ppu and Cpu).
struct CapabilityNames {
    const char* overall;
    const char* within;
};
CapabilityNames CapabilityNamesOf(results::Sides sides);
// "RSSI [asu], LOW 10, HIGH 31"
std::string MeasureGroupText(const results::MeasureGroup& group);
// A section per group: count, FAILs, range, mean, spreads and capability, labelled as quality
// engineers read them (Pp/Ppk overall, Cp/Cpk within; Ppl, Ppu, Cpl, Cpu against one limit);
// bySocket adds each station's socket in a table.
std::string MeasureStatsText(const std::vector<results::MeasureStats>& stats, bool bySocket);

// One value of the measure command.
std::string MeasureTextLine(const results::MeasureFact& fact);
std::string MeasureCsvHeader();
std::string MeasureCsvLine(const results::MeasureFact& fact, CsvCells cells);
std::string MeasureJson(const results::MeasureFact& fact);
