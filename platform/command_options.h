#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A program's command line read against a table of the options it accepts, so that every
// program takes "--name value" and "--name=value" alike and refuses a bad line in the same words.
namespace platform {

// Why an argument was refused: {"--socket", "not a number from 1 to 8: 9"}. The option is
// empty when the line as a whole is wrong ("no command given").
struct OptionError {
    std::string option;
    std::string why;

    // "<option>: <why>", or the why alone.
    std::string Message() const;
};

// What an option does with its value ("" for a flag): nullopt when it took it, else why not.
using ApplyOption = std::function<std::optional<std::string>(const std::string& value)>;

// One row of a program's table.
struct CommandOption {
    std::string name;  // "--socket", or a short spelling such as "-h"
    bool takesValue = false;
    ApplyOption apply;
};

CommandOption FlagOption(std::string name, bool* set);
CommandOption FlagOption(std::string name, ApplyOption apply);
// Refuses an empty value: a path or a name is never "".
CommandOption TextOption(std::string name, std::string* value);
// A whole decimal number from min to max.
CommandOption NumberOption(std::string name, std::int64_t min, std::int64_t max, int* value);
CommandOption NumberOption(std::string name, std::int64_t min, std::int64_t max,
                           std::int64_t* value);
// A value the program reads itself, an empty one included.
CommandOption ValueOption(std::string name, ApplyOption apply);

struct CommandLine {
    std::vector<std::string> operands;  // the arguments that are no options, in their order
    std::optional<OptionError> error;   // the first argument refused; then nothing else counts
};

// Reads args (the program's name not included) in their order, applying each option as it
// comes: a later one overrides an earlier one. An option's value follows a "=" or is the next
// argument, unless that starts with "--": "--map --sockets 2" lacks a map, but "--position
// -10,20" has its value. "-" alone is an operand, and "--" makes every later argument one.
CommandLine ReadCommandLine(const std::vector<std::string>& args,
                            const std::vector<CommandOption>& table);
// ReadCommandLine for a program that takes options only: its first operand is refused.
CommandLine ReadOptionsOnly(const std::vector<std::string>& args,
                            const std::vector<CommandOption>& table);

// The two lines every program writes for a bad command line, "<program>: <message>" and where
// its help is.
std::string CommandLineComplaint(std::string_view program, std::string_view message);

// Writes CommandLineComplaint to standard error, after what standard output holds so far;
// returns status.
int RefuseCommandLine(std::string_view program, std::string_view message, int status);

}  // namespace platform
