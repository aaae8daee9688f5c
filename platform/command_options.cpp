/*
 * Reads a command line by walking its arguments once and handing each option's value to the
 * matching table row. A row's apply function checks the value and stores it through a pointer the
 * caller gave, so those variables must live as long as the table is used. Values are stored during
 * the walk, so options accepted before a refused one have already taken effect.
 */
#include "platform/command_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>

namespace platform {

namespace {

constexpr std::string_view kNeedsValue = "needs a value";

std::optional<std::string> NumberWhy(const std::string& text, std::int64_t min, std::int64_t max,
                                     std::int64_t* number) {
    if (text.empty()) {
        return std::string(kNeedsValue);
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *number);
    // The whole text must be used up, so "8x" is refused. from_chars also takes no leading blank
    // or '+', and reports a number too large for 64 bits as an error.
    if (ec == std::errc() && ptr == end && *number >= min && *number <= max) {
        return std::nullopt;
    }
    // A bound no one would type reads as no bound.
    if (max >= std::numeric_limits<int>::max()) {
        return "not a number of " + std::to_string(min) + " or more: " + text;
    }
    return "not a number from " + std::to_string(min) + " to " + std::to_string(max) + ": " + text;
}

template <typename Number>
CommandOption NumberRow(std::string name, std::int64_t min, std::int64_t max, Number* value) {
    // Narrowing the bounds to what Number can hold keeps the cast below from losing anything. An
    // int row given a max of 5000000000 gets 2147483647, and its refusal then names the lower
    // bound alone.
    min = std::max<std::int64_t>(min, std::numeric_limits<Number>::min());
    max = std::min<std::int64_t>(max, std::numeric_limits<Number>::max());
    return ValueOption(std::move(name),
                       [min, max, value](const std::string& text) -> std::optional<std::string> {
                           // Parsing into a local leaves *value as it was when the text is
                           // refused.
                           std::int64_t number = 0;
                           std::optional<std::string> why = NumberWhy(text, min, max, &number);
                           if (!why) {
                               *value = static_cast<Number>(number);
                           }
                           return why;
                       });
}

// The result points into the table and holds as long as the table is unchanged. With two rows of
// one name the first wins.
const CommandOption* Find(const std::vector<CommandOption>& table, std::string_view name) {
    auto row = std::find_if(table.begin(), table.end(),
                            [name](const CommandOption& option) { return option.name == name; });
    return row == table.end() ? nullptr : &*row;
}

}  // namespace

std::string OptionError::Message() const {
    return option.empty() ? why : option + ": " + why;
}

CommandOption FlagOption(std::string name, bool* set) {
    // The value is ignored: ReadCommandLine passes "" to a flag and refuses one written with "=".
    return FlagOption(std::move(name), [set](const std::string&) -> std::optional<std::string> {
        *set = true;
        return std::nullopt;
    });
}

CommandOption FlagOption(std::string name, ApplyOption apply) {
    return CommandOption{std::move(name), false, std::move(apply)};
}

CommandOption TextOption(std::string name, std::string* value) {
    return ValueOption(std::move(name),
                       [value](const std::string& text) -> std::optional<std::string> {
                           if (text.empty()) {
                               return std::string(kNeedsValue);
                           }
                           *value = text;
                           return std::nullopt;
                       });
}

CommandOption NumberOption(std::string name, std::int64_t min, std::int64_t max, int* value) {
    return NumberRow(std::move(name), min, max, value);
}

CommandOption NumberOption(std::string name, std::int64_t min, std::int64_t max,
                           std::int64_t* value) {
    return NumberRow(std::move(name), min, max, value);
}

CommandOption ValueOption(std::string name, ApplyOption apply) {
    return CommandOption{std::move(name), true, std::move(apply)};
}

CommandLine ReadCommandLine(const std::vector<std::string>& args,
                            const std::vector<CommandOption>& table) {
    CommandLine line;
    // Returns a copy of line, so the operands gathered before the refusal go back along with the
    // error.
    auto refuse = [&line](std::string option, std::string why) {
        line.error = OptionError{std::move(option), std::move(why)};
        return line;
    };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The size test makes both "" and "-" operands. An operand such as "-10" has to come after
        // "--", or it is looked up as an option.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            line.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Just the first "=" splits, so "--map=a=b" gives the value "a=b". A short spelling is not
        // split: "-h=1" is looked up whole.
        if (std::size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const CommandOption* option = Find(table, name);
        if (option == nullptr) {
            return refuse(name, "unknown option");
        }
        // "--name=" holds an empty value rather than none, so a flag written that way is refused
        // as well.
        if (!option->takesValue && value) {
            return refuse(name, "takes no value");
        }
        if (option->takesValue && !value) {
            // A bare "--" is not taken as a value either, but "-h" is: a single dash may begin a
            // negative number.
            if (i + 1 == args.size() || args[i + 1].starts_with("--")) {
                return refuse(name, std::string(kNeedsValue));
            }
            // Moving i on keeps the value from being read again as an argument of its own.
            value = args[++i];
        }
        if (std::optional<std::string> why = option->apply(value.value_or(""))) {
            return refuse(name, std::move(*why));
        }
    }
    return line;
}

CommandLine ReadOptionsOnly(const std::vector<std::string>& args,
                            const std::vector<CommandOption>& table) {
    CommandLine line = ReadCommandLine(args, table);
    // An error found while reading goes first; an operand is reported just when the options were
    // all good, and by then they have been applied.
    if (!line.error && !line.operands.empty()) {
        line.error = OptionError{line.operands.front(), "unexpected argument"};
    }
    return line;
}

std::string CommandLineComplaint(std::string_view program, std::string_view message) {
    std::string text(program);
    text.append(": ").append(message).append("\n");
    text.append("Try '").append(program).append(" --help' for more.\n");
    return text;
}

// Handing status back lets a caller report and leave in one statement, as in return
// RefuseCommandLine(program, message, 2).
int RefuseCommandLine(std::string_view program, std::string_view message, int status) {
    // Anything printed before comes first, as on a terminal that shows both.
    std::fflush(stdout);
    std::string text = CommandLineComplaint(program, message);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return status;
}

}  // namespace platform
