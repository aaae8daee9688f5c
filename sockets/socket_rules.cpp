#include "sockets/socket_rules.h"

namespace sockets {
namespace {

std::string RelayMatch(const std::string& relay) {
    std::string_view serial = kRelaySerialPrefix;
    if (relay.starts_with(serial)) {
        return "ATTRS{serial}==\"" + relay.substr(serial.size()) + "\"";
    }
    return "ENV{ID_PATH}==\"" + relay.substr(std::string_view(kRelayPathPrefix).size()) + "\"";
}

}  // namespace

std::string SocketRulesText(const SocketMap& map, const std::string& mapPath) {
    std::string text =
        "# brenkor_test: the sockets of this PC, made by `brenkor_sockets learn` from\n"
        "# " +
        mapPath +
        ". Do not edit: learn again, or edit that file and write\n"
        "# `brenkor_sockets rules` here.\n"
        "#\n"
        "# It runs after 60-serial.rules and 60-persistent-storage.rules, which set ID_PATH, and\n"
        "# before 61-brenkor-test.rules, whose links are "
        "brenkor_test/$env{BRENKOR_TEST_SOCKET}COM5\n"
        "# and so on: a card under a socket's USB port gets its links in brenkor_test/socket<N>/.\n"
        "# ID_PATH==\"<port>:*\" matches the card's interfaces and the disks below them, not a\n"
        "# neighbouring port such as 1.20 for 1.2.\n"
        "\n"
        "ACTION==\"remove\", GOTO=\"brenkor_test_sockets_end\"\n"
        "SUBSYSTEM!=\"tty|block\", GOTO=\"brenkor_test_sockets_end\"\n"
        "# No socket unless a line below says so, also on a change event after the map changed.\n"
        "ENV{BRENKOR_TEST_SOCKET}=\"\"\n";
    for (const SocketEntry& entry : map.entries) {
        std::string socket = "socket" + std::to_string(entry.number);
        text += "\n# socket " + std::to_string(entry.number) + "\n";
        text += "ENV{ID_PATH}==\"" + entry.cardPort + ":*\", ENV{BRENKOR_TEST_SOCKET}=\"" + socket +
                "/\"\n";
        text += "SUBSYSTEM==\"tty\", " + RelayMatch(entry.relay) +
                ", ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"brenkor_test/" + socket + "/COM1\"\n";
    }
    text += "\nLABEL=\"brenkor_test_sockets_end\"\n";
    return text;
}

}  // namespace sockets
