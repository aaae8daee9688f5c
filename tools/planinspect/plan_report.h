#pragma once

#include <optional>
#include <string>
#include <vector>

#include "measure/measure_rule.h"

// How the station will read a test plan, for the engineer who wrote it. Text fields hold the
// bytes the station stores; they are turned into Unicode only when printed.
struct PlanCommand {
    int position = 0;  // run-order position, from 1
    int section = 0;
    std::string description;
    int commandType = 0;
    int timeout = 0;
    std::string atCommand;
    std::string setValue;
    std::string returnValue;
    std::string sent;
    std::optional<std::string> record;  // RECORD: the card attribute its reply is kept as
    measure::MeasureKeys measure;       // MEASURE, PATTERN, LOW, HIGH, UNIT, CHECK
};

struct PlanProblem {
    std::optional<int> section;
    std::optional<std::string> key;
    std::string message;
};

struct PlanReport {
    std::string path;
    std::string title;
    int dispType = 0;
    int loopNum = 0;
    int openSwitchTime = 0;
    std::string runOrderText;
    std::vector<int> runOrder;
    std::vector<PlanCommand> commands;
    std::vector<PlanProblem> problems;
};

// Reads the plan at path through CProfile as the station does. nullopt when the file cannot
// be read at all (errno's value in *error; EINVAL when it is not a regular file, EFBIG when it
// is larger than platform::kMaxProfileBytes): a missing plan must never look like an empty one
// that passes. A file without a [Setting] section is reported, with a problem saying it is no
// plan before the problems that follow from that.
std::optional<PlanReport> InspectPlan(const std::string& path, int* error = nullptr);

std::string ReportAsJson(const PlanReport& report);
std::string ReportAsText(const PlanReport& report);
