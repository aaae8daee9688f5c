#include "device/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Table rows print as their names in failure messages.
template <typename Row>
requires requires(const Row& row) {
    row.name;
}
std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << row.name;
}

constexpr auto kDeadline = std::chrono::seconds(5);

// Polls until the condition holds or the deadline passes; the condition's last answer.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto end = Clock::now() + kDeadline;
    while (!condition()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A pseudo-terminal whose slave stands in for the relay port; the master watches it.
class PseudoTerminal {
public:
    PseudoTerminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0) {
            return;
        }
        m_slavePath = name;
    }
    ~PseudoTerminal() {
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Ready() const { return !m_slavePath.empty(); }
    const std::string& SlavePath() const { return m_slavePath; }

    termios SlaveSettings() const {
        termios tio{};
        EXPECT_EQ(::tcgetattr(m_master, &tio), 0) << std::strerror(errno);
        return tio;
    }

    // No hang-up on the master while a descriptor of the slave is open: the relay is on.
    bool SlaveHeld() const {
        pollfd watch{m_master, POLLIN, 0};
        EXPECT_GE(::poll(&watch, 1, 0), 0);
        return (watch.revents & POLLHUP) == 0;
    }

private:
    int m_master = -1;
    std::string m_slavePath;
};

// A child process that is killed and reaped however the test ends.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    ~ChildProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    // The exit status, or nullopt when the child did not exit normally.
    std::optional<int> Wait() {
        int status = 0;
        pid_t reaped = ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (reaped < 0 || !WIFEXITED(status)) {
            return std::nullopt;
        }
        return WEXITSTATUS(status);
    }

    // Asks the child to stop, giving it the deadline before it is killed.
    void Stop() {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGTERM);
        if (!WaitUntil([this] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; })) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid;
};

// COM1 lives in a temporary device directory that BRENKOR_DEVICE_DIR names for the test.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("BRENKOR_DEVICE_DIR")) {
            m_oldDeviceDir = old;
        }
        std::string pattern = (fs::temp_directory_path() / "serial_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        ASSERT_EQ(::setenv("BRENKOR_DEVICE_DIR", m_dir.c_str(), 1), 0);
    }

    void TearDown() override {
        if (m_oldDeviceDir) {
            ::setenv("BRENKOR_DEVICE_DIR", m_oldDeviceDir->c_str(), 1);
        } else {
            ::unsetenv("BRENKOR_DEVICE_DIR");
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    void LinkCom1(const fs::path& target) { fs::create_symlink(target, m_dir / "COM1"); }

    CSerial::Pause RecordPauses() {
        return [this](int ms) { m_pauses.push_back(ms); };
    }

    fs::path m_dir;
    std::optional<std::string> m_oldDeviceDir;
    std::vector<int> m_pauses;
};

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
    EXPECT_EQ(serial.PortName(), "");
    EXPECT_FALSE(serial.IsOpen());

    ASSERT_EQ(serial.Open(), 1);
    EXPECT_TRUE(m_pauses.empty());
    EXPECT_TRUE(serial.IsOpen());
    EXPECT_EQ(serial.PortName(), "COM1");
    EXPECT_TRUE(m_pty.SlaveHeld());

    const termios tio = m_pty.SlaveSettings();
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B2400));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B2400));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(tio.c_cflag & HUPCL, 0u) << "closing must drop DTR";
    EXPECT_EQ(tio.c_cc[VMIN], 0) << "the read time-outs were lost";
    EXPECT_EQ(tio.c_cc[VTIME], 1) << "the read time-outs were lost";

    platform::SerialPort other;
    EXPECT_FALSE(other.Open(m_dir / "COM1")) << "another program could open COM1";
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
    for (int i = 0; i < 8; ++i) {
        bystanders.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    serial.Close();
    EXPECT_FALSE(serial.IsOpen());
    for (int fd : bystanders) {
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed";
        ::close(fd);
    }

    ASSERT_EQ(serial.Open(), 1);
    EXPECT_TRUE(m_pty.SlaveHeld());
    EXPECT_TRUE(m_pauses.empty());
}

TEST_F(SerialOnPtyTest, DestructionSwitchesTheRelayOff) {
    {
        CSerial serial(RecordPauses());
        ASSERT_EQ(serial.Open(), 1);
        EXPECT_TRUE(m_pty.SlaveHeld());
    }
    EXPECT_FALSE(m_pty.SlaveHeld());
}

TEST_F(SerialOnPtyTest, OpenWhileOpenFailsButKeepsThePort) {
    CSerial serial(RecordPauses());
    ASSERT_EQ(serial.Open(), 1);

    EXPECT_EQ(serial.Open(), 0);
    EXPECT_EQ(m_pauses, (std::vector<int>{500, 500, 500}));
    EXPECT_TRUE(serial.IsOpen());
    EXPECT_TRUE(m_pty.SlaveHeld());

    serial.Close();
    EXPECT_FALSE(m_pty.SlaveHeld()) << "the port was lost track of and stays open";
}

// --- COM1 that cannot be opened: three attempts, a 500 ms pause after each, result 0 ---

struct RefusedRow {
    const char* name;
    // Makes the link com1; may hold the pseudo-terminal through the port it is given.
    std::function<void(const fs::path& com1, const PseudoTerminal&, platform::SerialPort&)> prepare;
};

class SerialRefusedTest : public SerialTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(SerialRefusedTest, OpenGivesUpAfterThreeAttempts) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ready()) << "no pseudo-terminal available";
    platform::SerialPort holder;
    GetParam().prepare(m_dir / "COM1", pty, holder);

    CSerial serial(RecordPauses());
    EXPECT_EQ(serial.Open(), 0);
    EXPECT_EQ(m_pauses, (std::vector<int>{500, 500, 500}));
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(serial.PortName(), "COM1");

    serial.Close();
    EXPECT_FALSE(serial.IsOpen());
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
                       fs::create_symlink(com1.parent_path() / "gone", com1);
                   }},
        RefusedRow{"RegularFile",
                   [](const fs::path& com1, const PseudoTerminal&, platform::SerialPort&) {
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
    [](const auto& info) { return std::string(info.param.name); });

// --- COM1 opens but refuses the settings: closed again at once, result 0 ---

// Failures reported by the child, one exit status each.
enum RefusingTtyStatus {
    kRefusedAsExpected = 0,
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
    int gate[2];
    if (::setsid() < 0 || (tty = ::open(slave.c_str(), O_RDWR | O_CLOEXEC)) < 0 ||
        ::ioctl(tty, TIOCSCTTY, 0) < 0 || ::pipe2(gate, O_CLOEXEC) < 0) {
        return kNoRefusingTty;
    }
    // The foreground group: a grandchild that lives until the gate closes.
    pid_t foreground = ::fork();
    if (foreground == 0) {
        ::close(gate[1]);
        ::setpgid(0, 0);
        char byte;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(gate[0]);
    termios tio{};
    bool refusing = foreground > 0 && (::setpgid(foreground, foreground) == 0 || errno == EACCES) &&
                    ::tcsetpgrp(tty, foreground) == 0 && ::tcgetattr(tty, &tio) == 0 &&
                    ::tcsetattr(tty, TCSANOW, &tio) < 0 && errno == EIO;

    int status = kRefusedAsExpected;
    if (!refusing) {
        status = kNoRefusingTty;
    } else {
        std::vector<int> pauses;
        CSerial serial([&pauses](int ms) { pauses.push_back(ms); });
        const int opened = serial.Open();
        int probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int exclusive = -1;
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
    if (foreground > 0) {
        ::waitpid(foreground, nullptr, 0);
    }
    return status;
}

TEST_F(SerialOnPtyTest, RefusedSettingsCloseThePortAgain) {
    ChildProcess child(::fork());
    ASSERT_GE(child.Pid(), 0) << std::strerror(errno);
    if (child.Pid() == 0) {
        ::_exit(RunOnRefusingTty(m_pty.SlavePath()));
    }
    const std::optional<int> status = child.Wait();
    ASSERT_TRUE(status.has_value()) << "the child did not exit";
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
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0) << std::strerror(errno);
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(CARDSIM_BIN, CARDSIM_BIN, "--dir", m_dir.c_str(), "--relay", "--boot-ms", "50",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_cardsim.emplace(pid);
        ::close(out[1]);
        m_stdout = out[0];

        std::string text;
        const auto end = Clock::now() + kDeadline;
        while (text.find("ready\n") == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            pollfd watch{m_stdout, POLLIN, 0};
            ASSERT_GT(::poll(&watch, 1, static_cast<int>(std::max<long long>(left.count(), 0))), 0)
                << "cardsim printed no \"ready\" within 5 s; output so far: " << text;
            char chunk[256];
            ssize_t got = ::read(m_stdout, chunk, sizeof chunk);
            ASSERT_GT(got, 0) << "cardsim ended without printing \"ready\"; output: " << text;
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }

    void TearDown() override {
        if (m_cardsim) {
            m_cardsim->Stop();
        }
        if (m_stdout >= 0) {
            ::close(m_stdout);
        }
        SerialTest::TearDown();
    }

    bool CardPowered() const {
        std::error_code ignored;
        return fs::is_symlink(m_dir / "COM5", ignored) && fs::is_symlink(m_dir / "modem", ignored);
    }
    bool CardGone() const {
        std::error_code ignored;
        return !fs::is_symlink(m_dir / "COM5", ignored) &&
               !fs::is_symlink(m_dir / "modem", ignored);
    }

    std::optional<ChildProcess> m_cardsim;
    int m_stdout = -1;
};

TEST_F(CardsimRelayTest, RelayPowerCyclesTheCard) {
    ASSERT_NO_FATAL_FAILURE(StartCardsim());
    ASSERT_TRUE(fs::is_symlink(m_dir / "COM1")) << "cardsim published no relay port";
    EXPECT_TRUE(CardGone()) << "the card is up before the relay is on";

    CSerial serial(RecordPauses());
    ASSERT_EQ(serial.Open(), 1);
    EXPECT_TRUE(WaitUntil([this] { return CardPowered(); }))
        << "COM5 and modem did not appear within 5 s of switching the relay on";

    serial.Close();
    EXPECT_TRUE(WaitUntil([this] { return CardGone(); }))
        << "COM5 and modem did not go within 5 s of switching the relay off";

    ASSERT_EQ(serial.Open(), 1);
    EXPECT_TRUE(WaitUntil([this] { return CardPowered(); }))
        << "the card did not come back when the relay switched on again";
    EXPECT_TRUE(m_pauses.empty());
}
#endif

}  // namespace
