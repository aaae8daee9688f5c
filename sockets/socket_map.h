#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which USB port holds the card of each socket of a several-socket PC, and which adapter
// switches its relay: the file the test engineer's `brenkor_sockets learn` writes and the udev
// rules are generated from.
namespace sockets {

struct SocketEntry {
    int number = 0;        // 1..8
    std::string cardPort;  // ID_PATH of the USB port of the card's socket
    std::string relay;     // the relay adapter: "serial=<ATTRS{serial}>" or "path=<ID_PATH>"
};

struct SocketMap {
    std::vector<SocketEntry> entries;  // sorted by number, unique numbers
};

inline constexpr int kMaxSockets = 8;
inline constexpr char kDefaultSocketMapPath[] = "/etc/brenkor_test/sockets.conf";
inline constexpr char kRelaySerialPrefix[] = "serial=";
inline constexpr char kRelayPathPrefix[] = "path=";

// The map in the file; a missing or unreadable file is an error too. On failure *error (when
// given) names the file and, for bad contents, the line.
std::optional<SocketMap> ReadSocketMap(const std::string& path, std::string* error);

// The map in the text: `#` comments, blank lines, one line per socket holding its number, card
// port and relay separated by blanks. Refuses numbers outside 1..8, a number, card port or
// relay given twice, a relay without its "serial="/"path=" kind, a relay path under a card
// port, and values holding characters that would break a udev rule; *error (when given) names the
// line. The entries come sorted by number.
std::optional<SocketMap> ParseSocketMap(std::string_view text, std::string* error);

// The map as file text with a comment header; ParseSocketMap reads it back unchanged.
std::string SocketMapText(const SocketMap& map);

// Why the value cannot stand in a udev rule's quoted match value, or empty when it can.
std::string UdevValueProblem(std::string_view value);

}  // namespace sockets
