#include "tools/results/arguments.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <utility>

#include "tools/results/time_text.h"

namespace {

using results::Result;
using results::StoreError;

constexpr std::size_t kSha256HexLength = 64;

struct CommandName {
    const char* name;
    Command command;
};
constexpr CommandName kCommands[] = {{"list", Command::kList},
                                     {"show", Command::kShow},
                                     {"export", Command::kExport},
                                     {"stats", Command::kStats},
                                     {"import", Command::kImport}};

constexpr std::string_view kValueOptions[] = {"--db",       "--since",   "--until",
                                              "--card",     "--verdict", "--station",
                                              "--plan-sha", "--format",  "--encoding"};
constexpr std::string_view kFilterOptions[] = {"--since",   "--until",   "--card",
                                               "--verdict", "--station", "--plan-sha"};
constexpr std::string_view kExportOptions[] = {"--format", "--encoding", "--commands"};

constexpr const char* kTimeForms =
    "use 2026-12-15 or 2026-12-15T09:30[:00[.123]], with Z at the end for UTC";

template <std::size_t N>
bool OneOf(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

StoreError Bad(std::string message) {
    return StoreError{StoreError::Kind::kBadInput, std::move(message)};
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

const char* NameOf(Command command) {
    for (const CommandName& entry : kCommands) {
        if (entry.command == command) {
            return entry.name;
        }
    }
    return "";
}

bool IsShaPrefix(std::string_view text) {
    return !text.empty() && text.size() <= kSha256HexLength &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

struct Option {
    std::string name;
    std::string value;
};

// Sets what one option asks for; the message when its value or its command is wrong.
std::optional<StoreError> Apply(const Option& option, Invocation& invocation) {
    const std::string& name = option.name;
    const std::string& value = option.value;
    bool filters = invocation.command == Command::kList || invocation.command == Command::kExport ||
                   invocation.command == Command::kStats;
    if ((OneOf(kFilterOptions, name) && !filters) ||
        (OneOf(kExportOptions, name) && invocation.command != Command::kExport)) {
        return Bad(name + ": not an option of " + NameOf(invocation.command));
    }
    results::PassFilter& filter = invocation.filter;
    if (name == "--db") {
        invocation.databasePath = value;
    } else if (name == "--since" || name == "--until") {
        bool until = name == "--until";
        std::optional<std::int64_t> ms = ParseTimeArgument(value, until);
        if (!ms) {
            return Bad(name + ": not a date or date-time: " + value + " (" + kTimeForms + ")");
        }
        (until ? filter.untilMs : filter.sinceMs) = ms;
    } else if (name == "--card") {
        filter.card = value;
    } else if (name == "--station") {
        filter.station = value;
    } else if (name == "--verdict") {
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
        if (format != "JSON" && format != "CSV") {
            return Bad("--format: not json or csv: " + value);
        }
        invocation.format = format == "JSON" ? ExportFormat::kJson : ExportFormat::kCsv;
    } else if (name == "--encoding") {
        std::string encoding = Upper(value);
        if (encoding != "UTF-8" && encoding != "GBK") {
            return Bad("--encoding: not utf-8 or gbk: " + value);
        }
        invocation.encoding = encoding == "GBK" ? CsvEncoding::kGbk : CsvEncoding::kUtf8;
    } else if (name == "--commands") {
        invocation.commandRows = true;
    }
    return std::nullopt;
}

// What the command needs besides its options: its one operand, --format for export.
std::optional<StoreError> CheckComplete(const Invocation& invocation,
                                        const std::vector<std::string>& operands,
                                        const std::set<std::string>& given) {
    bool needsOperand =
        invocation.command == Command::kShow || invocation.command == Command::kImport;
    if (operands.size() > (needsOperand ? 1u : 0u)) {
        return Bad(operands.back() + ": unexpected argument");
    }
    if (needsOperand && operands.empty()) {
        return Bad(std::string(NameOf(invocation.command)) + (invocation.command == Command::kShow
                                                                  ? ": needs a pass id"
                                                                  : ": needs a file to import"));
    }
    if (invocation.command == Command::kExport && !given.contains("--format")) {
        return Bad("export: needs --format json or --format csv");
    }
    if (invocation.format == ExportFormat::kJson) {
        for (const char* csvOnly : {"--encoding", "--commands"}) {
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
    std::optional<Command> command;
    std::vector<Option> options;
    std::vector<std::string> operands;
    std::set<std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            return invocation;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::size_t equals = arg.find('=');
            Option option{arg.substr(0, equals), ""};
            bool valueOption = OneOf(kValueOptions, option.name);
            if (!valueOption && option.name != "--commands") {
                return Bad(option.name + ": unknown option");
            }
            if (equals != std::string::npos) {
                option.value = arg.substr(equals + 1);
            } else if (valueOption && i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                option.value = args[++i];
            }
            if (valueOption == option.value.empty()) {
                return Bad(option.name + (valueOption ? ": needs a value" : ": takes no value"));
            }
            if (!given.insert(option.name).second) {
                return Bad(option.name + ": given twice");
            }
            options.push_back(std::move(option));
        } else if (!command) {
            auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const CommandName& entry) { return arg == entry.name; });
            if (known == std::end(kCommands)) {
                return Bad(arg + ": unknown command (list, show, export, stats or import)");
            }
            command = known->command;
        } else {
            operands.push_back(arg);
        }
    }
    if (!command) {
        return Bad("no command given (list, show, export, stats or import; --help for more)");
    }
    invocation.command = *command;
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
    return invocation;
}

const char* UsageText() {
    return "usage: brenkor_results [--db PATH] COMMAND [OPTIONS]\n"
           "Reads the test station's results database while stations write to it; only\n"
           "import writes.\n"
           "\n"
           "commands:\n"
           "  list [FILTERS]     one line per pass, newest first\n"
           "  show PASS_ID       a pass with all its fields and its commands\n"
           "  export --format json|csv [--commands] [--encoding utf-8|gbk] [FILTERS]\n"
           "                     the passes to standard output, newest first. JSON: one object\n"
           "                     {\"passes\": [...]}, every pass with its commands. CSV: one\n"
           "                     row per pass, or per command with --commands; UTF-8 with a\n"
           "                     byte-order mark, or code page 936 with --encoding gbk\n"
           "  stats [FILTERS]    counts, pass rate, first-pass yield, retested cards, top\n"
           "                     failures, median duration, cards in the busiest hour\n"
           "  import FILE        adds the passes of a station's fallback file\n"
           "                     (results.db.pending.jsonl); passes already there stay as\n"
           "                     they are\n"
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
           "\n"
           "exit status: 0 done; 1 no pass matched, or no pass has that id; 2 bad arguments,\n"
           "a database or file that cannot be read, or bad lines in an imported file.\n";
}
