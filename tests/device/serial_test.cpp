/*
 * Drives CSerial against a pseudo-terminal that is linked as COM1 in a temporary device directory.
 * The fixture sets that directory in the environment before a port is opened, and it records the
 * pauses between attempts instead of sleeping. The tests follow the port through opening, closing,
 * reopening and destruction, then through the ways an open can fail. A tty that refuses its
 * settings needs its own session, so that case runs in a forked child which reports by exit
 * status. Where cardsim is built in, a last test switches the simulated card on and off through
 * COM1.
 */
#include "device/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "tests/common/pseudo_terminal.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_for.h"
#ifdef CARDSIM_BIN
#include "tests/common/cardsim_harness.h"
#endif

namespace {

namespace fs = std::filesystem;

using harness::PrintTo;
using harness::PseudoTerminal;
using harness::RowName;
using harness::WaitFor;

// A child process that is killed and reaped however the test ends.
class ChildProcess {
public:
    // Takes the result of fork as it is: negative after a failure and 0 inside the child.
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    ~ChildProcess() {
        // Only a positive pid names one process. With 0 or -1, kill would signal a whole group or
        // every process it may reach.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would kill and reap the same pid a second time, when it may already belong to another
    // process.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    // The exit status, or nullopt when the child did not exit normally.
    std::optional<int> Wait() {
        int status = 0;
        pid_t reaped = ::waitpid(m_pid, &status, 0);
        // Cleared before the result is looked at, so the destructor does not signal a pid that has
        // been reaped.
        m_pid = -1;
        if (reaped < 0 || !WIFEXITED(status)) {
            return std::nullopt;
        }
        return WEXITSTATUS(status);
    }

private:
    pid_t m_pid;
};

// COM1 lives in a temporary device directory that BRENKOR_DEVICE_DIR names for the test.
class SerialTest : public ::testing::Test {
protected:
    void LinkCom1(const fs::path& target) { fs::create_symlink(target, m_dir.Path() / "COM1"); }

    CSerial::Pause RecordPauses() {
        // The callable holds a pointer to the fixture, so the CSerial that uses it must not
        // outlive the test. A local in the test body meets that.
        return [this](int ms) { m_pauses.push_back(ms); };
    }

    // Declared before the variable below, which is set from its path.
    harness::TempDir m_dir;
    harness::ScopedEnv m_deviceDir{"BRENKOR_DEVICE_DIR", m_dir.Path().c_str()};
    std::vector<int> m_pauses;
};

// Adds a working COM1 to the fixture: the link leads to the slave side, while the test looks at
// the port through m_pty.
class SerialOnPtyTest : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        ASSERT_TRUE(m_pty.Ready()) << "no pseudo-terminal available";
        LinkCom1(m_pty.SlavePath());
    }

    PseudoTerminal m_pty;
};

// --- the relay switches on: COM1 open exclusively, 2400 8N1 with HUPCL ---

TEST_F(SerialOnPtyTest, OpenHoldsCom1Configured) {
    CSerial serial(RecordPauses());
    // The name is empty until the first Open.
    EXPECT_EQ(serial.PortName(), "");
    EXPECT_FALSE(serial.IsOpen());

    ASSERT_EQ(serial.Open(), 1);
    // A pause follows each failed attempt, so an empty list shows that the first one succeeded.
    EXPECT_TRUE(m_pauses.empty());
    EXPECT_TRUE(serial.IsOpen());
    EXPECT_EQ(serial.PortName(), "COM1");
    EXPECT_TRUE(m_pty.SlaveHeld());

    // Read through the pseudo-terminal, so these are the settings in force on the tty and not what
    // CSerial believes it set.
    const termios tio = m_pty.SlaveSettings();
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B2400));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B2400));
    // CSIZE is a mask of several bits, so the field is compared as a whole with CS8.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(tio.c_cflag & HUPCL, 0u) << "closing must drop DTR";
    // With VMIN 0 and VTIME 1, a read returns after at most a tenth of a second, even if no byte
    // has come.
    EXPECT_EQ(tio.c_cc[VMIN], 0) << "the read time-outs were lost";
    EXPECT_EQ(tio.c_cc[VTIME], 1) << "the read time-outs were lost";

    // A second opener in the same process goes through the same link and must be turned away while
    // serial holds the port.
    platform::SerialPort other;
    EXPECT_FALSE(other.Open(m_dir.Path() / "COM1")) << "another program could open COM1";
}

// --- the relay switches off: Close releases COM1 once, and the relay can switch on again ---

TEST_F(SerialOnPtyTest, CloseTwiceClosesOnce) {
    CSerial serial(RecordPauses());
    ASSERT_EQ(serial.Open(), 1);

    serial.Close();
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_FALSE(m_pty.SlaveHeld());

    // Descriptors opened now reuse the freed number; a second close must not touch them.
    std::vector<int> bystanders;
    // A new descriptor takes the lowest free number, so one of these eight gets the number that
    // Close gave up. If CSerial closed its old number again, that descriptor would vanish.
    for (int i = 0; i < 8; ++i) {
        bystanders.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    serial.Close();
    EXPECT_FALSE(serial.IsOpen());
    for (int fd : bystanders) {
        // F_GETFD changes nothing and gives -1 for a number that is not open.
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed";
        ::close(fd);
    }

    ASSERT_EQ(serial.Open(), 1);
    EXPECT_TRUE(m_pty.SlaveHeld());
    EXPECT_TRUE(m_pauses.empty());
}

TEST_F(SerialOnPtyTest, DestructionSwitchesTheRelayOff) {
    {
        // The inner scope ends without a call to Close, so the destructor alone has to release the
        // port.
        CSerial serial(RecordPauses());
        ASSERT_EQ(serial.Open(), 1);
        EXPECT_TRUE(m_pty.SlaveHeld());
    }
    EXPECT_FALSE(m_pty.SlaveHeld());
}

TEST_F(SerialOnPtyTest, OpenWhileOpenFailsButKeepsThePort) {
    CSerial serial(RecordPauses());
    ASSERT_EQ(serial.Open(), 1);

    // The port is already held by this object, so all three attempts fail and each is followed by
    // its pause.
    EXPECT_EQ(serial.Open(), 0);
    EXPECT_EQ(m_pauses, (std::vector<int>{500, 500, 500}));
    EXPECT_TRUE(serial.IsOpen());
    EXPECT_TRUE(m_pty.SlaveHeld());

    // The failed Open must not have replaced the descriptor from the first one, or this Close
    // could not release it.
    serial.Close();
    EXPECT_FALSE(m_pty.SlaveHeld()) << "the port was lost track of and stays open";
}

// --- COM1 that cannot be opened: three attempts, a 500 ms pause after each, result 0 ---

struct RefusedRow {
    // The name becomes part of the test's name. The holder belongs to the test body, so a port
    // opened by prepare stays held while Open is tried.
    const char* name;
    // Makes the link com1; may hold the pseudo-terminal through the port it is given.
    std::function<void(const fs::path& com1, const PseudoTerminal&, platform::SerialPort&)> prepare;
};

class SerialRefusedTest : public SerialTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(SerialRefusedTest, OpenGivesUpAfterThreeAttempts) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ready()) << "no pseudo-terminal available";
    platform::SerialPort holder;
    GetParam().prepare(m_dir.Path() / "COM1", pty, holder);

    CSerial serial(RecordPauses());
    EXPECT_EQ(serial.Open(), 0);
    EXPECT_EQ(m_pauses, (std::vector<int>{500, 500, 500}));
    EXPECT_FALSE(serial.IsOpen());
    // The name is set by the attempt, even though nothing was opened.
    EXPECT_EQ(serial.PortName(), "COM1");

    serial.Close();
    EXPECT_FALSE(serial.IsOpen());
    // The holder is open only in the HeldByAnotherOpener row. There, neither the failed attempts
    // nor the Close above may disturb it.
    if (holder.IsOpen()) {
        EXPECT_TRUE(pty.SlaveHeld()) << "the other opener lost the port";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SerialRefusedTest,
    ::testing::Values(
        RefusedRow{"Missing", [](const fs::path&, const PseudoTerminal&, platform::SerialPort&) {}},
        RefusedRow{"DanglingLink",
                   [](const fs::path& com1, const PseudoTerminal&, platform::SerialPort&) {
                       // The link itself exists, but its target does not.
                       fs::create_symlink(com1.parent_path() / "gone", com1);
                   }},
        RefusedRow{"RegularFile",
                   [](const fs::path& com1, const PseudoTerminal&, platform::SerialPort&) {
                       // The file can be opened like any other, so the refusal has to come from
                       // its not being a terminal. The /dev/null row does the same with a
                       // character device.
                       const fs::path file = com1.parent_path() / "plain.txt";
                       std::ofstream(file) << "not a tty\n";
                       fs::create_symlink(file, com1);
                   }},
        RefusedRow{"DevNull", [](const fs::path& com1, const PseudoTerminal&,
                                 platform::SerialPort&) { fs::create_symlink("/dev/null", com1); }},
        RefusedRow{
            "HeldByAnotherOpener",
            [](const fs::path& com1, const PseudoTerminal& pty, platform::SerialPort& holder) {
                ASSERT_TRUE(holder.Open(pty.SlavePath()));
                fs::create_symlink(pty.SlavePath(), com1);
            }}),
    RowName<RefusedRow>);

// --- COM1 opens but refuses the settings: closed again at once, result 0 ---

// Failures reported by the child, one exit status each.
enum RefusingTtyStatus {
    kRefusedAsExpected = 0,
    // The values count on from 10, so kOpenSucceeded is 11 and kStillExclusive is 15.
    kNoRefusingTty = 10,  // the tty could not be made to refuse settings
    kOpenSucceeded,
    kOpenRetried,
    kPortStillOpen,
    kLockStillHeld,
    kStillExclusive,
};

// The child's controlling tty, seen from a background process group that is orphaned: there
// every termios change fails with EIO, while opening the tty still works.
int RunOnRefusingTty(const std::string& slave) {
    int tty = -1;
    // A pipe that keeps the grandchild alive: its read ends when the last write end is closed.
    int gate[2];
    // The steps depend on each other: only a session leader without a controlling terminal can
    // take one, so setsid comes before TIOCSCTTY.
    if (::setsid() < 0 || (tty = ::open(slave.c_str(), O_RDWR | O_CLOEXEC)) < 0 ||
        ::ioctl(tty, TIOCSCTTY, 0) < 0 || ::pipe2(gate, O_CLOEXEC) < 0) {
        return kNoRefusingTty;
    }
    // The foreground group: a grandchild that lives until the gate closes.
    pid_t foreground = ::fork();
    // The grandchild closes its own copy of the write end first. Otherwise its read would never
    // see the end of the pipe.
    if (foreground == 0) {
        ::close(gate[1]);
        ::setpgid(0, 0);
        char byte;
        // An interrupted read is tried again; end of file gives 0 and leaves the loop.
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(gate[0]);
    termios tio{};
    // Parent and grandchild both call setpgid, so the group exists whichever runs first. Making it
    // the foreground group puts this process in the background. Writing the unchanged settings
    // back must then fail with EIO, which proves the state before CSerial is tried in it.
    bool refusing = foreground > 0 && (::setpgid(foreground, foreground) == 0 || errno == EACCES) &&
                    ::tcsetpgrp(tty, foreground) == 0 && ::tcgetattr(tty, &tio) == 0 &&
                    ::tcsetattr(tty, TCSANOW, &tio) < 0 && errno == EIO;

    int status = kRefusedAsExpected;
    if (!refusing) {
        status = kNoRefusingTty;
    } else {
        std::vector<int> pauses;
        // The child inherited the environment across fork, so COM1 still resolves to this slave.
        CSerial serial([&pauses](int ms) { pauses.push_back(ms); });
        const int opened = serial.Open();
        // A fresh open has a lock owner of its own, so its flock fails while a descriptor left
        // open by CSerial still holds the lock. O_NOCTTY and O_NONBLOCK keep the probe from taking
        // the terminal or waiting.
        int probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int exclusive = -1;
        // The checks run in order and the first that fails gives the status. The result and the
        // pauses come before the traces left on the tty.
        if (opened != 0) {
            status = kOpenSucceeded;
        } else if (!pauses.empty()) {
            status = kOpenRetried;
        } else if (serial.IsOpen()) {
            status = kPortStillOpen;
        } else if (probe < 0 || ::flock(probe, LOCK_EX | LOCK_NB) < 0) {
            status = kLockStillHeld;
        } else if (::ioctl(probe, TIOCGEXCL, &exclusive) < 0 || exclusive != 0) {
            status = kStillExclusive;
        }
        serial.Close();
        if (probe >= 0) {
            ::close(probe);
        }
    }
    ::close(gate[1]);
    // The gate is closed by now, so the grandchild is ending and this wait returns. After a failed
    // fork the pid would be -1, which would mean waiting for any child.
    if (foreground > 0) {
        ::waitpid(foreground, nullptr, 0);
    }
    return status;
}

TEST_F(SerialOnPtyTest, RefusedSettingsCloseThePortAgain) {
    ChildProcess child(::fork());
    ASSERT_GE(child.Pid(), 0) << std::strerror(errno);
    // The child leaves through _exit, so it neither runs the fixture's cleanup nor goes on with
    // further tests.
    if (child.Pid() == 0) {
        ::_exit(RunOnRefusingTty(m_pty.SlavePath()));
    }
    const std::optional<int> status = child.Wait();
    ASSERT_TRUE(status.has_value()) << "the child did not exit";
    // The child's own assertions would not reach this process, so each status is turned into a
    // message here. FAIL returns from the test, so those cases need no break.
    switch (*status) {
        case kRefusedAsExpected:
            break;
        case kNoRefusingTty:
            FAIL() << "could not set up a tty that refuses settings";
        case kOpenSucceeded:
            FAIL() << "Open reported 1 although the settings were refused";
        case kOpenRetried:
            FAIL() << "the port opened, yet Open paused and tried again";
        case kPortStillOpen:
            FAIL() << "the port still counts as open";
        case kLockStillHeld:
            FAIL() << "the port's descriptor was not closed: its lock is still held";
        case kStillExclusive:
            FAIL() << "the tty was left exclusive";
        default:
            FAIL() << "unexpected exit status " << *status;
    }
}

// --- the relay powers cardsim's card: COM5 and modem exist only while COM1 is held ---

#ifdef CARDSIM_BIN
class CardsimRelayTest : public SerialTest {
protected:
    // Starts cardsim on the device directory and waits until it has published its links.
    void StartCardsim() {
        ASSERT_TRUE(
            m_cardsim.Start({"--dir", m_dir.Path().string(), "--relay", "--boot-ms", "50"}));
    }

    bool CardPowered() const {
        // The error_code overload makes a missing path count as false instead of throwing.
        // is_symlink looks at the link itself, not at its target.
        std::error_code ignored;
        return fs::is_symlink(m_dir.Path() / "COM5", ignored) &&
               fs::is_symlink(m_dir.Path() / "modem", ignored);
    }
    // This is not the opposite of CardPowered: while just one of the two links exists, both give
    // false.
    bool CardGone() const {
        std::error_code ignored;
        return !fs::is_symlink(m_dir.Path() / "COM5", ignored) &&
               !fs::is_symlink(m_dir.Path() / "modem", ignored);
    }

    harness::Cardsim m_cardsim;
};

TEST_F(CardsimRelayTest, RelayPowerCyclesTheCard) {
    // An ASSERT in the helper only leaves the helper, so this wrapper is needed to stop the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(StartCardsim());
    // Here cardsim supplies COM1 itself, so the fixture makes no link of its own.
    ASSERT_TRUE(fs::is_symlink(m_dir.Path() / "COM1")) << "cardsim published no relay port";
    EXPECT_TRUE(CardGone()) << "the card is up before the relay is on";

    CSerial serial(RecordPauses());
    ASSERT_EQ(serial.Open(), 1);
    EXPECT_TRUE(WaitFor([this] { return CardPowered(); }))
        << "COM5 and modem did not appear within 5 s of switching the relay on";

    serial.Close();
    EXPECT_TRUE(WaitFor([this] { return CardGone(); }))
        << "COM5 and modem did not go within 5 s of switching the relay off";

    // The same object opens again, so the card's return also shows that Close left it reusable.
    ASSERT_EQ(serial.Open(), 1);
    EXPECT_TRUE(WaitFor([this] { return CardPowered(); }))
        << "the card did not come back when the relay switched on again";
    EXPECT_TRUE(m_pauses.empty());
}
#endif

}  // namespace
