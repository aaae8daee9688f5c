#include "tools/cardsim/options.h"

#include <string_view>

#include "platform/whole_number.h"

namespace cardsim {

namespace {

bool ParseInt(std::string_view text, int min, int max, int* value) {
    std::optional<int> number = platform::WholeNumber(text, min, max);
    if (number) {
        *value = *number;
    }
    return number.has_value();
}

}  // namespace

const char* UsageText() {
    return "usage: cardsim --dir DIR [--port N] [--relay] [--boot-ms MS] [--script FILE]\n"
           "               [--log FILE] [--storage L] [--no-sim]\n"
           "Simulates a USB 3G data card on pseudo-terminals published as links in DIR.\n"
           "Signals: SIGUSR1 unplug, SIGUSR2 plug, SIGHUP eject the storage volume,\n"
           "SIGTERM/SIGINT quit. See tools/cardsim/README.md.\n";
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        auto flag = [&]() {
            if (inlineValue) {
                *error = name + " takes no value";
                return false;
            }
            return true;
        };
        auto value = [&](std::string* out) {
            if (inlineValue) {
                *out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string text;
        if (name == "--help" || name == "-h") {
            if (!flag()) {
                return std::nullopt;
            }
            options.help = true;
        } else if (name == "--relay") {
            if (!flag()) {
                return std::nullopt;
            }
            options.relay = true;
        } else if (name == "--no-sim") {
            if (!flag()) {
                return std::nullopt;
            }
            options.noSim = true;
        } else if (name == "--dir") {
            if (!value(&options.dir)) {
                return std::nullopt;
            }
            if (options.dir.empty()) {
                *error = "--dir must not be empty";
                return std::nullopt;
            }
        } else if (name == "--port") {
            if (!value(&text)) {
                return std::nullopt;
            }
            if (!ParseInt(text, 1, 256, &options.port)) {
                *error = "--port wants a number from 1 to 256, not '" + text + "'";
                return std::nullopt;
            }
        } else if (name == "--boot-ms") {
            if (!value(&text)) {
                return std::nullopt;
            }
            if (!ParseInt(text, 0, 600000, &options.bootMs)) {
                *error = "--boot-ms wants milliseconds from 0 to 600000, not '" + text + "'";
                return std::nullopt;
            }
        } else if (name == "--script") {
            if (!value(&options.scriptPath)) {
                return std::nullopt;
            }
        } else if (name == "--log") {
            if (!value(&options.logPath)) {
                return std::nullopt;
            }
        } else if (name == "--storage") {
            if (!value(&text)) {
                return std::nullopt;
            }
            if (text.ends_with(':')) {
                text.pop_back();
            }
            char letter = text.size() == 1 ? text[0] : 0;
            if (letter >= 'a' && letter <= 'z') {
                letter = static_cast<char>(letter - 'a' + 'A');
            }
            if (letter < 'A' || letter > 'Z') {
                *error = "--storage wants a drive letter A-Z, not '" + text + "'";
                return std::nullopt;
            }
            options.storage = letter;
        } else {
            *error = "unknown argument '" + args[i] + "'";
            return std::nullopt;
        }
    }
    if (options.help) {
        return options;
    }
    if (options.dir.empty()) {
        *error = "--dir is required";
        return std::nullopt;
    }
    if (options.relay && options.port == 1) {
        *error = "--port 1 is taken by the relay with --relay";
        return std::nullopt;
    }
    return options;
}

}  // namespace cardsim
