#pragma once

#include <optional>
#include <string>
#include <vector>

#include "results/pass_query.h"
#include "results/store_error.h"
#include "tools/results/csv_output.h"

// What one run of brenkor_results was asked to do.
enum class Command { kHelp, kList, kShow, kExport, kStats, kImport };
enum class ExportFormat { kJson, kCsv };

struct Invocation {
    Command command = Command::kHelp;
    std::optional<std::string> databasePath;  // --db; else where the station keeps it
    results::PassFilter filter;
    ExportFormat format = ExportFormat::kJson;
    bool commandRows = false;  // --commands: one CSV row per command
    CsvEncoding encoding = CsvEncoding::kUtf8;
    std::string operand;  // the pass id of show, the file of import
};

// Reads the arguments after the program's name. A bad one is kBadInput with a message of the
// form "<argument>: <why>".
results::Result<Invocation> ParseArguments(const std::vector<std::string>& args);

const char* UsageText();
