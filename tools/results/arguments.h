#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_query.h"
#include "results/common/store_error.h"
#include "tools/results/csv_output.h"

// What one run of brenkor_results was asked to do.
enum class Command {
    kHelp,
    kList,
    kShow,
    kExport,
    kStats,
    kImport,
    kReport,
    kServerInit,
    kForwardStatus,
    kForwardRetry,
    kPrune,
    kServerCheck,
    kMeasure
};
// kText for measure only, and its default.
enum class ExportFormat { kJson, kCsv, kText };

struct Invocation {
    Command command = Command::kHelp;
    std::optional<std::string> databasePath;  // --db; else where the station keeps it
    // --server: a libpq connection string or URI, or kConfiguredServer; never together with
    // --db.
    std::optional<std::string> server;
    results::PassFilter filter;
    ExportFormat format = ExportFormat::kJson;
    bool commandRows = false;             // --commands: one CSV row per command
    bool bySocket = false;                // stats --by-socket: measurements per socket too
    CsvCells cells = CsvCells::kGuarded;  // kRaw with --raw
    CsvEncoding encoding = CsvEncoding::kUtf8;
    std::string htmlPath;  // --html: the report's page
    // prune: --before, as given and as a time (with --server, the start of that UTC month);
    // --dry-run; --include-unforwarded.
    std::string beforeText;
    std::int64_t beforeMs = 0;
    bool dryRun = false;
    bool includeUnforwarded = false;
    // server-init --offline: passes of an older schema move however long it takes.
    bool offline = false;
    // The pass id of show (and of forward-retry, where it may be missing), the file of import,
    // the server of server-init and server-check, the measurement's name of measure.
    std::string operand;
};

// The --server value (and server-init operand) that stands for the line's configured server,
// results::ResultsServer(). No connection string or URI can read like it: those hold a "=" or
// start with "postgresql://" or "postgres://".
inline constexpr const char* kConfiguredServer = "default";

// Reads the arguments after the program's name. A bad one is kBadInput with a message of the
// form "<argument>: <why>", "no command given (...)" when there is no command.
results::Result<Invocation> ParseArguments(const std::vector<std::string>& args);

const char* UsageText();
