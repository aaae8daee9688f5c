/*
 * Checks how CardPresence answers three inputs: its own poll, device notices and direct requests
 * to eject a drive. Card links are real symlinks to a pseudo-terminal in a temporary device
 * directory, while the drives are fake and the station's callbacks are only recorded. Each test
 * builds a CardPresence over the fixture's recorders and its in-memory output stream, changes
 * links or hands over notices, then compares the return value, calls and printed text. ModemState
 * is global, so tests that depend on the active port set it themselves before the notice is
 * handled.
 */
#include "device/card_presence.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "device/modem_api.h"
#include "tests/common/pseudo_terminal.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_for.h"

namespace {

using harness::PrintTo;

namespace fs = std::filesystem;

// What the station was told, in order.
class RecordingEvents : public CardEvents {
public:
    void OnCardDetected() override { calls.push_back("detected"); }
    void OnCardRemoved() override { calls.push_back("removed"); }
    std::vector<std::string> calls;
};

// Drives by letter with the type the test gives them; records what was asked of them.
class FakeDrives : public platform::DriveControl {
public:
    platform::DriveType TypeOf(char letter) override {
        // A letter the test did not list counts as no drive at all.
        auto found = types.find(letter);
        return found == types.end() ? platform::DriveType::kNone : found->second;
    }
    // The attempt is recorded before failOpen is looked at, so a failed open still shows up. The
    // letter itself serves as the handle: opening 'E' returns 69, which Eject turns back into "E".
    int Open(char letter, bool writable) override {
        opened.push_back(std::string(1, letter) + (writable ? " rw" : " r"));
        return failOpen ? -1 : letter;
    }
    bool Eject(int handle, platform::DriveType) override {
        ejected.push_back(static_cast<char>(handle));
        return true;
    }
    bool Close(int) override { return !failClose; }

    std::map<char, platform::DriveType> types;
    std::vector<std::string> opened;
    std::string ejected;
    bool failOpen = false;
    bool failClose = false;
};

// A device directory of its own, with the real modem library bound, and a pseudo-terminal to
// stand for a card's AT port.
class CardPresenceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BindModemLibrary(), 1);
        ASSERT_TRUE(m_pty.Ready()) << "no pseudo-terminal available";
        // The stream owns a growing buffer and publishes it through the two members, which are
        // current only after a flush or close.
        m_out = ::open_memstream(&m_outText, &m_outSize);
    }
    void TearDown() override {
        // Closing comes first because the stream may still write to the buffer; the buffer is then
        // the caller's to free.
        std::fclose(m_out);
        std::free(m_outText);
    }

    // A card shows as two links to the same slave: its numbered port and "modem". PullCard needs
    // the same number to remove both.
    void PlugCard(int port) {
        fs::create_symlink(m_pty.SlavePath(), m_dir.Path() / ("COM" + std::to_string(port)));
        fs::create_symlink(m_pty.SlavePath(), m_dir.Path() / "modem");
    }
    void PullCard(int port) {
        fs::remove(m_dir.Path() / "modem");
        fs::remove(m_dir.Path() / ("COM" + std::to_string(port)));
    }
    std::string Output() {
        std::fflush(m_out);
        return std::string(m_outText, m_outSize);
    }

    harness::TempDir m_dir;
    // Declared after m_dir because its initializer reads that path; on destruction the old value
    // is back before the directory is removed.
    harness::ScopedEnv m_deviceDir{"BRENKOR_DEVICE_DIR", m_dir.Path().c_str()};
    harness::PseudoTerminal m_pty;
    char* m_outText = nullptr;
    std::size_t m_outSize = 0;
    std::FILE* m_out = nullptr;
    RecordingEvents m_events;
    FakeDrives m_drives;
};

platform::DeviceNotice PortNotice(int event, const char* name) {
    return {event, platform::kDeviceTypePort, name, 0};
}

// Bit 0 of the mask is drive A, so E is bit 4 (16) and G is bit 6 (64).
platform::DeviceNotice VolumeNotice(int event, std::uint32_t mask) {
    return {event, platform::kDeviceTypeVolume, "", mask};
}

// Takes the notice by value so that a temporary from the helpers has an address to pass on.
long Handle(CardPresence& presence, platform::DeviceNotice notice) {
    return presence.HandleDeviceChange(notice.event, &notice);
}

// ---- The presence poll ------------------------------------------------------------------

TEST_F(CardPresenceTest, EachChangeRunsItsStepOnce) {
    CardPresence presence(m_events, m_drives, m_out);
    // With no card linked the first poll must report nothing, or the list at the end would not
    // begin with "detected". The second poll after each change checks that an unchanged state is
    // not reported again.
    presence.PollCardPresence();
    PlugCard(5);
    presence.PollCardPresence();
    presence.PollCardPresence();
    EXPECT_EQ(presence.m_bCardPresent, 1);
    PullCard(5);
    presence.PollCardPresence();
    presence.PollCardPresence();
    EXPECT_EQ(presence.m_bCardPresent, 0);
    EXPECT_EQ(m_events.calls, (std::vector<std::string>{"detected", "removed"}));
}

// ---- Device notices ----------------------------------------------------------------------

TEST_F(CardPresenceTest, RemovalOfTheLastOpenedPortRunsRemovedEvenAfterClose) {
    CardPresence presence(m_events, m_drives, m_out);
    // Set directly, with no port opened and no link present: the removal is matched by number
    // alone, so COM5 gets 1 and COM6 is denied.
    ModemState.activePort = 5;
    EXPECT_EQ(Handle(presence, PortNotice(platform::kDeviceRemoveComplete, "COM5")), 1);
    EXPECT_EQ(Handle(presence, PortNotice(platform::kDeviceRemoveComplete, "COM6")),
              kBroadcastQueryDeny);
    EXPECT_EQ(m_events.calls, (std::vector<std::string>{"removed"}));
    EXPECT_EQ(presence.m_bCardPresent, 0) << "the handler never changes the poll's flag";
}

TEST_F(CardPresenceTest, ArrivalOfTheModemsOwnPortIsAnsweredWithOne) {
    CardPresence presence(m_events, m_drives, m_out);
    PlugCard(12);
    EXPECT_EQ(Handle(presence, PortNotice(platform::kDeviceArrival, "COM12")), 1);
    EXPECT_EQ(Handle(presence, PortNotice(platform::kDeviceArrival, "COM1")), kBroadcastQueryDeny);
    EXPECT_TRUE(m_events.calls.empty());
}

TEST_F(CardPresenceTest, OtherEventsAreRefused) {
    CardPresence presence(m_events, m_drives, m_out);
    ModemState.activePort = 5;
    auto notice = PortNotice(platform::kDeviceRemoveComplete, "COM5");
    // The notice would match the active port as a completed removal, so only the event code passed
    // beside it can cause the refusal.
    EXPECT_EQ(presence.HandleDeviceChange(0x8001 /* query remove */, &notice), kBroadcastQueryDeny);
    EXPECT_EQ(presence.HandleDeviceChange(0x0007 /* nodes changed */, nullptr),
              kBroadcastQueryDeny);
    EXPECT_TRUE(m_events.calls.empty());
}

// ---- Ejecting storage volumes ------------------------------------------------------------

TEST_F(CardPresenceTest, EjectsTheLowestDriveOfAVolumeNoticeOnly) {
    CardPresence presence(m_events, m_drives, m_out);
    // Both drives are of an ejectable type and the mask is 16 + 64 = 80, so G is left out because
    // of its position alone. The answer is a denial even though E was ejected.
    m_drives.types = {{'E', platform::DriveType::kCdRom}, {'G', platform::DriveType::kRemovable}};
    EXPECT_EQ(Handle(presence, VolumeNotice(platform::kDeviceArrival,
                                            (1u << ('E' - 'A')) | (1u << ('G' - 'A')))),
              kBroadcastQueryDeny);
    EXPECT_EQ(m_drives.ejected, "E");
    EXPECT_EQ(m_drives.opened, (std::vector<std::string>{"E r"}));
    EXPECT_EQ(Output(), "Media in Drive E has been ejected safely.\n");
}

TEST_F(CardPresenceTest, NothingIsEjectedWhileAModemPortIsActive) {
    CardPresence presence(m_events, m_drives, m_out);
    m_drives.types = {{'E', platform::DriveType::kRemovable}};
    // The removable drive would otherwise qualify; the linked card must stop the handler before it
    // even opens the drive.
    PlugCard(5);
    Handle(presence, VolumeNotice(platform::kDeviceArrival, 1u << ('E' - 'A')));
    EXPECT_TRUE(m_drives.opened.empty());
}

struct EjectRow {
    const char* name;
    platform::DriveType type;
    bool failOpen;
    bool failClose;
    int result;
    const char* opened;
    const char* output;
};

class EjectVolumeTest : public CardPresenceTest, public testing::WithParamInterface<EjectRow> {};

TEST_P(EjectVolumeTest, ReportsAsTheOldStationDid) {
    const EjectRow& row = GetParam();
    CardPresence presence(m_events, m_drives, m_out);
    m_drives.types = {{'F', row.type}};
    m_drives.failOpen = row.failOpen;
    m_drives.failClose = row.failClose;
    EXPECT_EQ(presence.EjectVolume('F'), row.result);
    // Calling front() on an empty vector is undefined, so a drive that was never opened is
    // compared as "".
    EXPECT_EQ(m_drives.opened.empty() ? std::string() : m_drives.opened.front(), row.opened);
    EXPECT_EQ(Output(), row.output);
}

// Removable drives are opened for writing, CD-ROMs for reading only. A wrong type prints a message
// without opening anything, whereas a failed open or close returns 0 and prints nothing.
const EjectRow kEjectRows[] = {
    {"Removable", platform::DriveType::kRemovable, false, false, 1, "F rw",
     "Media in Drive F has been ejected safely.\n"},
    {"CdRom", platform::DriveType::kCdRom, false, false, 1, "F r",
     "Media in Drive F has been ejected safely.\n"},
    {"FixedDisk", platform::DriveType::kFixed, false, false, 0, "",
     "Cannot eject.  Drive type is incorrect.\n"},
    {"NotABlockDevice", platform::DriveType::kUnknown, false, false, 0, "",
     "Cannot eject.  Drive type is incorrect.\n"},
    {"NoSuchDrive", platform::DriveType::kNone, false, false, 0, "",
     "Cannot eject.  Drive type is incorrect.\n"},
    {"OpenFails", platform::DriveType::kRemovable, true, false, 0, "F rw", ""},
    {"CloseFails", platform::DriveType::kCdRom, false, true, 0, "F r", ""},
};

INSTANTIATE_TEST_SUITE_P(Drives, EjectVolumeTest, testing::ValuesIn(kEjectRows),
                         harness::RowName<EjectRow>);

// ---- Notices from real link changes ------------------------------------------------------

TEST_F(CardPresenceTest, LinkChangesInTheDeviceDirectoryReachTheHandler) {
    CardPresence presence(m_events, m_drives, m_out);
    m_drives.types = {{'E', platform::DriveType::kCdRom}};
    platform::DeviceWatcher watcher(m_dir.Path().string());
    // The watcher has to run before the first link is made, since the changes below all happen
    // before any notice is read.
    ASSERT_TRUE(watcher.Start());

    fs::create_symlink("/dev/null", m_dir.Path() / "E:");
    PlugCard(5);
    ModemState.activePort = 5;
    // Pulled before the E: arrival is handled, because a card still linked would hold back the
    // ejection.
    PullCard(5);

    std::vector<long> answers;
    auto deadline = std::chrono::steady_clock::now() + harness::kDeadline;
    // One read may bring several notices or none, so the loop counts answers and gives up at the
    // deadline instead of hanging.
    while (answers.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        pollfd fd = {watcher.Fd(), POLLIN, 0};
        ::poll(&fd, 1, 10);
        for (const platform::DeviceNotice& notice : watcher.ReadNotices()) {
            answers.push_back(presence.HandleDeviceChange(notice.event, &notice));
        }
    }
    ASSERT_EQ(answers.size(), 3u) << "expected E: arrival, COM5 arrival and COM5 removal";
    EXPECT_EQ(m_drives.ejected, "E");
    // Answers follow the order of the changes: index 2 is the COM5 removal, which matches
    // activePort.
    EXPECT_EQ(answers[2], 1);
    EXPECT_EQ(m_events.calls, (std::vector<std::string>{"removed"}));
}

TEST(PortNumber, DigitsAfterTheFirstThreeCharacters) {
    EXPECT_EQ(PortNumberOf("COM5"), 5);
    EXPECT_EQ(PortNumberOf("COM12"), 12);
    // The first three characters are skipped whatever they are. A name with nothing after them, a
    // shorter one, a non-digit in fourth place or null gives 0.
    EXPECT_EQ(PortNumberOf("LPT1"), 1);
    EXPECT_EQ(PortNumberOf("COM"), 0);
    EXPECT_EQ(PortNumberOf("CO"), 0);
    EXPECT_EQ(PortNumberOf("COMx5"), 0);
    EXPECT_EQ(PortNumberOf(nullptr), 0);
}

}  // namespace
