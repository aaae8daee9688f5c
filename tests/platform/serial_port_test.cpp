/*
 * Opens a serial port on the slave side of a pseudo-terminal and checks the effect on the terminal
 * itself, not just the port's return values. A common fixture gives each terminal test its own
 * terminal and a port that starts closed; the tests open the port on the slave path before they
 * change settings and read them back. Exclusivity is tried from the same process and from a forked
 * child without root rights. A separate fixture offers paths that are no terminal, where a refused
 * open must leave nothing locked.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/common/pseudo_terminal.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using harness::PrintTo;
using harness::PseudoTerminal;
using harness::RowName;

class SerialPortTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests use the slave path
    // without checking the terminal again.
    void SetUp() override { ASSERT_TRUE(m_pty.Ready()) << "no pseudo-terminal available"; }

    // Declared before the port because members are destroyed in reverse order: the port closes
    // while its terminal still exists.
    PseudoTerminal m_pty;
    platform::SerialPort m_port;
};

// --- opening and closing drive the line: held while open, hung up after Close ---

TEST_F(SerialPortTest, HoldsTheTtyFromOpenUntilClose) {
    ASSERT_TRUE(m_port.Open(m_pty.SlavePath()));
    EXPECT_TRUE(m_port.IsOpen());
    EXPECT_TRUE(m_pty.SlaveHeld());

    EXPECT_TRUE(m_port.Close());
    EXPECT_FALSE(m_port.IsOpen());
    EXPECT_FALSE(m_pty.SlaveHeld());
    EXPECT_TRUE(m_port.Close()) << "closing a closed port is no error";
}

TEST_F(SerialPortTest, DestructionReleasesTheTty) {
    {
        // No Close call in this scope, so only the destructor can release the terminal.
        platform::SerialPort port;
        ASSERT_TRUE(port.Open(m_pty.SlavePath()));
        EXPECT_TRUE(m_pty.SlaveHeld());
    }
    EXPECT_FALSE(m_pty.SlaveHeld());
}

TEST_F(SerialPortTest, ClosedPortRefusesEverySetting) {
    EXPECT_FALSE(m_port.SetTimeouts({}));
    EXPECT_FALSE(m_port.SetLineSettings({}));
    EXPECT_FALSE(m_port.SetQueueSizes(1000, 1000));
    m_port.PurgeOutput();
    m_port.PurgeInput();
    EXPECT_FALSE(m_port.IsOpen());

    ASSERT_TRUE(m_port.Open(m_pty.SlavePath()));
    // The same sizes were refused above, so that refusal came from the closed state and not from
    // the values.
    EXPECT_TRUE(m_port.SetQueueSizes(1000, 1000));
}

// --- exclusivity within one process (root passes TIOCEXCL, so the lock must hold) ---

TEST_F(SerialPortTest, SecondOpenerFailsUntilTheFirstCloses) {
    ASSERT_TRUE(m_port.Open(m_pty.SlavePath()));
    platform::SerialPort other;
    EXPECT_FALSE(other.Open(m_pty.SlavePath()));
    EXPECT_FALSE(other.IsOpen());
    EXPECT_FALSE(m_port.Open(m_pty.SlavePath())) << "the same port opened twice";
    EXPECT_TRUE(m_port.IsOpen()) << "a refused second open must keep the first";

    ASSERT_TRUE(m_port.Close());
    // This object has already failed to open once; the failure must not stop it from opening
    // later.
    EXPECT_TRUE(other.Open(m_pty.SlavePath()));
}

// --- exclusivity against an unprivileged process, while held and after release ---

constexpr uid_t kNobody = 65534;
// Both codes share the child's exit status with errno values such as EBUSY, so they must differ
// from those and stay below 256, as only eight bits reach the parent.
constexpr int kCannotDropRoot = 200;
constexpr int kPortDisagrees = 201;

// In a child running as nobody: 0 when the slave opens, else the errno of a plain open.
int OpenAsUnprivileged(const std::string& path) {
    pid_t child = ::fork();
    // The child leaves only through _exit, so it neither returns into the test runner nor flushes
    // output buffers copied from the parent.
    if (child == 0) {
        // Root may open a terminal despite TIOCEXCL, so the child gives up root first; a run that
        // is already unprivileged keeps its uid.
        if (::geteuid() == 0 && ::setuid(kNobody) != 0) {
            ::_exit(kCannotDropRoot);
        }
        // A plain open never asks for the lock, so it shows the effect of TIOCEXCL alone.
        // O_NONBLOCK avoids a wait for carrier, and O_NOCTTY keeps the terminal from becoming the
        // controlling one.
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // Saved at once, before later calls can overwrite errno.
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            ::close(fd);
        }
        platform::SerialPort port;
        // Both attempts must agree: EBUSY with a refused port exits with EBUSY, while EBUSY with
        // an opened port exits with 201.
        const bool opened = port.Open(path);
        // Called explicitly because _exit runs no destructors.
        port.Close();
        ::_exit(opened == (error == 0) ? error : kPortDisagrees);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        // Covers a failed fork, a failed wait and a child killed by a signal; no row expects -1,
        // so the test fails.
        return -1;
    }
    return WEXITSTATUS(status);
}

struct UnprivilegedRow {
    const char* name;
    bool holderStillOpen;
    int expected;  // exit status of the child
};

class UnprivilegedOpenerTest : public SerialPortTest,
                               public ::testing::WithParamInterface<UnprivilegedRow> {};

TEST_P(UnprivilegedOpenerTest, SeesTheHoldersExclusivity) {
    const UnprivilegedRow& row = GetParam();
    // Lets any user open the device, so a refusal comes from exclusivity and not from file
    // permissions.
    ASSERT_EQ(::chmod(m_pty.SlavePath().c_str(), 0666), 0) << std::strerror(errno);
    ASSERT_TRUE(m_port.Open(m_pty.SlavePath()));
    // Exclusive mode belongs to the terminal, not to a descriptor, so it could outlast the holder.
    // The HolderClosed row expects 0, which means that closing has lifted it.
    if (!row.holderStillOpen) {
        ASSERT_TRUE(m_port.Close());
    }

    int result = OpenAsUnprivileged(m_pty.SlavePath());
    if (result == kCannotDropRoot) {
        GTEST_SKIP() << "cannot switch to uid " << kNobody;
    }
    ASSERT_NE(result, kPortDisagrees) << "SerialPort and a plain open disagree";
    EXPECT_EQ(result, row.expected) << (result > 0 ? std::strerror(result) : "opened");
}

INSTANTIATE_TEST_SUITE_P(Rows, UnprivilegedOpenerTest,
                         ::testing::Values(UnprivilegedRow{"HolderOpen", true, EBUSY},
                                           UnprivilegedRow{"HolderClosed", false, 0}),
                         RowName<UnprivilegedRow>);

// --- paths that are no serial port ---

struct PathRow {
    const char* name;
    const char* path;  // relative to a temporary directory unless absolute
    bool exists;
};

class NotASerialPortTest : public ::testing::TestWithParam<PathRow> {
protected:
    void SetUp() override {
        m_dir.Write("plain.txt", "not a tty\n");
        fs::create_directory(m_dir.Path() / "folder");
    }

    harness::TempDir m_dir;
};

TEST_P(NotASerialPortTest, OpenFailsAndHoldsNothing) {
    const PathRow& row = GetParam();
    // "plain.txt" is placed under the temporary directory, while "/dev/null" is used as it stands.
    const std::string path = row.path[0] == '/' ? row.path : m_dir.PathOf(row.path);
    platform::SerialPort port;
    EXPECT_FALSE(port.Open(path));
    EXPECT_FALSE(port.IsOpen());
    // A missing path has nothing to lock. The others are opened read-only, since a directory
    // cannot be opened for writing.
    if (row.exists) {
        // A descriptor left open by the failed attempt would still hold the lock.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // Locks from separate opens conflict even within one process, and LOCK_NB turns such a
        // conflict into a failure instead of a hang.
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, NotASerialPortTest,
                         ::testing::Values(PathRow{"RegularFile", "plain.txt", true},
                                           PathRow{"DevNull", "/dev/null", true},
                                           PathRow{"Directory", "folder", true},
                                           PathRow{"Missing", "COM1", false}),
                         RowName<PathRow>);

// --- line settings: what the tty keeps, and refusals that leave it untouched ---

struct LineRow {
    const char* name;
    // In the rows' order: rate, data bits, parity (0 none, 1 odd, 2 even, 3 mark), stop bits (0
    // one, 1 one and a half, 2 two), DTR.
    platform::SerialLineSettings settings;
    bool accepted;
    // This and the fields below are read only for accepted rows; refused rows fill them with B0
    // and zeros.
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // PARENB and PARODD as expected
    bool twoStopBits;
};

class LineSettingsTest : public SerialPortTest, public ::testing::WithParamInterface<LineRow> {};

TEST_P(LineSettingsTest, TtyKeepsWhatWasAccepted) {
    const LineRow& row = GetParam();
    ASSERT_TRUE(m_port.Open(m_pty.SlavePath()));
    // Taken after Open, which may itself change the terminal, so the comparison covers
    // SetLineSettings alone.
    const termios before = m_pty.SlaveSettings();

    // On a pseudo-terminal DTR cannot be driven, which is no error.
    ASSERT_EQ(m_port.SetLineSettings(row.settings), row.accepted);
    const termios after = m_pty.SlaveSettings();
    if (!row.accepted) {
        EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        return;
    }
    EXPECT_EQ(::cfgetispeed(&after), row.speed);
    EXPECT_EQ(::cfgetospeed(&after), row.speed);
    EXPECT_EQ(after.c_cflag & CSIZE, row.size);
    EXPECT_EQ(after.c_cflag & (PARENB | PARODD), row.parity);
    EXPECT_EQ((after.c_cflag & CSTOPB) != 0, row.twoStopBits);
    EXPECT_NE(after.c_cflag & HUPCL, 0u) << "closing must drop DTR";
    // CLOCAL ignores the modem status lines and CREAD enables the receiver.
    EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // ICANON would hold input back until a line ends, ECHO would send it back, and ISIG would turn
    // some bytes into signals.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u) << "not raw";
    EXPECT_EQ(after.c_oflag & OPOST, 0u) << "not raw";
}

// tcsetattr reports success when any one of the changes was made, so a setting that was dropped
// shows only in the read-back.
INSTANTIATE_TEST_SUITE_P(
    Rows, LineSettingsTest,
    ::testing::Values(
        LineRow{"Relay2400_8N1_Dtr", {2400, 8, 0, 0, true}, true, B2400, CS8, 0, false},
        LineRow{"Rate9600_8N2_NoDtr", {9600, 8, 0, 2, false}, true, B9600, CS8, 0, true},
        LineRow{"Rate50_8N1", {50, 8, 0, 0, true}, true, B50, CS8, 0, false},
        LineRow{"Rate4000000_8N1", {4000000, 8, 0, 0, true}, true, B4000000, CS8, 0, false},
        // A pseudo-terminal keeps only CS8 without parity: the refusal shows the read-back.
        LineRow{"SevenBitsEvenParityNotKept", {9600, 7, 2, 0, true}, false, B0, 0, 0, false},
        LineRow{"OddParityNotKept", {115200, 8, 1, 0, true}, false, B0, 0, 0, false},
        LineRow{"UnknownRate", {12345, 8, 0, 0, true}, false, B0, 0, 0, false},
        LineRow{"NineDataBits", {2400, 9, 0, 0, true}, false, B0, 0, 0, false},
        LineRow{"MarkParity", {2400, 8, 3, 0, true}, false, B0, 0, 0, false},
        LineRow{"OneAndAHalfStopBits", {2400, 8, 0, 1, true}, false, B0, 0, 0, false}),
    RowName<LineRow>);

// --- time-outs: the VMIN/VTIME they become ---

struct TimeoutRow {
    const char* name;
    platform::SerialTimeouts timeouts;
    // With 1 a read waits for the first byte before the timer runs; with 0 the timer starts with
    // the read.
    int vmin;
    // In tenths of a second, where 0 means no timer.
    int vtime;
};

class TimeoutsTest : public SerialPortTest, public ::testing::WithParamInterface<TimeoutRow> {};

TEST_P(TimeoutsTest, BecomeVminAndVtime) {
    const TimeoutRow& row = GetParam();
    ASSERT_TRUE(m_port.Open(m_pty.SlavePath()));
    ASSERT_TRUE(m_port.SetTimeouts(row.timeouts));
    termios tio = m_pty.SlaveSettings();
    EXPECT_EQ(tio.c_cc[VMIN], row.vmin);
    EXPECT_EQ(tio.c_cc[VTIME], row.vtime);

    // Line settings made afterwards keep them.
    ASSERT_TRUE(m_port.SetLineSettings({2400, 8, 0, 0, true}));
    tio = m_pty.SlaveSettings();
    EXPECT_EQ(tio.c_cc[VMIN], row.vmin);
    EXPECT_EQ(tio.c_cc[VTIME], row.vtime);
}

// An interval of 4000 ms becomes 40 tenths, and 30 ms rounds up to 1 because 0 would switch the
// timer off. A total of 60000 ms would be 600 tenths but stops at 255, the most an eight-bit field
// holds. In Relay the total takes precedence over the 4000 ms interval, and in NoneBlocks the last
// two values leave reads waiting without limit.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimeoutsTest,
    ::testing::Values(TimeoutRow{"Relay", {4000, 10, 100, 1000, 1000}, 0, 1},
                      TimeoutRow{"IntervalOnly", {4000, 0, 0, 0, 0}, 1, 40},
                      TimeoutRow{"ShortIntervalRoundsUp", {30, 0, 0, 0, 0}, 1, 1},
                      TimeoutRow{"MultiplierOnly", {0, 10, 0, 0, 0}, 0, 1},
                      TimeoutRow{"LongTotalIsCapped", {0, 0, 60000, 0, 0}, 0, 255},
                      TimeoutRow{"NoneBlocks", {0, 0, 0, 5000, 5000}, 1, 0}),
    RowName<TimeoutRow>);

}  // namespace
