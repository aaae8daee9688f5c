#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/serial_port.h"

namespace platform {
namespace {

struct BaudRate {
    int bitsPerSecond;
    speed_t code;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(int bitsPerSecond, speed_t* code) {
    for (const BaudRate& rate : kBaudRates) {
        if (rate.bitsPerSecond == bitsPerSecond) {
            *code = rate.code;
            return true;
        }
    }
    return false;
}

bool SizeFlag(int byteSize, tcflag_t* flag) {
    switch (byteSize) {
        case 5:
            *flag = CS5;
            return true;
        case 6:
            *flag = CS6;
            return true;
        case 7:
            *flag = CS7;
            return true;
        case 8:
            *flag = CS8;
            return true;
        default:
            return false;
    }
}

// Tenths of a second for VTIME, rounded up so that a short time-out does not become "none".
cc_t Deciseconds(int ms) {
    return static_cast<cc_t>(std::clamp((ms + 99) / 100, 1, 255));
}

}  // namespace

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::Open(const std::string& path) {
    if (m_fd >= 0) {
        return false;
    }
    // Non-blocking so that the open does not wait for carrier on a line without CLOCAL.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = ::fcntl(fd, F_GETFL);
    // The lock comes first: root passes TIOCEXCL, so only the lock keeps a second root opener
    // out, and an opener that loses it has changed nothing on the tty.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ||
        ::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        ::close(fd);
        return false;
    }
    // Every other open now fails with EBUSY; ENOTTY here means the path is no serial port.
    if (::ioctl(fd, TIOCEXCL) < 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool SerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
    termios tio{};
    if (m_fd < 0 || ::tcgetattr(m_fd, &tio) < 0) {
        return false;
    }
    // Read total time-out: VMIN 0, VTIME its constant part; else the interval: VMIN 1, VTIME the
    // gap between bytes; else block until a byte comes. Multipliers and writes have no equal.
    if (timeouts.readTotalConstantMs > 0 || timeouts.readTotalMultiplierMs > 0) {
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = Deciseconds(timeouts.readTotalConstantMs);
    } else if (timeouts.readIntervalMs > 0) {
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = Deciseconds(timeouts.readIntervalMs);
    } else {
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
    }
    return ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
}

bool SerialPort::SetLineSettings(const SerialLineSettings& settings) {
    speed_t speed = B0;
    tcflag_t size = 0;
    if (m_fd < 0 || !SpeedCode(settings.baudRate, &speed) || !SizeFlag(settings.byteSize, &size) ||
        settings.parity < 0 || settings.parity > 2 ||
        (settings.stopBits != 0 && settings.stopBits != 2)) {
        return false;
    }
    termios old{};
    if (::tcgetattr(m_fd, &old) < 0) {
        return false;
    }
    termios tio = old;
    // Time-outs live in VMIN/VTIME, which cfmakeraw would overwrite.
    const cc_t vmin = tio.c_cc[VMIN];
    const cc_t vtime = tio.c_cc[VTIME];
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = vmin;
    tio.c_cc[VTIME] = vtime;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    tio.c_cflag |= size | CLOCAL | CREAD;
    if (settings.parity != 0) {
        tio.c_cflag |= PARENB | (settings.parity == 1 ? PARODD : 0);
    }
    if (settings.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    // HUPCL: the last close drops DTR, so the relay goes off even when the program dies.
    tio.c_cflag |= HUPCL;
    if (::tcsetattr(m_fd, TCSANOW, &tio) < 0) {
        return false;
    }
    // tcsetattr succeeds when any one change was taken (a pseudo-terminal forces CS8 without
    // parity): read back what the driver kept, and put back the old settings if not all.
    termios kept{};
    const tcflag_t framing = CSIZE | PARENB | PARODD | CSTOPB | HUPCL;
    if (::tcgetattr(m_fd, &kept) < 0 || ::cfgetospeed(&kept) != speed ||
        (kept.c_cflag & framing) != (tio.c_cflag & framing)) {
        ::tcsetattr(m_fd, TCSANOW, &old);
        return false;
    }
    int dtr = TIOCM_DTR;
    if (::ioctl(m_fd, settings.dtrEnable ? TIOCMBIS : TIOCMBIC, &dtr) < 0) {
        // A pseudo-terminal has no modem-control lines; there DTR follows open and close.
        return errno == ENOTTY || errno == EINVAL;
    }
    return true;
}

bool SerialPort::SetQueueSizes(int /*inputBytes*/, int /*outputBytes*/) {
    return m_fd >= 0;
}

void SerialPort::PurgeOutput() {
    if (m_fd >= 0) {
        ::tcflush(m_fd, TCOFLUSH);
    }
}

void SerialPort::PurgeInput() {
    if (m_fd >= 0) {
        ::tcflush(m_fd, TCIFLUSH);
    }
}

bool SerialPort::Close() {
    if (m_fd < 0) {
        return true;
    }
    // The exclusive flag belongs to the tty, not to this descriptor: it outlives the close while
    // anything else holds the tty (a pseudo-terminal's master), and would keep the next
    // unprivileged opener out.
    ::ioctl(m_fd, TIOCNXCL);
    const int fd = m_fd;
    m_fd = -1;
    // Linux releases the descriptor even when close reports EINTR or EIO; only EBADF says it
    // was not ours, and its number must not be closed again either way.
    return ::close(fd) == 0 || errno != EBADF;
}

}  // namespace platform
