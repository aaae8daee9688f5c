/*
 * Checks the socket map in each of its forms: text parsed into entries, entries written back as
 * text, a file read from disk, and the udev rules generated from a map. ParseSocketMap either
 * returns a whole map sorted by socket number or returns nothing and fills the error text.
 * ReadSocketMap puts the file's path in front of that error. SocketRulesText places the map's
 * values inside quoted udev matches, which is why the parser is strict about the characters it
 * accepts.
 */
#include "sockets/socket_map.h"

#include <gtest/gtest.h>

#include <string>

#include "sockets/socket_rules.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"

namespace {

using harness::PrintTo;

using sockets::ParseSocketMap;
using sockets::SocketMap;

const char kPort12[] = "pci-0000:00:14.0-usb-0:1.2";
const char kPort13[] = "pci-0000:00:14.0-usb-0:1.3";

// --- reading and writing a good map ---

TEST(SocketMapText, RoundTripsSortedByNumber) {
    SocketMap map;
    map.entries = {{1, kPort12, "serial=A10KZ3XY"},
                   {3, kPort13, "path=pci-0000:00:14.0-usb-0:3:1.0"}};
    std::string error;
    std::optional<SocketMap> back = ParseSocketMap(sockets::SocketMapText(map), &error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->entries.size(), 2u);
    EXPECT_EQ(back->entries[1].number, 3);
    EXPECT_EQ(back->entries[1].cardPort, kPort13);
    EXPECT_EQ(back->entries[1].relay, "path=pci-0000:00:14.0-usb-0:3:1.0");
    // Comparing the two texts also catches a difference in the entry that is not checked field by
    // field.
    EXPECT_EQ(sockets::SocketMapText(*back), sockets::SocketMapText(map));
}

TEST(SocketMapText, ReadsCommentsBlanksTabsAndOrder) {
    std::string error;
    // One input covers a comment, an empty line, leading blanks, a tab, repeated blanks, a CRLF
    // ending, an indented comment and a last line without a newline. Socket 2 comes first in the
    // text but second in the result.
    std::optional<SocketMap> map = ParseSocketMap(
        "# sockets\n\n  2\tpci-0000:00:14.0-usb-0:1.3   serial=B2\r\n"
        "   # socket 1 below\n1 pci-0000:00:14.0-usb-0:1.2 serial=A1",
        &error);
    ASSERT_TRUE(map) << error;
    ASSERT_EQ(map->entries.size(), 2u);
    EXPECT_EQ(map->entries[0].number, 1);
    EXPECT_EQ(map->entries[0].relay, "serial=A1");
    EXPECT_EQ(map->entries[1].cardPort, kPort13);
    EXPECT_EQ(map->entries[1].relay, "serial=B2");
}

// --- bad maps: refused, with the line named ---

struct BadMap {
    const char* name;
    const char* text;
    const char* expected;  // a piece of the message
};

class BadSocketMap : public ::testing::TestWithParam<BadMap> {};

TEST_P(BadSocketMap, IsRefusedNamingTheLine) {
    std::string error;
    EXPECT_FALSE(ParseSocketMap(GetParam().text, &error));
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
}

const char kFirst[] = "# header\n1 pci-0000:00:14.0-usb-0:1.2 serial=A10KZ3XY\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, BadSocketMap,
    ::testing::Values(
        BadMap{"SocketZero", "0 pci-0000:00:14.0-usb-0:1.2 serial=A\n",
               "line 1: socket number \"0\""},
        BadMap{"SocketNine", "9 pci-0000:00:14.0-usb-0:1.2 serial=A\n", "is not 1..8"},
        BadMap{"NumberWithSign", "+1 pci-0000:00:14.0-usb-0:1.2 serial=A\n", "\"+1\""},
        BadMap{"NumberWithLetters", "1a pci-0000:00:14.0-usb-0:1.2 serial=A\n", "\"1a\""},
        BadMap{"TwoValues", "1 pci-0000:00:14.0-usb-0:1.2\n", "three values"},
        BadMap{"FourValues", "1 pci-0000:00:14.0-usb-0:1.2 serial=A x\n", "found 4"},
        BadMap{"SocketTwice", "# h\n\n1 p1 serial=A\n1 p2 serial=B\n",
               "line 4: socket 1 is given twice"},
        BadMap{"CardPortTwice", "1 p1 serial=A\n2 p1 serial=B\n",
               "line 2: card port p1 is socket 1's"},
        BadMap{"RelayTwice", "1 p1 serial=A\n2 p2 serial=A\n", "relay serial=A is socket 1's"},
        BadMap{"RelayWithoutKind", "1 p1 A10KZ3XY\n", "neither serial="},
        BadMap{"RelayKindOnly", "1 p1 path=\n", "nothing after \"path=\""},
        BadMap{"DoubleQuote", "1 p1\" serial=A\n", "holds '\"'"},
        BadMap{"SingleQuote", "1 p1 serial=A'\n", "holds '''"},
        BadMap{"Comma", "1 p1,x serial=A\n", "holds ','"},
        BadMap{"Star", "1 p1* serial=A\n", "holds '*'"},
        BadMap{"QuestionMark", "1 p1 serial=A?\n", "holds '?'"},
        BadMap{"Bracket", "1 p[1] serial=A\n", "holds '['"},
        BadMap{"Bar", "1 p1|p2 serial=A\n", "holds '|'"},
        BadMap{"RelayUnderOwnCardPort", "1 p1 path=p1:1.0\n", "under the socket's own card port"},
        BadMap{"RelayUnderOtherCardPort", "1 p1 serial=A\n2 p2 path=p1:1.0\n",
               "line 2: a relay adapter cannot sit under a card port"},
        BadMap{"CardPortAboveEarlierRelay", "1 p1 path=p2:1.0\n2 p2 serial=B\n", "line 2:"},
        BadMap{"BadLineAfterGoodOnes", "# h\n1 p1 serial=A\n2 p2\n", "line 3:"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the file ---

TEST(ReadSocketMap, MissingFileIsAnErrorNamingIt) {
    harness::TempDir dir;
    std::string path = dir.PathOf("sockets.conf");
    std::string error;
    EXPECT_FALSE(sockets::ReadSocketMap(path, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // The message carries the system's reason as well as the path.
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(ReadSocketMap, BadLineNamesFileAndLine) {
    harness::TempDir dir;
    std::string path = dir.Write("sockets.conf", std::string(kFirst) + "2 p2 serial=A*\n");
    std::string error;
    EXPECT_FALSE(sockets::ReadSocketMap(path, &error));
    // Searching backwards from position 0 can match only at the start, so this requires the
    // message to begin with the path and line.
    EXPECT_EQ(error.rfind(path + ": line 3: ", 0), 0u) << error;
}

// --- the rules made from a map ---

TEST(SocketRulesText, MatchesBelowTheCardPortAndLinksTheRelay) {
    SocketMap map;
    // One relay goes by serial and the other by path, so both kinds of relay rule are produced.
    map.entries = {{1, kPort12, "serial=A10KZ3XY"},
                   {2, kPort13, "path=pci-0000:00:14.0-usb-0:3:1.0"}};
    std::string rules = sockets::SocketRulesText(map, "/etc/brenkor_test/sockets.conf");
    // The colon before the star ends the port number: port 1.2 matches 1.2:1.0 but not 1.20:1.0.
    EXPECT_NE(rules.find("ENV{ID_PATH}==\"pci-0000:00:14.0-usb-0:1.2:*\", "
                         "ENV{BRENKOR_TEST_SOCKET}=\"socket1/\"\n"),
              std::string::npos)
        << rules;
    // ATTRS also searches the parent devices, which lets a tty rule match the serial of the USB
    // adapter above it. ID_MM_DEVICE_IGNORE keeps ModemManager from probing the relay's port.
    EXPECT_NE(
        rules.find("SUBSYSTEM==\"tty\", ATTRS{serial}==\"A10KZ3XY\", "
                   "ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"brenkor_test/socket1/COM1\"\n"),
        std::string::npos)
        << rules;
    // The relay's path is matched whole, without a star, because the map already names the tty's
    // own interface.
    EXPECT_NE(
        rules.find("SUBSYSTEM==\"tty\", ENV{ID_PATH}==\"pci-0000:00:14.0-usb-0:3:1.0\", "
                   "ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"brenkor_test/socket2/COM1\"\n"),
        std::string::npos)
        << rules;
    EXPECT_NE(rules.find("/etc/brenkor_test/sockets.conf"), std::string::npos);
}

}  // namespace
