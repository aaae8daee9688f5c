/*
 * Turns the command line of the results tool into an Invocation, or into a StoreError whose
 * message says what is wrong. Options may stand before the command, so ParseArguments first
 * collects options and operands, then finds the command and hands each option to Apply, which
 * checks it against that command and stores its value. CheckComplete then judges the combination:
 * operands, required options and options that exclude each other. Values that depend on several
 * options are filled in last and rely on those checks.
 */
#include "tools/results/arguments.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <utility>

#include "platform/command_options.h"
#include "results/common/utc_time.h"
#include "results/server/server_config.h"
#include "tools/results/time_text.h"

namespace {

using results::Result;
using results::StoreError;

// 256 bits at four bits per hex digit.
constexpr std::size_t kSha256HexLength = 64;

// Ties the word typed by the user to its Command. ParseArguments searches by name and NameOf by
// command; both take the first match, so a name or a command should stand in the table once.
struct CommandName {
    const char* name;
    Command command;
};
constexpr CommandName kCommands[] = {{"list", Command::kList},
                                     {"show", Command::kShow},
                                     {"export", Command::kExport},
                                     {"stats", Command::kStats},
                                     {"import", Command::kImport},
                                     {"report", Command::kReport},
                                     {"server-init", Command::kServerInit},
                                     {"forward-status", Command::kForwardStatus},
                                     {"forward-retry", Command::kForwardRetry},
                                     {"prune", Command::kPrune},
                                     {"server-check", Command::kServerCheck},
                                     {"measure", Command::kMeasure}};
// Written out by hand for the error messages, so a command added to kCommands has to be added here
// too.
constexpr const char* kCommandNames =
    "list, show, export, stats, measure, import, report, server-init, server-check, "
    "forward-status, forward-retry or prune";

// Options that take a value; ParseArguments registers each of them with the option reader. A new
// name needs a branch in Apply as well: without one it would be accepted and have no effect. If
// some commands should refuse it, it also needs a place in Apply's first condition.
constexpr std::string_view kValueOptions[] = {"--db",     "--server",   "--since",   "--until",
                                              "--card",   "--verdict",  "--station", "--plan-sha",
                                              "--format", "--encoding", "--html",    "--before"};
// This group and the two after it serve Apply's test of which option goes with which command. They
// register nothing, so the flags among them, such as --raw and --dry-run, are listed again in
// ParseArguments.
constexpr std::string_view kFilterOptions[] = {"--since",   "--until",   "--card",
                                               "--verdict", "--station", "--plan-sha"};
constexpr std::string_view kExportOptions[] = {"--format", "--encoding", "--commands", "--raw"};
constexpr std::string_view kPruneOptions[] = {"--before", "--dry-run", "--include-unforwarded"};

constexpr const char* kTimeForms =
    "use 2026-12-15 or 2026-12-15T09:30[:00[.123]], with Z at the end for UTC";

// N is deduced from the array, so the groups can differ in length without a count being passed.
template <std::size_t N>
bool OneOf(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

StoreError Bad(std::string message) {
    return StoreError{StoreError::Kind::kBadInput, std::move(message)};
}

// Lets option values be typed in either letter case: utf-8 and UTF-8 compare equal afterwards. The
// cast is needed because std::toupper is undefined for negative values other than EOF, which a
// signed char can hold.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// The reverse of the lookup in ParseArguments, for use in messages. A command missing from
// kCommands gives an empty string and not a null pointer, so the result can be joined to a
// std::string.
const char* NameOf(Command command) {
    for (const CommandName& entry : kCommands) {
        if (entry.command == command) {
            return entry.name;
        }
    }
    return "";
}

// Accepts 1 to 64 hex digits in either letter case: "3fA" passes, while an empty text, 65 digits
// or "3g" fail.
bool IsShaPrefix(std::string_view text) {
    return !text.empty() && text.size() <= kSha256HexLength &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The start of a UTC month given as 2026-11.
std::optional<std::int64_t> MonthStart(std::string_view text) {
    // The length is tested first, so text[4] is not read in a shorter text. The form lets digits
    // and dashes through, and ParseIsoUtc then decides on the full time built from them: 2026-11
    // becomes 2026-11-01T00:00:00Z.
    bool form =
        text.size() == 7 && text[4] == '-' && std::all_of(text.begin(), text.end(), [](char c) {
            return c == '-' || std::isdigit(static_cast<unsigned char>(c));
        });
    return form ? results::ParseIsoUtc(std::string(text) + "-01T00:00:00Z") : std::nullopt;
}

// The rest of a connection string given without quotes is not repeated: it may be the
// password.
constexpr const char* kUnquotedServer =
    "unexpected argument: quote a connection string that holds blanks";

// Looser than IsServerName, since it chooses the wording of an error and accepts nothing. For
// --server host=db1 dbname=results without quotes, the second part arrives as an operand; this
// test keeps it out of the message.
bool LooksLikeServer(std::string_view text) {
    return text.find('=') != std::string_view::npos || text.find("://") != std::string_view::npos;
}

bool IsServerName(std::string_view text) {
    return text == kConfiguredServer || text.find('=') != std::string_view::npos ||
           text.starts_with("postgresql://") || text.starts_with("postgres://");
}

// A command line is there for every user of the PC to read (ps, /proc): a secret on it is
// refused, not used. The value is not repeated.
std::optional<StoreError> SecretOnCommandLine(const std::string& what, const std::string& server) {
    // The word for the configured server is not a connection string, so there is nothing in it to
    // search.
    if (server == kConfiguredServer) {
        return std::nullopt;
    }
    std::optional<std::string> secret = results::HeldSecret(server);
    if (!secret) {
        return std::nullopt;
    }
    return Bad(what + ": holds a secret (" + *secret +
               "), which every user of this PC can read on a command line: give the connection "
               "string without it and keep the password in ~/.pgpass (mode 0600) or in the "
               "file PGPASSFILE names");
}

// One option as typed, kept until the command is known. Apply does not look at the value of a
// flag.
struct Option {
    std::string name;
    std::string value;
};

// Sets what one option asks for; the message when its value or its command is wrong.
std::optional<StoreError> Apply(const Option& option, Invocation& invocation) {
    const std::string& name = option.name;
    const std::string& value = option.value;
    Command command = invocation.command;
    bool filters = command == Command::kList || command == Command::kExport ||
                   command == Command::kStats || command == Command::kReport ||
                   command == Command::kMeasure;
    // Judged before the value, so a misplaced option is named as such even when its value is wrong
    // too. --format is the exception in the export group, because measure takes it as well.
    // forward-status and forward-retry concern the station's own database, and server-init and
    // server-check get their server as an operand, so these four refuse --server.
    if ((OneOf(kFilterOptions, name) && !filters) ||
        (OneOf(kExportOptions, name) && command != Command::kExport &&
         !(name == "--format" && command == Command::kMeasure)) ||
        (name == "--by-socket" && command != Command::kStats) ||
        (name == "--html" && command != Command::kReport) ||
        (OneOf(kPruneOptions, name) && command != Command::kPrune) ||
        (name == "--offline" && command != Command::kServerInit) ||
        (name == "--server" &&
         (command == Command::kForwardStatus || command == Command::kForwardRetry ||
          command == Command::kServerInit || command == Command::kServerCheck)) ||
        (name == "--db" && (command == Command::kServerInit || command == Command::kServerCheck))) {
        return Bad(name + ": not an option of " + NameOf(command));
    }
    results::PassFilter& filter = invocation.filter;
    if (name == "--db") {
        invocation.databasePath = value;
    } else if (name == "--server") {
        // The value is not repeated: it may hold a password.
        if (!IsServerName(value)) {
            return Bad(
                "--server: not a connection string (host=... dbname=...), a postgresql:// URI "
                "or " +
                std::string(kConfiguredServer));
        }
        if (std::optional<StoreError> error = SecretOnCommandLine(name, value)) {
            return error;
        }
        // Set after both checks, so a value of the wrong form or one found to hold a secret does
        // not reach the Invocation.
        invocation.server = value;
    } else if (name == "--html") {
        invocation.htmlPath = value;
    } else if (name == "--since" || name == "--until") {
        // The flag decides what a date alone means: --since 2026-12-15 begins with that day and
        // --until 2026-12-15 runs to its end, so the same date given to both selects that one day.
        bool until = name == "--until";
        std::optional<std::int64_t> ms = ParseTimeArgument(value, until);
        if (!ms) {
            return Bad(name + ": not a date or date-time: " + value + " (" + kTimeForms + ")");
        }
        (until ? filter.untilMs : filter.sinceMs) = ms;
    } else if (name == "--before") {
        // Read once it is known whether a file or the server is pruned.
        invocation.beforeText = value;
    } else if (name == "--dry-run") {
        invocation.dryRun = true;
    } else if (name == "--include-unforwarded") {
        invocation.includeUnforwarded = true;
    } else if (name == "--offline") {
        invocation.offline = true;
    } else if (name == "--card") {
        filter.card = value;
    } else if (name == "--station") {
        filter.station = value;
    } else if (name == "--verdict") {
        // Upper case first, so pass and Pass work like PASS. No match has to be an error: an empty
        // filter.verdict looks the same as a --verdict that was not given.
        filter.verdict = results::ParseVerdict(Upper(value));
        if (!filter.verdict) {
            return Bad("--verdict: not PASS, FAIL or NONE: " + value);
        }
    } else if (name == "--plan-sha") {
        if (!IsShaPrefix(value)) {
            return Bad("--plan-sha: not a SHA-256 or its start in hex: " + value);
        }
        filter.planSha = value;
    } else if (name == "--format") {
        std::string format = Upper(value);
        bool measure = command == Command::kMeasure;
        // TEXT passes for measure alone. After this test the choice below can take whatever is
        // neither JSON nor CSV to be TEXT.
        if (format != "JSON" && format != "CSV" && (format != "TEXT" || !measure)) {
            return Bad("--format: not " + std::string(measure ? "text, json" : "json") +
                       " or csv: " + value);
        }
        invocation.format = format == "JSON"  ? ExportFormat::kJson
                            : format == "CSV" ? ExportFormat::kCsv
                                              : ExportFormat::kText;
    } else if (name == "--encoding") {
        std::string encoding = Upper(value);
        if (encoding != "UTF-8" && encoding != "GBK") {
            return Bad("--encoding: not utf-8 or gbk: " + value);
        }
        invocation.encoding = encoding == "GBK" ? CsvEncoding::kGbk : CsvEncoding::kUtf8;
    } else if (name == "--commands") {
        invocation.commandRows = true;
    } else if (name == "--by-socket") {
        invocation.bySocket = true;
    } else if (name == "--raw") {
        invocation.cells = CsvCells::kRaw;
    }
    return std::nullopt;
}

// What the command needs besides its options: its one operand, --format for export, --html
// for report; and one place to read from.
std::optional<StoreError> CheckComplete(const Invocation& invocation,
                                        const std::vector<std::string>& operands,
                                        const std::set<std::string>& given) {
    Command command = invocation.command;
    bool serverOperand = command == Command::kServerInit || command == Command::kServerCheck;
    bool needsOperand = command == Command::kShow || command == Command::kImport ||
                        command == Command::kMeasure || serverOperand;
    // forward-retry works with or without a pass id, so it may have an operand but does not need
    // one.
    bool mayHaveOperand = needsOperand || command == Command::kForwardRetry;
    // The last operand is the one named as surplus, unless it looks like a piece of a connection
    // string: server-init host=db1 dbname=results has two operands and is answered with the advice
    // to quote.
    if (operands.size() > (mayHaveOperand ? 1u : 0u)) {
        if (LooksLikeServer(operands.back())) {
            return Bad(kUnquotedServer);
        }
        return Bad(operands.back() + ": unexpected argument");
    }
    if (needsOperand && operands.empty()) {
        const char* what = command == Command::kShow      ? ": needs a pass id"
                           : command == Command::kImport  ? ": needs a file to import"
                           : command == Command::kMeasure ? ": needs a measurement's name"
                                                          : ": needs the server (or default)";
        return Bad(std::string(NameOf(command)) + what);
    }
    // Both server commands are in needsOperand, so an empty list has already been refused and
    // front() is valid.
    if (serverOperand && !IsServerName(operands.front())) {
        return Bad(std::string(NameOf(command)) +
                   ": not a connection string (host=... dbname=...), a postgresql:// URI or " +
                   kConfiguredServer);
    }
    if (serverOperand) {
        if (std::optional<StoreError> error =
                SecretOnCommandLine(NameOf(command), operands.front())) {
            return error;
        }
    }
    // Goes by the names typed and not by the values in the Invocation, so a default cannot be
    // mistaken for an option the user gave.
    if (given.contains("--db") && given.contains("--server")) {
        return Bad("--db and --server: give one of them, not both");
    }
    if (command == Command::kExport && !given.contains("--format")) {
        return Bad("export: needs --format json or --format csv");
    }
    if (command == Command::kReport && !given.contains("--html")) {
        return Bad("report: needs --html FILE");
    }
    if (command == Command::kPrune && !given.contains("--before")) {
        return Bad("prune: needs --before TIME");
    }
    // The server drops whole months, so with --server the time has to be a month: 2026-11 passes
    // and 2026-11-15 is refused. For a database file the same text goes to ParseTimeArgument
    // instead. ParseArguments counts on these two tests when it fills beforeMs.
    if (command == Command::kPrune && given.contains("--server")) {
        if (given.contains("--include-unforwarded")) {
            return Bad("--include-unforwarded: not an option of prune --server");
        }
        if (!MonthStart(invocation.beforeText)) {
            return Bad(
                "--before: the server drops whole months: give one as 2026-11 (UTC), "
                "not " +
                invocation.beforeText);
        }
    } else if (command == Command::kPrune && !ParseTimeArgument(invocation.beforeText, false)) {
        return Bad("--before: not a date or date-time: " + invocation.beforeText + " (" +
                   kTimeForms + ")");
    }
    // Apply has already refused these three outside export, and export has to name its format, so
    // in effect this concerns export --format json.
    if (invocation.format == ExportFormat::kJson) {
        for (const char* csvOnly : {"--encoding", "--commands", "--raw"}) {
            if (given.contains(csvOnly)) {
                return Bad(std::string(csvOnly) + ": only for --format csv");
            }
        }
    }
    return std::nullopt;
}

}  // namespace

Result<Invocation> ParseArguments(const std::vector<std::string>& args) {
    Invocation invocation;
    bool help = false;
    std::vector<Option> options;
    std::set<std::string> given;
    // The options are applied once the command is known: they may come before it.
    auto keep = [&options, &given](std::string_view name, bool takesValue) {
        // The name is copied into the lambda, while options and given are held by reference; that
        // works because the table is used within this call, where both are alive. An empty value,
        // as in --db "", is refused for options that take one and ignored for flags.
        return [&options, &given, name = std::string(name),
                takesValue](const std::string& value) -> std::optional<std::string> {
            if (takesValue && value.empty()) {
                return std::string("needs a value");
            }
            // insert reports false for a name already present, so --card A --card B is an error
            // and not a silent choice between the two.
            if (!given.insert(name).second) {
                return std::string("given twice");
            }
            options.push_back(Option{name, value});
            return std::nullopt;
        };
    };
    std::vector<platform::CommandOption> table = {
        platform::FlagOption("--help", &help),
        platform::FlagOption("-h", &help),
        platform::FlagOption("--commands", keep("--commands", false)),
        platform::FlagOption("--raw", keep("--raw", false)),
        platform::FlagOption("--dry-run", keep("--dry-run", false)),
        platform::FlagOption("--include-unforwarded", keep("--include-unforwarded", false)),
        platform::FlagOption("--offline", keep("--offline", false)),
        platform::FlagOption("--by-socket", keep("--by-socket", false))};
    for (std::string_view name : kValueOptions) {
        table.push_back(platform::ValueOption(std::string(name), keep(name, true)));
    }
    platform::CommandLine line = platform::ReadCommandLine(args, table);
    // Errors found while reading come before --help, so a wrong option beside it is still
    // reported.
    if (line.error) {
        return Bad(line.error->Message());
    }
    // Help wins over a missing or unknown command. The Invocation goes back as it was built, with
    // none of the collected options applied.
    if (help) {
        return invocation;
    }
    if (line.operands.empty()) {
        return Bad(std::string("no command given (") + kCommandNames + ")");
    }
    // The first operand is the command and the rest belong to it: in --db FILE show 12, FILE is
    // the value of --db, show the command and 12 its operand.
    const std::string& name = line.operands.front();
    auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                              [&](const CommandName& entry) { return name == entry.name; });
    if (known == std::end(kCommands) && LooksLikeServer(name)) {
        return Bad(kUnquotedServer);
    }
    if (known == std::end(kCommands)) {
        return Bad(name + ": unknown command (" + kCommandNames + ")");
    }
    invocation.command = known->command;
    std::vector<std::string> operands(line.operands.begin() + 1, line.operands.end());
    // Applied in the order typed, ending at the first error. An option cannot occur twice and each
    // sets its own field, so the order changes which error is seen first but not the outcome.
    for (const Option& option : options) {
        if (std::optional<StoreError> error = Apply(option, invocation)) {
            return *error;
        }
    }
    if (std::optional<StoreError> error = CheckComplete(invocation, operands, given)) {
        return *error;
    }
    if (!operands.empty()) {
        invocation.operand = operands.front();
    }
    // Goes by whether --format was typed, so measure --format csv keeps CSV and measure without it
    // prints text.
    if (invocation.command == Command::kMeasure && !given.contains("--format")) {
        invocation.format = ExportFormat::kText;
    }
    if (invocation.command == Command::kPrune) {
        // Both dereferences rest on CheckComplete, which has parsed the same text in the same way:
        // with MonthStart when --server was given, else with ParseTimeArgument and false. Without
        // that check first, or with a different condition there, an empty optional could be
        // dereferenced. With --server and 2026-11, beforeMs is the first instant of November 2026
        // in UTC.
        invocation.beforeMs = invocation.server ? *MonthStart(invocation.beforeText)
                                                : *ParseTimeArgument(invocation.beforeText, false);
    }
    return invocation;
}

// Adjacent literals that form one constant string, so the caller has nothing to free. Nothing in
// it is derived from the tables above: a change to kCommands, to the option lists, to the
// conditions in Apply or to the defaults in ParseArguments has to be repeated here by hand.
const char* UsageText() {
    return "usage: brenkor_results [--db PATH | --server SERVER] COMMAND [OPTIONS]\n"
           "Reads the test station's results database, or the line's results server, while\n"
           "stations write to it; only import, server-init, forward-retry and prune write.\n"
           "\n"
           "commands:\n"
           "  list [FILTERS]     one line per pass, newest first\n"
           "  show PASS_ID       a pass with all its fields and its commands\n"
           "  export --format json|csv [--commands] [--encoding utf-8|gbk] [--raw]\n"
           "         [FILTERS]\n"
           "                     the passes to standard output, newest first. JSON: one object\n"
           "                     {\"passes\": [...]}, every pass with its commands, exact. CSV:\n"
           "                     one row per pass, or per command with --commands; UTF-8 with a\n"
           "                     byte-order mark, or code page 936 with --encoding gbk. A CSV\n"
           "                     cell that starts with = + - @, a tab or a CR gets a ' in\n"
           "                     front, so that a spreadsheet never runs it as a formula;\n"
           "                     --raw keeps every cell exact, for scripts\n"
           "  stats [--by-socket] [FILTERS]\n"
           "                     counts, pass rate, first-pass yield, retested cards, top\n"
           "                     failures, median duration, cards in the busiest hour; and for\n"
           "                     each measurement (by name and limits) its count, FAILs, range,\n"
           "                     mean and capability: Pp/Ppk from the overall standard\n"
           "                     deviation, Cp/Cpk from the within one (mean moving range of a\n"
           "                     socket's values / 1.128); --by-socket: also per station and\n"
           "                     socket\n"
           "  measure NAME [--format text|csv|json] [FILTERS]\n"
           "                     one line per value of the measurement, oldest first: time,\n"
           "                     station, socket, card, value, outcome\n"
           "  import FILE        adds the passes of a station's fallback file\n"
           "                     (results.db.pending.jsonl); passes already there stay as\n"
           "                     they are\n"
           "  report --html FILE [FILTERS]\n"
           "                     a yield report as one HTML page that opens offline: figures,\n"
           "                     yield over time, failures by command, stations and sockets,\n"
           "                     pass durations, failures by loop, the latest failures; each\n"
           "                     measurement's capability, histogram and control chart\n"
           "  server-init [--offline] SERVER\n"
           "                     sets up the results schema on the line's server (again\n"
           "                     changes nothing), makes the partitions of this month and the\n"
           "                     next two (UTC), and prints the SQL for its two roles. A server\n"
           "                     with many passes in tables of an older release moves them\n"
           "                     into monthly partitions only with --offline: every station's\n"
           "                     store waits meanwhile, for about the time it tells\n"
           "  server-check SERVER\n"
           "                     the months the line's server keeps and their passes, and the\n"
           "                     passes no month took (a station's wrong clock), by station\n"
           "  forward-status     how many passes of the station's database wait to be sent to\n"
           "                     the line's server, and since when; and of its damaged files\n"
           "                     set aside, how many passes are nowhere else; the passes the\n"
           "                     server refused (id, when, why), which are not sent again by\n"
           "                     themselves\n"
           "  forward-retry [PASS_ID]\n"
           "                     sends the refused passes (or the one named) to the configured\n"
           "                     server again, once the cause is mended; one line per pass:\n"
           "                     stored on the server, refused again, or not sent\n"
           "  prune --before TIME [--dry-run] [--include-unforwarded]\n"
           "                     removes the passes started before TIME that the line's server\n"
           "                     has confirmed, with their commands, a few hundred at a time so\n"
           "                     that stations writing to the file never wait long;\n"
           "                     --include-unforwarded removes the waiting and refused ones too;\n"
           "                     --dry-run only counts. A date alone is the start of that day.\n"
           "                     One line: how many passes it removed (would remove) and how\n"
           "                     many unconfirmed ones it kept. With --server, --before is a\n"
           "                     month, 2026-11 (UTC), and the months before it are dropped\n"
           "                     whole (the login must own the results schema)\n"
           "\n"
           "filters (a pass must match every one given):\n"
           "  --since TIME       started at or after TIME\n"
           "  --until TIME       started before TIME; a date alone means up to the end of that\n"
           "                     day (before the next midnight)\n"
           "  --card IMEI        the card's IMEI\n"
           "  --verdict VERDICT  PASS, FAIL or NONE, in any letter case\n"
           "  --station NAME     the station's name\n"
           "  --plan-sha HEX     the plan's SHA-256, or its start\n"
           "TIME is a date, 2026-12-15, or a date and time, 2026-12-15T09:30[:00[.123]] (a\n"
           "blank may stand for the T), in local time, or in UTC when it ends in Z.\n"
           "\n"
           "--db PATH            the database; by default where the station keeps it:\n"
           "                     $BRENKOR_RESULTS, else /var/lib/brenkor_test/results.db when\n"
           "                     that folder is writable, else\n"
           "                     $XDG_DATA_HOME/brenkor_test/results.db\n"
           "                     (~/.local/share/brenkor_test/results.db)\n"
           "--server SERVER      the line's PostgreSQL server instead of a database file, for\n"
           "                     every command but forward-status and forward-retry:\n"
           "                     a libpq connection string\n"
           "                     ('host=db1 dbname=results user=reader') or URI\n"
           "                     (postgresql://reader@db1/results), or the word default\n"
           "                     for the configured one: $BRENKOR_RESULTS_SERVER, else\n"
           "                     `server = ...` in /etc/brenkor_test/results.conf. Passwords\n"
           "                     belong in ~/.pgpass or the file PGPASSFILE names: one on the\n"
           "                     command line is refused; none is ever printed\n"
           "\n"
           "exit status: 0 done; 1 no pass matched, or no pass has that id (forward-retry: no\n"
           "refused pass, or that pass is not refused; prune: no pass to remove, or, with\n"
           "--dry-run, none that would be; server-check: passes no month took); 2 bad\n"
           "arguments, a database, file or server that cannot be read or written, bad lines\n"
           "in an imported file, or a pass forward-retry could not store.\n";
}
