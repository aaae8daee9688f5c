#pragma once

#include <string>

#include "tools/results/report_contents.h"

// The report's figures as the one JSON object its page's script draws from:
//   {"generatedAt", "source", "filters", "period": {"first", "last"},
//    "headline": {"passes", "passed", "failed", "none", "yield", "firstPassYield", "cards",
//                 "cardsRetested", "cardsPerHour", "hoursWithPasses", "medianDurationMs"},
//    "timeline": {"unit": "hour"|"day", "labels", "passed", "failed", "none", "yield"},
//    "failures": {"failedPasses", "labels", "counts", "cumulativeShare"},
//    "sockets": {"labels", "passes", "yield", "cards", "cardsPerHour"},
//    "durations": {"binMs", "labels", "passed", "failed", "none"},
//    "loops": {"labels", "passes", "failed", "failShare"},
//    "measures": [a measurement group each (report_measure_json.h)]}
// Shares are fractions (0.952), a share of nothing is null; times are ISO 8601 UTC. Every "<"
// is written as \u003c, so the text can stand inside a <script> element as it is.
std::string ReportDataJson(const ReportContents& contents);
