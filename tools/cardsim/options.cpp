/*
 * Turns the command line into Options and holds the usage text. ParseOptions works in two steps:
 * the option table stores each value straight into a local Options while the arguments are read,
 * then rules that involve several options are checked. Both steps report through line.error, so
 * there is one place where failure becomes *error and nullopt.
 */
#include "tools/cardsim/options.h"

#include "platform/command_options.h"

namespace cardsim {

// Written by hand and not derived from the table in ParseOptions, so a new option has to be added
// in both.
const char* UsageText() {
    return "usage: cardsim --dir DIR [--port N] [--relay] [--boot-ms MS] [--script FILE]\n"
           "               [--log FILE] [--storage L] [--no-sim]\n"
           "Simulates a USB 3G data card on pseudo-terminals published as links in DIR.\n"
           "Signals: SIGUSR1 unplug, SIGUSR2 plug, SIGHUP eject the storage volume,\n"
           "SIGTERM/SIGINT quit. See tools/cardsim/README.md.\n";
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
    Options options;
    auto path = [](std::string* target) {
        // An empty path stands for none, as when the option is not given.
        return [target](const std::string& text) -> std::optional<std::string> {
            *target = text;
            // For a ValueOption handler, no value means accepted; a string is the reason for
            // refusal.
            return std::nullopt;
        };
    };
    platform::CommandLine line = platform::ReadOptionsOnly(
        args,
        {platform::FlagOption("--help", &options.help), platform::FlagOption("-h", &options.help),
         platform::FlagOption("--relay", &options.relay),
         platform::FlagOption("--no-sim", &options.noSim),
         platform::TextOption("--dir", &options.dir),
         platform::NumberOption("--port", 1, 256, &options.port),
         platform::NumberOption("--boot-ms", 0, 600000, &options.bootMs),
         platform::ValueOption("--script", path(&options.scriptPath)),
         platform::ValueOption("--log", path(&options.logPath)),
         platform::ValueOption("--storage",
                               [&options](std::string text) -> std::optional<std::string> {
                                   // One trailing colon is dropped, so "e:" and "E" both give 'E',
                                   // while "e::" is refused.
                                   if (text.ends_with(':')) {
                                       text.pop_back();
                                   }
                                   // Empty or longer text becomes 0, which fails the range check
                                   // below.
                                   char letter = text.size() == 1 ? text[0] : 0;
                                   if (letter >= 'a' && letter <= 'z') {
                                       letter = static_cast<char>(letter - 'a' + 'A');
                                   }
                                   if (letter < 'A' || letter > 'Z') {
                                       return "not a drive letter A-Z: " + text;
                                   }
                                   options.storage = letter;
                                   return std::nullopt;
                               })});
    // Skipped for --help, which therefore works without --dir; a bad option next to it is still an
    // error.
    if (!line.error && !options.help) {
        if (options.dir.empty()) {
            line.error = platform::OptionError{"--dir", "must be given"};
        } else if (options.relay && options.port == 1) {
            line.error = platform::OptionError{"--port", "1 is taken by the relay with --relay"};
        }
    }
    if (line.error) {
        *error = line.error->Message();
        return std::nullopt;
    }
    return options;
}

}  // namespace cardsim
