/*
 * Runs AT commands over a non-blocking tty, one exchange at a time under m_exchange. Waits poll
 * the tty together with an eventfd, so that Shutdown on another thread can end them. An exchange
 * first waits for a reply still owed, then drains stale input, writes the command and feeds what
 * arrives to a ReplyAssembler. m_replyOwed and m_midLine carry over to the next exchange, telling
 * it which incoming bytes still belong to the past.
 */
#include "gprs/modem_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace gprs {
namespace {

using Clock = std::chrono::steady_clock;

// A passed deadline must give 0, because poll takes a negative time-out as a wait without end.
int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// poll reports these conditions whether or not they were asked for.
bool HungUp(short revents) {
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Keeps the lines of stale input that the card sent on its own; replies to earlier commands
// that came too late are dropped.
void KeepUnsolicited(std::string& bytes, UnsolicitedLines& out) {
    // The empty command means no line can be claimed as part of a reply. An incomplete last line
    // stays in bytes, and callers test for it afterwards.
    for (std::string& line : TakeLooseLines(bytes)) {
        if (IsUnsolicited(line, {})) {
            out.Add(std::move(line));
        }
    }
}

// Stale input read at the most before a command: a card that never stops talking would
// otherwise keep the command from ever being sent.
constexpr std::size_t kMaxStaleBytes = 65536;

}  // namespace

std::unique_ptr<ModemPort> ModemPort::Open(const std::string& path) {
    // O_NONBLOCK also keeps the open itself from waiting for a carrier, before CLOCAL can be set.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    termios settings{};
    // This also fails for a path that is no tty, which is how such a port gets refused.
    if (::tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        return nullptr;
    }
    ::cfmakeraw(&settings);
    // CLOCAL: a data card's AT port has no carrier to wait for.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        ::close(fd);
        return nullptr;
    }
    ::tcflush(fd, TCIOFLUSH);
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot be used. From here on the object owns both
    // descriptors; until now each failure path had to close fd itself.
    return std::unique_ptr<ModemPort>(new ModemPort(fd, wakeFd));
}

ModemPort::ModemPort(int fd, int wakeFd) : m_fd(fd), m_wakeFd(wakeFd) {}

ModemPort::~ModemPort() {
    ::close(m_fd);
    ::close(m_wakeFd);
}

void ModemPort::Shutdown() {
    std::uint64_t one = 1;
    // The counter only grows, so every waiter, present and future, sees it readable.
    [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

ModemPort::StaleInput ModemPort::DiscardStaleInput() {
    std::string stale;
    char chunk[512];
    // The limit is tested before each read, so the last chunk may pass it: 65535 bytes held plus
    // 512 read make 66047.
    while (stale.size() < kMaxStaleBytes) {
        ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got > 0) {
            stale.append(chunk, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    // The first bytes finish a line whose start an earlier exchange read.
    bool inLine = m_midLine;
    // With "17\r\n^RSSI: 5\r\n" the leftover "17" goes and the ^RSSI line survives. Without a line
    // end everything goes, and the input still counts as inside that line.
    if (inLine) {
        std::size_t end = stale.find_first_of("\r\n");
        inLine = end == std::string::npos;
        stale.erase(0, end);
    }
    StaleInput result;
    KeepUnsolicited(stale, result.unsolicited);
    result.midLine = inLine || !stale.empty();
    m_midLine = result.midLine;
    return result;
}

void ModemPort::NoteWhereReadingEnded(const ReplyAssembler& assembler, UnsolicitedLines& urcs) {
    if (!assembler.Complete()) {
        m_midLine = assembler.MidLine();  // a time-out may cut a line anywhere
        return;
    }
    // Bytes read along with the final result code are gone from the tty, so unsolicited lines
    // among them must be picked out here or be lost.
    std::string rest = assembler.Rest();
    KeepUnsolicited(rest, urcs);
    m_midLine = !rest.empty();
}

bool ModemPort::WriteCommand(std::string_view command, int timeoutMs) {
    std::string line(command);
    line.push_back('\r');
    std::string_view rest = line;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!rest.empty()) {
        ssize_t put = ::write(m_fd, rest.data(), rest.size());
        if (put > 0) {
            // A write may take only part of the line; the loop goes on with what is left.
            rest.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && errno != EAGAIN) {
            return false;
        }
        // The tty's output queue is full: wait until it takes more, the deadline passes or
        // Shutdown is called.
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
        int ready = ::poll(fds, 2, MillisecondsLeft(deadline));
        if (ready <= 0 || fds[1].revents != 0 || HungUp(fds[0].revents)) {
            return false;
        }
    }
    return true;
}

ModemPort::Outcome ModemPort::Gather(ReplyAssembler& assembler, int timeoutMs,
                                     UnsolicitedLines& urcs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[512];
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int ready = ::poll(fds, 2, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return Outcome::kGone;
        }
        // Tested before the read, so a shutdown wins over bytes that arrived at the same moment.
        if (fds[1].revents != 0) {
            return Outcome::kClosed;
        }
        if (ready == 0) {
            return Outcome::kTimeout;
        }
        ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            // After a hang-up poll returns at once each time, so going round again without this
            // test would spin.
            if (HungUp(fds[0].revents)) {
                return Outcome::kGone;
            }
            continue;
        }
        if (got <= 0) {
            return Outcome::kGone;  // EIO, or end of file after a hang-up: the card is gone
        }
        bool complete = assembler.Feed(std::string_view(chunk, static_cast<std::size_t>(got)));
        // Taken after each read, so that the caller gets these lines even if the exchange later
        // times out or the card goes away.
        urcs.Append(assembler.TakeUnsolicited());
        if (complete) {
            return Outcome::kReply;
        }
        // The port may never run dry: the deadline cannot wait for a quiet moment.
        if (Clock::now() >= deadline) {
            return Outcome::kTimeout;
        }
    }
}

ModemPort::Exchange ModemPort::Transact(std::string_view command, int timeoutMs) {
    // Held for the whole exchange. A second sender waits here, and its time-out starts only once
    // it has the lock.
    std::lock_guard<std::mutex> lock(m_exchange);
    return TransactLocked(command, timeoutMs);
}

ModemPort::Exchange ModemPort::SendAndForget(std::string_view command, int timeoutMs) {
    std::lock_guard<std::mutex> lock(m_exchange);
    Exchange exchange = TransactLocked(command, timeoutMs);
    m_replyOwed = exchange.outcome == Outcome::kTimeout;
    return exchange;
}

ModemPort::Exchange ModemPort::TransactLocked(std::string_view command, int timeoutMs) {
    Exchange exchange;
    pollfd closing = {m_wakeFd, POLLIN, 0};
    // A zero time-out only peeks, so nothing is written to a port that has been shut down.
    if (::poll(&closing, 1, 0) > 0) {
        exchange.outcome = Outcome::kClosed;
        return exchange;
    }
    if (m_replyOwed) {
        // Cleared before the wait, so a late reply is waited for just once: up to 2000 ms for a
        // time-out of 5000, up to 500 ms for one of 500. If it still does not come, the new
        // command is sent all the same.
        m_replyOwed = false;
        ReplyAssembler late{std::string()};
        Outcome outcome =
            Gather(late, std::min(timeoutMs, kLateReplyGraceMs), exchange.unsolicited);
        NoteWhereReadingEnded(late, exchange.unsolicited);
        if (outcome == Outcome::kGone || outcome == Outcome::kClosed) {
            exchange.outcome = outcome;
            return exchange;
        }
    }
    // Must come after the late reply and before the write; otherwise old bytes in the queue could
    // be read as the answer to the new command.
    StaleInput stale = DiscardStaleInput();
    exchange.unsolicited.Append(std::move(stale.unsolicited));
    if (!WriteCommand(command, timeoutMs)) {
        // WriteCommand tells only that it failed. The eventfd stays readable after Shutdown, so a
        // second look at it singles out a close.
        exchange.outcome = (::poll(&closing, 1, 0) > 0) ? Outcome::kClosed : Outcome::kGone;
        return exchange;
    }
    ReplyAssembler assembler{std::string(command)};
    if (stale.midLine) {
        assembler.SkipToLineEnd();  // the rest of a stale line is still on its way
    }
    exchange.outcome = Gather(assembler, timeoutMs, exchange.unsolicited);
    // Needed after every outcome, since the next exchange relies on m_midLine; it may also add
    // lines that followed the final result code.
    NoteWhereReadingEnded(assembler, exchange.unsolicited);
    if (exchange.outcome == Outcome::kReply) {
        exchange.reply = assembler.Reply();
        exchange.final = assembler.Final();
    }
    return exchange;
}

}  // namespace gprs
