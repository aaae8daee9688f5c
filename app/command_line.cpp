#include "app/command_line.h"

#include "platform/whole_number.h"

namespace {

// Far beyond any desktop, but clear of overflow when a frame is added.
constexpr int kMaxPosition = 100000;

bool ParseNumber(const std::string& text, int min, int max, int* value) {
    std::optional<int> number = platform::WholeNumber(text, min, max);
    if (number) {
        *value = *number;
    }
    return number.has_value();
}

// "X,Y" in pixels of the whole desktop.
bool ParsePosition(const std::string& text, std::optional<std::pair<int, int>>* position) {
    std::size_t comma = text.find(',');
    int x = 0;
    int y = 0;
    if (comma == std::string::npos ||
        !ParseNumber(text.substr(0, comma), -kMaxPosition, kMaxPosition, &x) ||
        !ParseNumber(text.substr(comma + 1), -kMaxPosition, kMaxPosition, &y)) {
        return false;
    }
    *position = std::make_pair(x, y);
    return true;
}

}  // namespace

std::optional<StationOptions> ParseStationOptions(const std::vector<std::string>& args,
                                                  std::string* error) {
    StationOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        int* target = nullptr;
        int min = 0;
        int max = 0;
        if (name == "--position") {
            if (!value && i + 1 < args.size()) {
                value = args[++i];
            }
            if (!value || !ParsePosition(*value, &options.position)) {
                *error = "--position takes X,Y in pixels, such as 0,540";
                return std::nullopt;
            }
            continue;
        }
        if (name == "--socket") {
            target = &options.socket;
            min = 1;
            max = kMaxSocket;
        } else if (name == "--font-size") {
            target = &options.pointSize;
            min = kMinPointSize;
            max = kMaxPointSize;
        } else {
            *error = "unknown option " + args[i];
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        if (!ParseNumber(*value, min, max, target)) {
            *error = name + " takes a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not \"" + *value + "\"";
            return std::nullopt;
        }
    }
    return options;
}

const char* StationUsage() {
    return "usage: brenkor_test [--socket N] [--font-size PT] [--position X,Y]\n"
           "  --socket N       test the card of socket N (1 to 8): its devices are in the\n"
           "                   device directory's socket<N> folder\n"
           "  --font-size PT   the dialog's font size in points (6 to 24); the whole window\n"
           "                   scales with it\n"
           "  --position X,Y   the window's top-left corner on the screen, in pixels\n";
}
