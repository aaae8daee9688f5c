#pragma once

#include <string>
#include <vector>

#include "results/common/measure_stats.h"
#include "tools/results/csv_output.h"

// How measurements read in stats and in the measure command.

// "17", "1.853": a value as recorded, to six significant digits.
std::string MeasureValueText(double value);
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
