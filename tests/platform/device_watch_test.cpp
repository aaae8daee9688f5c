/*
 * Checks that changes to links in a device folder come out as arrival and removal notices for
 * ports and volumes. The mapping from a name to a notice is tested alone first; the other tests
 * change a real temporary folder and gather what the watcher reports as short texts such as
 * "+COM7". A watcher must be started before it has a descriptor to poll, and reading the notices
 * consumes them. Where silence is expected, a test ends with a link that must be reported, and a
 * stray notice before it would spoil the comparison.
 */
#include "platform/device_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_for.h"

namespace platform {
namespace {

using harness::PrintTo;

namespace fs = std::filesystem;

using harness::kDeadline;
using harness::RowName;

// "+COM7" for a port arrival, "-E:" for the removal of volume E, one letter per mask bit.
std::string Describe(const DeviceNotice& notice) {
    // A third event value is shown as "?" and an unexpected device type by its number, so a wrong
    // notice stays readable in a failure.
    std::string text = notice.event == kDeviceArrival          ? "+"
                       : notice.event == kDeviceRemoveComplete ? "-"
                                                               : "?";
    if (notice.deviceType == kDeviceTypePort) {
        return text + notice.portName;
    }
    if (notice.deviceType != kDeviceTypeVolume) {
        return text + "type" + std::to_string(notice.deviceType);
    }
    // Walks the full mask and not just 26 letters: bit 4 gives 'E', while a stray bit 26 would
    // give '[' and make the comparison fail. The unsigned 1 keeps the shift to bit 31 well
    // defined.
    for (int bit = 0; bit < 32; ++bit) {
        if (notice.unitMask & (std::uint32_t{1} << bit)) {
            text += static_cast<char>('A' + bit);
        }
    }
    return text + ":";
}

// Gathers notices until there are `count` of them or the deadline passes; every test ends
// with a change of its own, so that nothing unexpected can still be on its way.
std::vector<std::string> Collect(DeviceWatcher& watcher, std::size_t count) {
    std::vector<std::string> seen;
    // A steady clock, so that setting the system time cannot shorten or stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        // Reads before it checks the count or waits, so notices already pending are taken at once.
        // A whole batch is kept even if it exceeds the count; that is how a surplus notice becomes
        // visible to the caller.
        for (const DeviceNotice& notice : watcher.ReadNotices()) {
            seen.push_back(Describe(notice));
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // On a timeout the incomplete list is returned, and the caller's comparison shows what is
        // missing.
        if (seen.size() >= count || left <= 0) {
            return seen;
        }
        // Sleeps until there is something to read or the remaining time is over. The result can be
        // ignored, because the loop reads and checks the clock again in either case.
        pollfd ready{watcher.Fd(), POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(left));
    }
}

// ---- The pure mapping from a link's name to its notice.

struct NameRow {
    // An expected nullopt means that the name belongs to neither a port nor a volume.
    std::string name;
    std::string link;
    int event;
    std::optional<DeviceNotice> expected;
};

// Builds an expected port notice: the name is carried over and the mask stays 0.
DeviceNotice Port(int event, const std::string& name) {
    return DeviceNotice{event, kDeviceTypePort, name, 0};
}

// Builds an expected volume notice: the letter is in the mask alone, as in 1u << 4 for E, and the
// port name stays empty.
DeviceNotice Volume(int event, std::uint32_t mask) {
    return DeviceNotice{event, kDeviceTypeVolume, "", mask};
}

class NoticeForLinkTest : public testing::TestWithParam<NameRow> {};

TEST_P(NoticeForLinkTest, MapsTheName) {
    const NameRow& row = GetParam();
    std::optional<DeviceNotice> notice = NoticeForLink(row.link, row.event);
    // An ASSERT, so that the fields below are reached only when both sides hold a notice or
    // neither does.
    ASSERT_EQ(notice.has_value(), row.expected.has_value());
    if (notice) {
        EXPECT_EQ(notice->event, row.expected->event);
        EXPECT_EQ(notice->deviceType, row.expected->deviceType);
        EXPECT_EQ(notice->portName, row.expected->portName);
        EXPECT_EQ(notice->unitMask, row.expected->unitMask);
    }
}

// The rows lie close to the borders of what counts. "@" and "[" are the ASCII neighbours of "A"
// and "Z", so an off-by-one in the letter range shows. COM1 and COM256 are ports, COM0 and COM05
// are not. Lower case is not folded here: "e:" is no volume. The event given is expected back
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, NoticeForLinkTest,
    testing::Values(NameRow{"Com7Arrival", "COM7", kDeviceArrival, Port(kDeviceArrival, "COM7")},
                    NameRow{"Com12Removal", "COM12", kDeviceRemoveComplete,
                            Port(kDeviceRemoveComplete, "COM12")},
                    NameRow{"Com1", "COM1", kDeviceArrival, Port(kDeviceArrival, "COM1")},
                    NameRow{"Com256", "COM256", kDeviceArrival, Port(kDeviceArrival, "COM256")},
                    NameRow{"VolumeA", "A:", kDeviceArrival, Volume(kDeviceArrival, 1u)},
                    NameRow{"VolumeE", "E:", kDeviceArrival, Volume(kDeviceArrival, 1u << 4)},
                    NameRow{"VolumeZRemoval", "Z:", kDeviceRemoveComplete,
                            Volume(kDeviceRemoveComplete, 1u << 25)},
                    NameRow{"Modem", "modem", kDeviceArrival, std::nullopt},
                    NameRow{"ComAlone", "COM", kDeviceArrival, std::nullopt},
                    NameRow{"Com0", "COM0", kDeviceArrival, std::nullopt},
                    NameRow{"LeadingZero", "COM05", kDeviceArrival, std::nullopt},
                    NameRow{"ComLetter", "COMx", kDeviceArrival, std::nullopt},
                    NameRow{"TrailingJunk", "COM5a", kDeviceArrival, std::nullopt},
                    NameRow{"LeadingJunk", "xCOM5", kDeviceArrival, std::nullopt},
                    NameRow{"LowerCaseCom", "com5", kDeviceArrival, std::nullopt},
                    NameRow{"SignedNumber", "COM+5", kDeviceArrival, std::nullopt},
                    NameRow{"TooLongNumber", "COM99999999999", kDeviceArrival, std::nullopt},
                    NameRow{"LowerCaseVolume", "e:", kDeviceArrival, std::nullopt},
                    NameRow{"LetterWithoutColon", "E", kDeviceArrival, std::nullopt},
                    NameRow{"TwoLetters", "EF:", kDeviceArrival, std::nullopt},
                    NameRow{"VolumeWithTail", "E:x", kDeviceArrival, std::nullopt},
                    NameRow{"CharacterAfterZ", "[:", kDeviceArrival, std::nullopt},
                    NameRow{"CharacterBeforeA", "@:", kDeviceArrival, std::nullopt},
                    NameRow{"UdevTempName", ".#COM5a1b2", kDeviceArrival, std::nullopt},
                    NameRow{"Empty", "", kDeviceArrival, std::nullopt}),
    RowName<NameRow>);

// A fresh temporary root per test; the watched folder is <root>/dev unless a test says so.
class DeviceWatchTest : public testing::Test {
protected:
    // The folder is not created here; several tests start the watcher while it is still missing.
    std::string Dir() const { return m_root.PathOf("dev"); }
    std::string Path(const std::string& name) const { return Dir() + "/" + name; }

    // The target does not matter to these tests, since what is reported depends on the link's
    // name.
    void Link(const std::string& path) const {
        ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0) << path << ": " << std::strerror(errno);
    }
    void Unlink(const std::string& path) const {
        ASSERT_EQ(::unlink(path.c_str()), 0) << path << ": " << std::strerror(errno);
    }
    // Both paths lie under the same temporary root, so a rename between folders is a single move
    // and not a copy.
    void Rename(const std::string& from, const std::string& to) const {
        ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0)
            << from << " -> " << to << ": " << std::strerror(errno);
    }

    harness::TempDir m_root;
};

// ---- Link changes in a folder that exists when the watch starts.

TEST_F(DeviceWatchTest, ArrivalsAndRemovalsComeInOrder) {
    fs::create_directory(Dir());
    DeviceWatcher watcher(Dir());
    ASSERT_TRUE(watcher.Start());
    // The links are gone again before the first read, so the notices must come from the recorded
    // changes: looking at the folder afterwards would find nothing.
    Link(Path("COM7"));
    Link(Path("E:"));
    Unlink(Path("COM7"));
    Unlink(Path("E:"));
    EXPECT_EQ(Collect(watcher, 4), (std::vector<std::string>{"+COM7", "+E:", "-COM7", "-E:"}));
}

TEST_F(DeviceWatchTest, LinksPresentAtStartAreNoNotices) {
    fs::create_directory(Dir());
    Link(Path("COM3"));
    Link(Path("E:"));
    Link(Path("modem"));
    // The folder is given with a trailing slash here, which must not disturb the watch.
    DeviceWatcher watcher(Dir() + "/");
    ASSERT_TRUE(watcher.Start());
    EXPECT_TRUE(watcher.ReadNotices().empty());
    // The closing change. Had COM3 or E: been reported late, it would stand before this one in the
    // list.
    Link(Path("COM99"));
    EXPECT_EQ(Collect(watcher, 1), (std::vector<std::string>{"+COM99"}));
}

TEST_F(DeviceWatchTest, RenamesIntoAndOutOfTheFolder) {
    fs::create_directory(Dir());
    DeviceWatcher watcher(Dir());
    ASSERT_TRUE(watcher.Start());
    // udev's way: a temporary link renamed into place, also onto a link that is already there.
    Link(Path(".tmp-COM4"));
    // Creating the temporary name gives no notice, but its rename to COM4 is an arrival. The
    // second rename replaces the existing link and is reported as another arrival, without a
    // removal in between.
    Rename(Path(".tmp-COM4"), Path("COM4"));
    Link(Path(".tmp-COM4"));
    Rename(Path(".tmp-COM4"), Path("COM4"));
    // The new name is no port, so just the removal of the old one is reported.
    Rename(Path("COM4"), Path("old-COM4"));
    // Made outside the watched folder and so not reported; the moves in and out that follow count
    // as arrival and removal.
    Link(m_root.PathOf("F-outside"));
    Rename(m_root.PathOf("F-outside"), Path("F:"));
    Rename(Path("F:"), m_root.PathOf("F-outside"));
    EXPECT_EQ(Collect(watcher, 5),
              (std::vector<std::string>{"+COM4", "+COM4", "-COM4", "+F:", "-F:"}));
}

TEST_F(DeviceWatchTest, OtherNamesAreIgnored) {
    fs::create_directory(Dir());
    DeviceWatcher watcher(Dir());
    ASSERT_TRUE(watcher.Start());
    // Each name is both created and removed, so neither kind of event may let it through.
    for (const char* name : {"modem", "COM", "COM0", "COM05", "COMx", "e:", "EF:"}) {
        Link(Path(name));
        Unlink(Path(name));
    }
    // A regular file and a folder with unrelated names must be passed over just like the links.
    std::ofstream(Path("README")) << "text";
    fs::create_directory(Path("by-id"));
    fs::remove(Path("by-id"));
    Link(Path("COM99"));
    EXPECT_EQ(Collect(watcher, 1), (std::vector<std::string>{"+COM99"}));
}

// ---- A folder that is missing at the start, or removed and made again.

TEST_F(DeviceWatchTest, FolderMadeStepByStepAfterStart) {
    // Two levels are missing, so the watcher has to start successfully with neither the folder nor
    // its parent there, and then follow the path as it is made.
    std::string folder = m_root.PathOf("run/dev");
    DeviceWatcher watcher(folder);
    ASSERT_TRUE(watcher.Start());
    fs::create_directory(m_root.PathOf("run"));
    // A part of the path appearing is progress for the watcher but no notice for the caller.
    EXPECT_TRUE(watcher.ReadNotices().empty());
    fs::create_directory(folder);
    EXPECT_TRUE(watcher.ReadNotices().empty());
    Link(folder + "/COM5");
    EXPECT_EQ(Collect(watcher, 1), (std::vector<std::string>{"+COM5"}));
}

TEST_F(DeviceWatchTest, LinksOfAFolderThatAppearsAreArrivals) {
    DeviceWatcher watcher(Dir());
    ASSERT_TRUE(watcher.Start());
    std::string staging = m_root.PathOf("staging");
    fs::create_directory(staging);
    Link(staging + "/COM5");
    Link(staging + "/E:");
    Link(staging + "/modem");
    // The folder arrives already filled, so no link is created in it while it is watched. The
    // links can only be found by listing the folder once it appears.
    Rename(staging, Dir());
    std::vector<std::string> seen = Collect(watcher, 2);
    // The order in which a directory lists its entries is not defined, so the notices are sorted
    // before the comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"+COM5", "+E:"}));
}

TEST_F(DeviceWatchTest, FolderRemovedAndMadeAgainIsWatchedAgain) {
    fs::create_directory(Dir());
    DeviceWatcher watcher(Dir());
    ASSERT_TRUE(watcher.Start());
    Link(Path("COM6"));
    Unlink(Path("COM6"));
    // This removes only an empty directory, so the link has to be gone first.
    fs::remove(Dir());
    EXPECT_EQ(Collect(watcher, 2), (std::vector<std::string>{"+COM6", "-COM6"}));
    // A different directory under the old path, so a watch tied to the removed one would see
    // nothing. The link follows without a read in between: it must be reported once, whether or
    // not the watcher has seen the new folder by then.
    fs::create_directory(Dir());
    Link(Path("COM6"));
    EXPECT_EQ(Collect(watcher, 1), (std::vector<std::string>{"+COM6"}));
}

// ---- The descriptor for an event loop.

TEST_F(DeviceWatchTest, FdBecomesReadableOnAChange) {
    fs::create_directory(Dir());
    DeviceWatcher watcher(Dir());
    // Before Start there is no descriptor, and -1 says so; an event loop can add the watcher only
    // after starting it.
    EXPECT_EQ(watcher.Fd(), -1);
    ASSERT_TRUE(watcher.Start());
    ASSERT_GE(watcher.Fd(), 0);

    pollfd ready{watcher.Fd(), POLLIN, 0};
    // A timeout of 0 makes poll answer at once, so this looks at the present state without
    // waiting.
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "readable before any change";
    // Reading with nothing pending must return an empty list and not block, or an event loop would
    // hang on it.
    EXPECT_TRUE(watcher.ReadNotices().empty());

    Link(Path("COM7"));
    ready.revents = 0;
    // Dividing the deadline by one millisecond gives the plain number that poll expects.
    ASSERT_EQ(::poll(&ready, 1, static_cast<int>(kDeadline / std::chrono::milliseconds(1))), 1)
        << "not readable after a link appeared";
    EXPECT_TRUE(ready.revents & POLLIN);
    EXPECT_EQ(Collect(watcher, 1), (std::vector<std::string>{"+COM7"}));

    ready.revents = 0;
    // Reading has to drain the descriptor completely, or an event loop would wake again and again
    // with nothing to fetch.
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "still readable after the notices were read";
}

}  // namespace
}  // namespace platform
