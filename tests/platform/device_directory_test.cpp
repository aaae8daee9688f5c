/*
 * Checks how COM ports and drive letters are found through symbolic links in a device folder, and
 * how a drive is opened, classified and ejected through them. The fixture gives each test a
 * temporary root and points BRENKOR_DEVICE_DIR at a "dev" folder in it, which a test creates
 * itself before adding links. Pseudo-terminals play the modem, while plain files, directories and
 * a loop device play the drives. The environment variable and the chosen socket are state of the
 * whole process, so a test that selects a socket must put it back to 0.
 */
#include "platform/device_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/drive_control.h"
#include "tests/common/pseudo_terminal.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"

namespace platform {

// GoogleTest finds this by argument-dependent lookup, which does not search an unnamed namespace,
// so it stands outside the one below. The names are indexed by the enumerator's value: a new or
// moved enumerator needs the same change in the array.
static void PrintTo(DriveType type, std::ostream* out) {
    static const char* const kNames[] = {"kNone", "kUnknown", "kFixed", "kRemovable", "kCdRom"};
    *out << kNames[static_cast<int>(type)];
}

namespace {

using harness::PrintTo;

namespace fs = std::filesystem;

constexpr char kDirectoryVariable[] = "BRENKOR_DEVICE_DIR";

using harness::PseudoTerminal;
using harness::RowName;
using harness::ScopedEnv;

// A fresh device directory per test, named by BRENKOR_DEVICE_DIR.
class DeviceDirectoryTest : public testing::Test {
protected:
    // Only a path: the folder does not exist until MakeDir runs, which lets a test examine the
    // missing folder too.
    std::string Dir() const { return m_root.PathOf("dev"); }
    // Lies beside the device folder, not in it, so link targets made here never appear among the
    // device names.
    std::string Scratch(const std::string& name) const { return m_root.PathOf(name); }

    // A failed ASSERT leaves just this helper, not the calling test, which then goes on and fails
    // at its own checks.
    void MakeDir() const { ASSERT_TRUE(fs::create_directory(Dir())); }

    // The target is stored as written and need not exist. A bare name such as "COM7" is resolved
    // from the link's own folder, which is how a table row makes a link to a link.
    void Link(const std::string& name, const std::string& target) const {
        ASSERT_EQ(::symlink(target.c_str(), (Dir() + "/" + name).c_str()), 0)
            << name << " -> " << target << ": " << std::strerror(errno);
    }

    // Must be declared before the environment member, whose initialiser calls Dir() and so needs
    // this directory to be constructed.
    harness::TempDir m_root;
    ScopedEnv m_env{kDirectoryVariable, Dir().c_str()};
};

// ---- DeviceDirectory and the link paths follow the environment variable on every call.

struct DirectoryRow {
    std::string name;
    const char* value;  // null: variable unset
    std::string expected;
};

class DeviceDirectoryEnvTest : public testing::TestWithParam<DirectoryRow> {};

TEST_P(DeviceDirectoryEnvTest, NamesTheFolder) {
    // The value is passed on even when null, which stands for an unset variable; an empty value
    // has to give the same default folder.
    ScopedEnv env(kDirectoryVariable, GetParam().value);
    EXPECT_EQ(DeviceDirectory(), GetParam().expected);
}

// Trailing slashes are dropped, so "/tmp/devs//" becomes "/tmp/devs", but the root "/" must
// survive as it is. A relative folder stays relative.
INSTANTIATE_TEST_SUITE_P(
    Values, DeviceDirectoryEnvTest,
    testing::Values(DirectoryRow{"Unset", nullptr, "/dev/brenkor_test"},
                    DirectoryRow{"Empty", "", "/dev/brenkor_test"},
                    DirectoryRow{"Absolute", "/tmp/devs", "/tmp/devs"},
                    DirectoryRow{"TrailingSlashes", "/tmp/devs//", "/tmp/devs"},
                    DirectoryRow{"Relative", "devs", "devs"}, DirectoryRow{"Root", "/", "/"}),
    RowName<DirectoryRow>);

// The variable changes halfway through with no other call in between, so a folder remembered from
// the first call would fail the second half. The lower-case letter gives the same "E:" name as the
// upper-case one.
TEST(DevicePathTest, LinkPathsFollowTheVariableOnEveryCall) {
    ScopedEnv env(kDirectoryVariable, "/tmp/first/");
    EXPECT_EQ(ComPortPath(12), "/tmp/first/COM12");
    EXPECT_EQ(VolumePath('E'), "/tmp/first/E:");
    env.Set("/tmp/second");
    EXPECT_EQ(ComPortPath(1), "/tmp/second/COM1");
    EXPECT_EQ(VolumePath('e'), "/tmp/second/E:");
}

// The station of a socket looks only in its own folder: a modem in the root or in another
// socket's folder is not its card.
TEST_F(DeviceDirectoryTest, SocketLooksOnlyInItsOwnFolder) {
    PseudoTerminal root;
    PseudoTerminal two;
    PseudoTerminal three;
    MakeDir();
    // The root folder holds a complete match of its own, so a socket that fell back to it would
    // report port 5 instead of its own port or 0.
    Link("COM5", root.SlavePath());
    Link("modem", root.SlavePath());
    // Pointers, because an initializer list copies its elements and the terminals must be used in
    // place.
    for (auto [number, pty] : {std::pair{2, &two}, std::pair{3, &three}}) {
        const std::string folder = Dir() + "/socket" + std::to_string(number);
        ASSERT_TRUE(fs::create_directory(folder));
        const std::string port = number == 2 ? "COM7" : "COM9";
        ASSERT_EQ(::symlink(pty->SlavePath().c_str(), (folder + "/" + port).c_str()), 0);
        ASSERT_EQ(::symlink(pty->SlavePath().c_str(), (folder + "/modem").c_str()), 0);
    }
    struct Case {
        int socket;
        std::string directory;
        int active;
    };
    // Socket 0 means the root folder itself. Socket 4 has no folder on disk: its paths are still
    // formed, but the active port is 0.
    for (const Case& c : {Case{0, Dir(), 5}, Case{2, Dir() + "/socket2", 7},
                          Case{3, Dir() + "/socket3", 9}, Case{4, Dir() + "/socket4", 0}}) {
        // The value ends in a slash, and the expected paths show that joining "socket2" to it must
        // not give a double slash.
        ScopedEnv root(kDirectoryVariable, (Dir() + "/").c_str());
        // The choice holds for the process until the next call. From here on the test uses EXPECT,
        // which does not return on failure, so the reset at the end is reached.
        UseSocket(c.socket);
        EXPECT_EQ(SocketNumber(), c.socket);
        EXPECT_EQ(DeviceDirectory(), c.directory) << "socket " << c.socket;
        EXPECT_EQ(ComPortPath(1), c.directory + "/COM1") << "socket " << c.socket;
        EXPECT_EQ(VolumePath('e'), c.directory + "/E:") << "socket " << c.socket;
        EXPECT_EQ(ActiveComPort(), c.active) << "socket " << c.socket;
    }
    // With the root as the folder the slash cannot be stripped and added again blindly: the result
    // is "/socket1", not "//socket1".
    ScopedEnv atRoot(kDirectoryVariable, "/");
    UseSocket(1);
    EXPECT_EQ(DeviceDirectory(), "/socket1");
    // Back to the root folder, or later tests in this process would look in a socket's folder.
    UseSocket(0);
}

// ---- ActiveComPort against links to real pseudo-terminals.

constexpr int kPtys = 3;
// Targets in the table: "pty0".."pty2", "file" for a regular file, "missing" for a dangling
// link, or a name in the folder (a link to a link).
struct LinkSpec {
    std::string name;
    std::string target;
};

// An expected value of 0 means that no port belongs to the modem.
struct ActivePortRow {
    std::string name;
    std::vector<LinkSpec> links;
    int expected;
};

class ActiveComPortTest : public DeviceDirectoryTest,
                          public testing::WithParamInterface<ActivePortRow> {
protected:
    // Turns a table word into a link target: "pty1" becomes the path of the second terminal,
    // "file" and "missing" become scratch paths, and anything else is kept as a name inside the
    // device folder. Nothing creates the "missing" path, which is what makes such a link dangle.
    std::string Resolve(const std::string& target) const {
        for (int i = 0; i < kPtys; ++i) {
            if (target == "pty" + std::to_string(i)) {
                return m_ptys[i].SlavePath();
            }
        }
        return target == "missing" || target == "file" ? Scratch(target) : target;
    }

    PseudoTerminal m_ptys[kPtys];
};

TEST_P(ActiveComPortTest, FindsThePortOfTheModem) {
    // Without terminals the rows would fail with misleading port numbers, so this stops the test
    // first with the cause.
    for (const PseudoTerminal& pty : m_ptys) {
        ASSERT_FALSE(pty.SlavePath().empty()) << "no pseudo-terminal: " << std::strerror(errno);
    }
    MakeDir();
    // The temporary stream is destroyed at the end of the statement, so the text is written and
    // the file closed before a link uses it.
    std::ofstream(Scratch("file")) << "not a tty";
    for (const LinkSpec& link : GetParam().links) {
        Link(link.name, Resolve(link.target));
    }
    EXPECT_EQ(ActiveComPort(), GetParam().expected);
}

// These links, the modem's included, lead to the same terminal, so a name wrongly taken for a port
// would match at once. "COM05" fails for its leading zero, "com5" for its case, and the last
// number is too large for a 32-bit int.
const std::vector<LinkSpec> kJunkNames = {
    {"COM", "pty0"},   {"COMx", "pty0"},  {"COM5a", "pty0"},          {"xCOM5", "pty0"},
    {"COM0", "pty0"},  {"com5", "pty0"},  {"COM05", "pty0"},          {" COM5", "pty0"},
    {"COM-5", "pty0"}, {"COM+5", "pty0"}, {"COM99999999999", "pty0"}, {"modem", "pty0"},
};

// Takes the list by value, so the shared junk list stays unchanged for the row that uses it alone.
std::vector<LinkSpec> With(std::vector<LinkSpec> links, const LinkSpec& extra) {
    links.push_back(extra);
    return links;
}

// A port matches when its link leads to the same thing as the modem link. If COM9 and COM3 both
// do, the lower number 3 is expected, whatever order the links were made in. Two dangling links
// are no match, even with the same target. The target need not be a terminal: the regular file in
// the last row still gives port 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActiveComPortTest,
    testing::Values(
        ActivePortRow{"NoModem", {{"COM5", "pty0"}}, 0},
        ActivePortRow{"ModemMatchesCom5", {{"COM5", "pty0"}, {"modem", "pty0"}}, 5},
        ActivePortRow{"ModemMatchesCom12AmongSeveral",
                      {{"COM1", "pty1"}, {"COM5", "pty2"}, {"COM12", "pty0"}, {"modem", "pty0"}},
                      12},
        ActivePortRow{"DanglingModem", {{"COM5", "pty0"}, {"modem", "missing"}}, 0},
        ActivePortRow{"DanglingModemAndCom", {{"COM5", "missing"}, {"modem", "missing"}}, 0},
        ActivePortRow{
            "DanglingComBeside", {{"COM3", "missing"}, {"COM5", "pty0"}, {"modem", "pty0"}}, 5},
        ActivePortRow{
            "ModemOnTtyWithoutCom", {{"COM5", "pty1"}, {"COM6", "pty2"}, {"modem", "pty0"}}, 0},
        ActivePortRow{"ModemLinksToComLink", {{"COM7", "pty0"}, {"modem", "COM7"}}, 7},
        ActivePortRow{"JunkNamesOnly", kJunkNames, 0},
        ActivePortRow{"JunkNamesBesideCom8", With(kJunkNames, {"COM8", "pty0"}), 8},
        ActivePortRow{"TwoComsOnModemLowestWins",
                      {{"COM9", "pty0"}, {"COM3", "pty0"}, {"COM4", "pty1"}, {"modem", "pty0"}},
                      3},
        ActivePortRow{"ModemOnRegularFileNamedByCom", {{"COM2", "file"}, {"modem", "file"}}, 2}),
    RowName<ActivePortRow>);

// One tty may have several device nodes; the links still name the same port.
TEST_F(DeviceDirectoryTest, ModemOnAnotherNodeOfTheSameTty) {
    PseudoTerminal pty;
    PseudoTerminal other;
    ASSERT_FALSE(pty.SlavePath().empty()) << "no pseudo-terminal: " << std::strerror(errno);
    struct stat slave;
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &slave), 0) << std::strerror(errno);
    // The copy has the terminal's device number but its own path and inode, so only a comparison
    // of device numbers can find the match. Making a device node needs a privilege that ordinary
    // users lack, hence the skip.
    if (::mknod(Scratch("tty-copy").c_str(), S_IFCHR | 0600, slave.st_rdev) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    MakeDir();
    // A lower port number on another terminal: taking any terminal for a match would give 2
    // instead of 4.
    Link("COM2", other.SlavePath());
    Link("COM4", pty.SlavePath());
    Link("modem", Scratch("tty-copy"));
    EXPECT_EQ(ActiveComPort(), 4);
}

// MakeDir is left out here, so the folder named by the variable does not exist; that counts as no
// port.
TEST_F(DeviceDirectoryTest, ActiveComPortWithoutFolderIsZero) {
    EXPECT_EQ(ActiveComPort(), 0);
}

// ---- DriveTypeOf for links to things that are no drive, and to a real loop device.

struct DriveRow {
    // The link's name and the letter asked for are separate fields, so a row can ask for a drive
    // other than the one linked.
    std::string name;
    std::string link;    // empty: no link
    std::string target;  // "file", "directory", "missing" or a path
    char letter;
    DriveType expected;
};

class DriveTypeTest : public DeviceDirectoryTest, public testing::WithParamInterface<DriveRow> {};

TEST_P(DriveTypeTest, ClassifiesTheTarget) {
    const DriveRow& row = GetParam();
    MakeDir();
    std::ofstream(Scratch("file")) << "not a disk";
    fs::create_directory(Scratch("directory"));
    if (!row.link.empty()) {
        // The three scratch words stand for paths under the temporary root; any other target, such
        // as /dev/null, is linked as it stands.
        bool scratch = row.target == "file" || row.target == "directory" || row.target == "missing";
        Link(row.link, scratch ? Scratch(row.target) : row.target);
    }
    EXPECT_EQ(DriveTypeOf(row.letter), row.expected);
}

// kNone means there is no link for the letter, or that the character is no letter at all, even if
// a link such as "1:" exists. kUnknown means that the link exists but leads to no recognisable
// drive, a dangling link included. Asking for 'e' finds the link "E:".
INSTANTIATE_TEST_SUITE_P(
    Rows, DriveTypeTest,
    testing::Values(DriveRow{"NoLink", "", "", 'E', DriveType::kNone},
                    DriveRow{"OtherLetterOnly", "F:", "file", 'E', DriveType::kNone},
                    DriveRow{"RegularFile", "E:", "file", 'E', DriveType::kUnknown},
                    DriveRow{"Directory", "E:", "directory", 'E', DriveType::kUnknown},
                    DriveRow{"CharDevice", "E:", "/dev/null", 'E', DriveType::kUnknown},
                    DriveRow{"Dangling", "E:", "missing", 'E', DriveType::kUnknown},
                    DriveRow{"LowerCaseLetter", "E:", "file", 'e', DriveType::kUnknown},
                    DriveRow{"NotALetter", "1:", "file", '1', DriveType::kNone},
                    DriveRow{"Colon", "::", "file", ':', DriveType::kNone}),
    RowName<DriveRow>);

// The first /dev/loopN that is a whole disk with sysfs removable 0.
std::optional<std::string> FixedLoopDevice() {
    for (int i = 0; i < 64; ++i) {
        std::string path = "/dev/loop" + std::to_string(i);
        struct stat info;
        // The order matters: the mode is filled in only when stat succeeded.
        if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
            continue;
        }
        // The kernel lists block devices here by number, so /dev/loop0, with major 7 and minor 0,
        // is found under "7:0".
        std::string sysfs = "/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
                            std::to_string(minor(info.st_rdev));
        std::ifstream removable(sysfs + "/removable");
        int value = -1;
        // The value counts only if it was really read, so an absent attribute is not mistaken for
        // 0. The "partition" entry exists for partitions alone and rules them out.
        if (removable >> value && value == 0 && !fs::exists(sysfs + "/partition")) {
            return path;
        }
    }
    return std::nullopt;
}

TEST_F(DeviceDirectoryTest, LoopDeviceIsFixed) {
    std::optional<std::string> loop = FixedLoopDevice();
    // Containers and small systems often have no loop devices, so their absence skips the test
    // instead of failing it.
    if (!loop) {
        GTEST_SKIP() << "no /dev/loopN block device with sysfs removable 0";
    }
    MakeDir();
    Link("G:", *loop);
    EXPECT_EQ(DriveTypeOf('G'), DriveType::kFixed) << *loop;
}

// ---- SystemDriveControl without hardware: opening links and refusing what is no drive.

TEST_F(DeviceDirectoryTest, OpenFollowsTheLinkWithTheAskedAccess) {
    MakeDir();
    std::ofstream(Scratch("file")) << "disk";
    Link("E:", Scratch("file"));
    DriveControl& drives = SystemDriveControl();

    int reader = drives.Open('E', false);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    char bytes[8] = {};
    // Four bytes were written to the file, and the zeroed buffer of eight leaves a terminator
    // after them for the string comparison.
    EXPECT_EQ(::read(reader, bytes, sizeof bytes), 4);
    EXPECT_STREQ(bytes, "disk");
    EXPECT_LT(::write(reader, "x", 1), 0) << "opened for reading only";
    // Close-on-exec keeps the descriptor from leaking into programs that this process starts.
    EXPECT_TRUE(::fcntl(reader, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(drives.Close(reader));

    int writer = drives.Open('E', true);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    EXPECT_EQ(::write(writer, "D", 1), 1);
    EXPECT_TRUE(drives.Close(writer));
    // Nothing may open a descriptor between the two closes: the number could be handed out again,
    // and the second close would then succeed on it.
    EXPECT_FALSE(drives.Close(writer)) << "closed twice";

    // There is no link for F, so opening fails with -1 rather than creating anything.
    EXPECT_EQ(drives.Open('F', false), -1);
}

TEST_F(DeviceDirectoryTest, EjectFailsWhereThereIsNoDrive) {
    MakeDir();
    std::ofstream(Scratch("file")) << "disk";
    Link("E:", Scratch("file"));
    DriveControl& drives = SystemDriveControl();
    EXPECT_EQ(drives.TypeOf('E'), DriveType::kUnknown);
    int handle = drives.Open('E', true);
    ASSERT_GE(handle, 0) << std::strerror(errno);
    // The handle is valid but belongs to a regular file, so an eject has to fail whichever type
    // the caller claims, even one that does not fit what TypeOf reported.
    for (DriveType type : {DriveType::kNone, DriveType::kUnknown, DriveType::kFixed,
                           DriveType::kCdRom, DriveType::kRemovable}) {
        SCOPED_TRACE(testing::PrintToString(type));
        EXPECT_FALSE(drives.Eject(handle, type));
    }
    // A failed eject leaves the handle open, and closing it remains the caller's task.
    EXPECT_TRUE(drives.Close(handle));
}

// ---- Ejecting a real drive; opt in with BRENKOR_TEST_EJECT_DRIVE=<letter>.

TEST(DriveEjectHardwareTest, EjectsTheNamedDrive) {
    const char* letter = std::getenv("BRENKOR_TEST_EJECT_DRIVE");
    // A variable that is set but empty counts as not set.
    if (letter == nullptr || letter[0] == '\0') {
        GTEST_SKIP() << "set BRENKOR_TEST_EJECT_DRIVE to the letter of a removable disk or "
                        "CD-ROM with a medium (and BRENKOR_DEVICE_DIR to its folder) to run";
    }
    DriveControl& drives = SystemDriveControl();
    // This test has no fixture, so the folder comes from the caller's own environment and not from
    // a temporary one.
    DriveType type = drives.TypeOf(letter[0]);
    // Stops before the drive is opened if the letter names a fixed disk or nothing usable.
    ASSERT_TRUE(type == DriveType::kCdRom || type == DriveType::kRemovable)
        << "drive " << letter[0] << " is " << testing::PrintToString(type);
    // A removable disk is opened for writing, a CD-ROM for reading only.
    int handle = drives.Open(letter[0], type == DriveType::kRemovable);
    ASSERT_GE(handle, 0) << std::strerror(errno);
    EXPECT_TRUE(drives.Eject(handle, type));
    EXPECT_TRUE(drives.Close(handle));
}

}  // namespace
}  // namespace platform
