#include "tools/line/line_options.h"

#include <algorithm>
#include <sstream>

#include "platform/whole_number.h"
#include "sockets/socket_map.h"

namespace line {
namespace {

std::optional<int> SocketNumber(const std::string& text) {
    return platform::WholeNumber(text, 1, sockets::kMaxSockets);
}

}  // namespace

std::optional<std::vector<int>> ParseSocketList(const std::string& text, std::string* error) {
    std::vector<int> numbers;
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
        std::size_t dash = part.find('-');
        std::optional<int> first = SocketNumber(part.substr(0, dash));
        std::optional<int> last =
            dash == std::string::npos ? first : SocketNumber(part.substr(dash + 1));
        if (!first || !last || *last < *first) {
            *error = "--sockets takes socket numbers from 1 to " +
                     std::to_string(sockets::kMaxSockets) +
                     " as a list such as 1-4 or 1,3, not \"" + text + "\"";
            return std::nullopt;
        }
        for (int number = *first; number <= *last; ++number) {
            numbers.push_back(number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    if (numbers.empty() || text.back() == ',') {
        *error = "--sockets needs at least one socket, such as 1-4 or 1,3";
        return std::nullopt;
    }
    if (auto twice = std::adjacent_find(numbers.begin(), numbers.end()); twice != numbers.end()) {
        *error = "--sockets names socket " + std::to_string(*twice) + " twice";
        return std::nullopt;
    }
    return numbers;
}

std::optional<LineOptions> ParseLineOptions(const std::vector<std::string>& args,
                                            std::string* error) {
    LineOptions options;
    options.mapPath = sockets::kDefaultSocketMapPath;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name != "--sockets" && name != "--map") {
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
        if (name == "--map") {
            options.mapPath = *value;
            continue;
        }
        std::optional<std::vector<int>> numbers = ParseSocketList(*value, error);
        if (!numbers) {
            return std::nullopt;
        }
        options.sockets = *numbers;
    }
    return options;
}

const char* LineUsage() {
    return "usage: brenkor_line [--sockets LIST] [--map FILE]\n"
           "  --sockets LIST  the sockets to start stations for, such as 1-4 or 1,3\n"
           "                  (default: every socket of the socket map)\n"
           "  --map FILE      the socket map (default /etc/brenkor_test/sockets.conf)\n";
}

}  // namespace line
