/*
 * Checks how a newly plugged card or relay adapter is found by comparing two snapshots of udev's
 * database, one from before and one from after, with the socket map filled so far. Database()
 * joins recorded fixtures into one text and parses it, so plugging a device in means naming one
 * more fixture in the second snapshot. The map argument rules out ports that are taken and makes a
 * relay whose serial is taken go by its path instead.
 */
#include "sockets/plug_finder.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "sockets/udev_db.h"
#include "tests/common/temp_dir.h"

namespace {

using sockets::SocketMap;
using sockets::UdevDevice;

// udev's database with the recorded devices of these fixture files.
std::vector<UdevDevice> Database(std::initializer_list<const char*> fixtures) {
    std::string text;
    for (const char* fixture : fixtures) {
        // The extra newline leaves a blank line after a fixture that ends in a newline, so its
        // last record does not run into the first record of the next one.
        text += harness::ReadFile(std::string(UDEVADM_FIXTURES) + "/" + fixture) + "\n";
    }
    return sockets::ParseUdevDatabase(text);
}

const char kBase[] = "base.udev";
const char kModem[] = "e1550_modem_port_1.2.udev";
const char kStorage[] = "e1550_storage_port_1.3.udev";
const char kFtdi[] = "ftdi_relay_port_2.udev";
const char kCh340[] = "ch340_relay_port_3.udev";

// --- udev's database ---

TEST(UdevDatabase, ReadsRecordsAndProperties) {
    std::vector<UdevDevice> devices = Database({kBase, kFtdi});
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[2].devpath, "/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    EXPECT_EQ(devices[2].Property("ID_SERIAL_SHORT"), "A10KZ3XY");
    EXPECT_EQ(devices[3].Property("ID_PATH"), "pci-0000:00:14.0-usb-0:2:1.0");
    // An absent property reads as empty text, so a caller cannot tell it from one with an empty
    // value.
    EXPECT_EQ(devices[3].Property("NO_SUCH"), "");
}

TEST(UdevDatabase, KeepsEqualsSignsInValuesAndDropsRecordsWithoutPath) {
    // ORPHAN's record has no P: line and is dropped. In the second record only the first equals
    // sign separates name from value.
    std::vector<UdevDevice> devices =
        sockets::ParseUdevDatabase("E: ORPHAN=1\n\nP: /devices/x\nE: A=b=c\nS: link\n");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].Property("A"), "b=c");
}

// --- a card ---

TEST(FindNewCard, FindsTheModeOfEitherModeByItsUsbPort) {
    for (const char* card : {kModem, kStorage}) {
        std::optional<sockets::PluggedDevice> found =
            sockets::FindNewCard(Database({kBase}), Database({kBase, card}), {});
        ASSERT_TRUE(found) << card;
        EXPECT_TRUE(found->port == "pci-0000:00:14.0-usb-0:1.2" ||
                    found->port == "pci-0000:00:14.0-usb-0:1.3")
            << found->port;
        EXPECT_EQ(found->description.substr(0, 5), "12d1:");
    }
}

TEST(FindNewCard, NothingNewNoHubAndNoCardAlreadyInTheMap) {
    EXPECT_FALSE(sockets::FindNewCard(Database({kBase}), Database({kBase}), {}));
    // The hub of the base appearing later is still no card.
    EXPECT_FALSE(sockets::FindNewCard({}, Database({kBase}), {}));
    SocketMap map;
    // The entry has a card port but no relay yet. The port alone is enough to rule the card out.
    map.entries = {{1, "pci-0000:00:14.0-usb-0:1.2", {}}};
    EXPECT_FALSE(sockets::FindNewCard(Database({kBase}), Database({kBase, kModem}), map));
}

// --- a relay adapter ---

TEST(FindNewRelay, ByTheSerialOfAnFtdiAdapter) {
    auto found = sockets::FindNewRelay(Database({kBase}), Database({kBase, kFtdi}), {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->relay, "serial=A10KZ3XY");
    EXPECT_EQ(found->port, "pci-0000:00:14.0-usb-0:2");
}

TEST(FindNewRelay, ByTheTtyPathOfACh340WithoutSerial) {
    auto found = sockets::FindNewRelay(Database({kBase}), Database({kBase, kCh340}), {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->relay, "path=pci-0000:00:14.0-usb-0:3:1.0");
}

TEST(FindNewRelay, ByPathWhenTheSerialIsTakenOrNotKeptUnchanged) {
    SocketMap taken;
    // Two sockets with the same relay would be refused by the map parser, so the path form is used
    // instead.
    taken.entries = {{1, "pci-0000:00:14.0-usb-0:1.2", "serial=A10KZ3XY"}};
    auto found = sockets::FindNewRelay(Database({kBase}), Database({kBase, kFtdi}), taken);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->relay, "path=pci-0000:00:14.0-usb-0:2:1.0");

    std::string changed = harness::ReadFile(std::string(UDEVADM_FIXTURES) + "/" + kFtdi);
    // Both texts are eight bytes long and the new one no longer matches, so the search moves on
    // and the loop ends.
    for (std::size_t at = 0; (at = changed.find("A10KZ3XY", at)) != std::string::npos;) {
        changed.replace(at, 8, "A10K_3XY");  // udev's stand-in for a blank in the serial
    }
    found = sockets::FindNewRelay(
        Database({kBase}),
        sockets::ParseUdevDatabase(harness::ReadFile(std::string(UDEVADM_FIXTURES) + "/" + kBase) +
                                   "\n" + changed),
        {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->relay, "path=pci-0000:00:14.0-usb-0:2:1.0");
}

TEST(FindNewRelay, WaitsForTheTtyAndSkipsTheSocketsCard) {
    std::vector<UdevDevice> withoutTty = Database({kBase, kFtdi});
    // The adapter's tty is its last record, so this leaves a USB device that has no tty to link
    // yet.
    withoutTty.pop_back();
    EXPECT_FALSE(sockets::FindNewRelay(Database({kBase}), withoutTty, {}));

    // The card, re-appearing in modem mode while the relay is awaited, is not the relay.
    SocketMap withCard;
    withCard.entries = {{1, "pci-0000:00:14.0-usb-0:1.2", {}}};
    EXPECT_FALSE(sockets::FindNewRelay(Database({kBase}), Database({kBase, kModem}), withCard));
}

}  // namespace
