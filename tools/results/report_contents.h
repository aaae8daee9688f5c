#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/common/measure_stats.h"
#include "results/common/pass_query.h"
#include "results/common/pass_record.h"
#include "tools/results/report_figures.h"

// One of the latest failures, as the report's table shows it.
struct LatestFailure {
    std::int64_t startedAtMs = 0;
    std::string station;
    int socket = 0;
    std::optional<std::string> card;  // IMEI
    // "[section] description" and the sent text of the failing command; without one, the
    // pass's reason ("no device") and no command.
    std::string failure;
    std::optional<std::string> sent;
    std::optional<std::string> reply;  // Unicode, control characters made visible
};

// From a FAIL pass read with its commands.
LatestFailure LatestFailureOf(const results::PassRecord& pass);

// A bar of the failures' Pareto chart: a failing command, or all the failures beyond the
// store's top ones together.
struct ParetoRow {
    std::string section;  // empty for a failure without a command, and for the others
    std::string description;
    bool others = false;
    std::int64_t count = 0;
    double share = 0;  // of all FAIL passes
    double cumulativeShare = 0;
};

// Everything a report page shows.
struct ReportContents {
    std::string source;   // the database's path, or the server without its password
    std::string filters;  // the filters in words; empty for every pass
    std::int64_t generatedAtMs = 0;
    ReportFigures figures;
    // Failures by command, most frequent first, as the store counts them (its top ones), and
    // the FAIL passes they were counted over.
    std::vector<results::CommandFailureCount> failures;
    std::int64_t failuresOf = 0;
    std::vector<LatestFailure> latestFailures;    // newest first
    std::vector<results::MeasureStats> measures;  // by group; empty when no pass measured
};

// The failures most frequent first, then the others together when there are any.
std::vector<ParetoRow> ParetoRows(const ReportContents& contents);
