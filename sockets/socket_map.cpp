/*
 * Reads, checks and writes the text file that ties each socket number to a card port and a relay
 * adapter. ReadSocketMap loads the file and hands it to ParseSocketMap, which passes each line
 * that is neither blank nor a comment to AddLine; the first bad line ends the reading without a
 * map. The reason is built up on the way back, each level adding its part: the line number, then
 * the path. SocketMapText writes the form that the parser reads.
 */
#include "sockets/socket_map.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/file_bytes.h"

namespace sockets {
namespace {

// With '\r' among the blanks, a file with Windows line ends reads the same: "1 a b\r" still has
// three words.
constexpr std::string_view kBlanks = " \t\r";

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(kBlanks, at)) != std::string_view::npos) {
        std::size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

std::optional<int> SocketNumber(std::string_view word) {
    int number = 0;
    auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), number);
    // The whole word must be the number: "3x" stops before its end, and a number too large for int
    // comes back as a failure. "03" is accepted and becomes 3.
    if (failure != std::errc() || end != word.data() + word.size() || number < 1 ||
        number > kMaxSockets) {
        return std::nullopt;
    }
    return number;
}

// Empty when the relay names its adapter the two ways the rules can match it.
std::string RelayProblem(std::string_view relay) {
    for (std::string_view prefix : {kRelaySerialPrefix, kRelayPathPrefix}) {
        if (relay.starts_with(prefix)) {
            if (relay.size() == prefix.size()) {
                return "relay \"" + std::string(relay) + "\" has nothing after \"" +
                       std::string(prefix) + "\"";
            }
            return {};
        }
    }
    return "relay \"" + std::string(relay) +
           "\" is neither serial=<serial number> nor path=<ID_PATH>";
}

// The card rule of the port would then claim the relay's tty for the socket too.
bool RelayUnderPort(const std::string& relay, const std::string& cardPort) {
    // With card port "usb-0:1", the relay "path=usb-0:1:1.0" is under it and "path=usb-0:1.2:1.0"
    // is not. A serial= relay names no port, so the answer for it is false.
    return relay.starts_with(kRelayPathPrefix) &&
           relay.substr(std::string_view(kRelayPathPrefix).size()).starts_with(cardPort + ":");
}

bool Fail(std::string* error, std::string message) {
    if (error) {
        *error = std::move(message);
    }
    return false;
}

// Checks one map line and adds its socket; false with the reason (without the line) when not.
bool AddLine(std::string_view line, SocketMap& map, std::string* error) {
    std::vector<std::string_view> words = Words(line);
    if (words.size() != 3) {
        return Fail(error, "expected three values (socket number, card port, relay), found " +
                               std::to_string(words.size()));
    }
    std::optional<int> number = SocketNumber(words[0]);
    if (!number) {
        return Fail(error, "socket number \"" + std::string(words[0]) + "\" is not 1.." +
                               std::to_string(kMaxSockets));
    }
    for (std::string_view value : {words[1], words[2]}) {
        if (std::string problem = UdevValueProblem(value); !problem.empty()) {
            return Fail(error, "\"" + std::string(value) + "\" " + problem);
        }
    }
    if (std::string problem = RelayProblem(words[2]); !problem.empty()) {
        return Fail(error, problem);
    }
    // These checks come before the entry is added, so a refused line leaves the map as it was.
    for (const SocketEntry& entry : map.entries) {
        if (entry.number == *number) {
            return Fail(error, "socket " + std::to_string(*number) + " is given twice");
        }
        if (entry.cardPort == words[1]) {
            return Fail(error, "card port " + entry.cardPort + " is socket " +
                                   std::to_string(entry.number) + "'s already");
        }
        if (entry.relay == words[2]) {
            return Fail(error, "relay " + entry.relay + " is socket " +
                                   std::to_string(entry.number) + "'s already");
        }
    }
    SocketEntry added{*number, std::string(words[1]), std::string(words[2])};
    // Asked both ways, as lines may come in any order: the new relay may sit under an earlier card
    // port, or an earlier relay under the new one.
    for (const SocketEntry& entry : map.entries) {
        if (RelayUnderPort(added.relay, entry.cardPort) ||
            RelayUnderPort(entry.relay, added.cardPort)) {
            return Fail(error,
                        "a relay adapter cannot sit under a card port: " + std::string(words[1]) +
                            " and socket " + std::to_string(entry.number) + "'s");
        }
    }
    // The loop above sees just the earlier sockets, so the line's own pair needs its own test.
    if (RelayUnderPort(added.relay, added.cardPort)) {
        return Fail(error, "the relay adapter sits under the socket's own card port");
    }
    map.entries.push_back(std::move(added));
    return true;
}

}  // namespace

std::string UdevValueProblem(std::string_view value) {
    if (value.empty()) {
        return "is empty";
    }
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        // Compared as unsigned: where char is signed, the bytes of a non-ASCII letter would be
        // negative and be taken for control characters.
        if (byte <= ' ' || byte == 0x7f) {
            return "holds a blank or a control character";
        }
        // Quotes and commas end the value or the key; * ? [ and | make a match a pattern;
        // a backslash escapes.
        if (std::string_view("\"',*?[]|\\").find(c) != std::string_view::npos) {
            return std::string("holds '") + c + "', which a udev rule cannot carry";
        }
    }
    return {};
}

std::optional<SocketMap> ParseSocketMap(std::string_view text, std::string* error) {
    SocketMap map;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // A last line without '\n' has end at the size of the text; the min keeps remove_prefix
        // from going past it and leaves the text empty, which ends the loop.
        text.remove_prefix(std::min(end + 1, text.size()));
        std::size_t first = line.find_first_not_of(kBlanks);
        if (first == std::string_view::npos || line[first] == '#') {
            continue;
        }
        std::string why;
        if (!AddLine(line, map, &why)) {
            Fail(error, "line " + std::to_string(lineNumber) + ": " + why);
            return std::nullopt;
        }
    }
    // The map comes out in socket order whatever the order of the lines. AddLine has refused
    // double numbers, so no two entries compare equal. A text without entries gives an empty map,
    // not an error.
    std::sort(map.entries.begin(), map.entries.end(),
              [](const SocketEntry& a, const SocketEntry& b) { return a.number < b.number; });
    return map;
}

std::optional<SocketMap> ReadSocketMap(const std::string& path, std::string* error) {
    int code = 0;
    std::optional<std::string> text = platform::ReadFileBytes(path.c_str(), &code);
    if (!text) {
        Fail(error, path + ": cannot read the socket map: " +
                        std::error_code(code, std::generic_category()).message());
        return std::nullopt;
    }
    std::string why;
    std::optional<SocketMap> map = ParseSocketMap(*text, &why);
    if (!map) {
        Fail(error, path + ": " + why);
    }
    return map;
}

// The values must be such as UdevValueProblem accepts: a blank inside one would be read back as a
// fourth word and the line refused. The heading lines start with '#', so the parser skips them.
std::string SocketMapText(const SocketMap& map) {
    std::string text =
        "# The sockets of this PC, written by brenkor_sockets learn.\n"
        "# socket  card port (ID_PATH)  relay adapter (serial=<serial> or path=<ID_PATH>)\n";
    for (const SocketEntry& entry : map.entries) {
        text += std::to_string(entry.number) + ' ' + entry.cardPort + ' ' + entry.relay + '\n';
    }
    return text;
}

}  // namespace sockets
