#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "results/common/measure_stats.h"

// The measurements of a report's data (report_json.h), one object per group:
//   {"name", "unit", "low", "high",
//    "figures": {"values", "missing", "fails", "min", "max", "mean", "sigma", "sigmaWithin",
//                "pp", "ppk", "cp", "cpk"},
//    "histogram": {"from", "width", "counts"},
//    "control": {"centre", "lcl", "ucl"} or null without a within spread,
//    "latest": {"values", "times", "sockets"},
//    "sockets": [station and socket, as "line1-a #1"]}
// A figure that cannot be worked out is null; "latest" holds the latest values oldest first,
// each with its local time and its socket as an index into "sockets".
nlohmann::json MeasuresJson(const std::vector<results::MeasureStats>& measures);
