/*
 * Turns the command line into a LineOptions value, with socket lists checked and sorted on the
 * way. ParseLineOptions hands the arguments to the platform's option reader, whose handler for
 * --sockets calls ParseSocketList and passes its message on. A failure comes back as nullopt with
 * the reason in *error, and success leaves *error as it was. The map itself is not read here: an
 * empty socket list tells the caller to read it from mapPath.
 */
#include "tools/line/line_options.h"

#include <algorithm>
#include <sstream>

#include "platform/command_options.h"
#include "platform/whole_number.h"
#include "sockets/socket_map.h"

namespace line {
namespace {

// Both ends of a range go through this one check, so single numbers and ranges obey the same
// limits.
std::optional<int> SocketNumber(const std::string& text) {
    return platform::WholeNumber(text, 1, sockets::kMaxSockets);
}

}  // namespace

std::optional<std::vector<int>> ParseSocketList(const std::string& text, std::string* error) {
    std::vector<int> numbers;
    std::stringstream parts(text);
    std::string part;
    // getline yields no last empty part for a trailing comma, so "1,3," gives the parts 1 and 3
    // and the comma has to be caught after the loop.
    while (std::getline(parts, part, ',')) {
        std::size_t dash = part.find('-');
        std::optional<int> first = SocketNumber(part.substr(0, dash));
        // A part without a dash is a range of one: "3" gives first and last 3. "1-4" gives 1 and
        // 4, and in "1-2-3" the second half is "2-3", which is no number.
        std::optional<int> last =
            dash == std::string::npos ? first : SocketNumber(part.substr(dash + 1));
        // The order of the tests matters, since the optionals may be dereferenced only once both
        // are known to hold a number.
        if (!first || !last || *last < *first) {
            *error = "not socket numbers from 1 to " + std::to_string(sockets::kMaxSockets) +
                     " as a list such as 1-4 or 1,3: " + text;
            return std::nullopt;
        }
        for (int number = *first; number <= *last; ++number) {
            numbers.push_back(number);
        }
    }
    // Sorting gives the ascending order callers get and also puts equal numbers side by side for
    // adjacent_find below.
    std::sort(numbers.begin(), numbers.end());
    // The empty test must come first, because back() on an empty string is undefined.
    if (numbers.empty() || text.back() == ',') {
        *error = "needs at least one socket, such as 1-4 or 1,3";
        return std::nullopt;
    }
    // "1-3,2" sorts to 1, 2, 2, 3 and is refused here for naming socket 2 twice. A repeat would
    // otherwise ask for two stations on one socket.
    if (auto twice = std::adjacent_find(numbers.begin(), numbers.end()); twice != numbers.end()) {
        *error = "names socket " + std::to_string(*twice) + " twice";
        return std::nullopt;
    }
    return numbers;
}

std::optional<LineOptions> ParseLineOptions(const std::vector<std::string>& args,
                                            std::string* error) {
    LineOptions options;
    // The default goes in before parsing, so that --map simply overwrites it.
    options.mapPath = sockets::kDefaultSocketMapPath;
    platform::CommandLine line = platform::ReadOptionsOnly(
        args,
        {platform::ValueOption("--sockets",
                               [&options](const std::string& text) -> std::optional<std::string> {
                                   // For this handler nullopt means the value was accepted, and a
                                   // string is the reason it was refused, the reverse of what
                                   // ParseSocketList returns.
                                   std::string why;
                                   std::optional<std::vector<int>> numbers =
                                       ParseSocketList(text, &why);
                                   if (!numbers) {
                                       return why;
                                   }
                                   options.sockets = *numbers;
                                   return std::nullopt;
                               }),
         platform::TextOption("--map", &options.mapPath),
         platform::FlagOption("--help", &options.help), platform::FlagOption("-h", &options.help)});
    if (line.error) {
        *error = line.error->Message();
        return std::nullopt;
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
