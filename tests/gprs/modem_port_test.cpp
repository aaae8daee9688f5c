// The port's exchange against a pseudo-terminal whose other end the test writes itself.
#include "gprs/modem_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/common/pseudo_terminal.h"
#include "tests/common/wait_for.h"

namespace {

using gprs::ModemPort;
using harness::kDeadline;

// The card's end of the line: writes unsolicited lines as fast as the port takes them, until
// told to stop.
class FloodingCard {
public:
    explicit FloodingCard(int fd) : m_thread([this, fd] { Flood(fd); }) {}
    ~FloodingCard() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    long LinesSent() const { return m_sent; }

private:
    // Many lines per write, and never a pause: the port always finds more waiting.
    void Flood(int fd) {
        const std::string line = "\r\n^RSSI: 5\r\n";
        std::string block;
        for (int i = 0; i < 256; ++i) {
            block += line;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        while (!m_stop) {
            if (::write(fd, block.data(), block.size()) > 0) {
                m_sent += 256;
            }
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    std::thread m_thread;
};

class ModemPortOnPty : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_pty.Ready());
        m_port = ModemPort::Open(m_pty.SlavePath());
        ASSERT_NE(m_port, nullptr);
    }
    harness::PseudoTerminal m_pty;
    std::unique_ptr<ModemPort> m_port;
};

// ---- A card that never stops talking --------------------------------------------------------

TEST_F(ModemPortOnPty, TheTimeOutIsADeadlineWhateverArrives) {
    FloodingCard card(m_pty.MasterFd());
    std::future<ModemPort::Exchange> sending =
        std::async(std::launch::async, [this] { return m_port->Transact("AT+CSQ", 300); });
    std::future_status status = sending.wait_for(kDeadline);
    long sentBeforeTheEnd = card.LinesSent();
    card.Stop();
    ASSERT_EQ(status, std::future_status::ready) << "the send outlived its time-out";
    ModemPort::Exchange exchange = sending.get();
    EXPECT_EQ(exchange.outcome, ModemPort::Outcome::kTimeout);
    EXPECT_EQ(exchange.unsolicited.size(), gprs::UnsolicitedLines::kMaxLines)
        << "of " << sentBeforeTheEnd << " lines sent";
    EXPECT_GT(exchange.unsolicited.Dropped(), 0u);
}

// ---- A line cut by the time-out -------------------------------------------------------------

// Reads what the port sent to the card until it ends with expected.
bool CardReceives(int fd, const std::string& expected) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!got.ends_with(expected) && std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        char chunk[256];
        if (::poll(&ready, 1, 10) > 0) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                got.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }
    return got.ends_with(expected);
}

TEST_F(ModemPortOnPty, TheRestOfALineCutByTheTimeOutIsNotTheNextReply) {
    int card = m_pty.MasterFd();
    ASSERT_EQ(::write(card, "\r\n^DSFLOWRPT:", 14), 14);
    EXPECT_EQ(m_port->Transact("AT+FLOW", 100).outcome, ModemPort::Outcome::kTimeout);
    std::future<ModemPort::Exchange> sending =
        std::async(std::launch::async, [this] { return m_port->Transact("AT", 2000); });
    ASSERT_TRUE(CardReceives(card, "AT\r"));
    const std::string answer = " 1\r\n\r\nOK\r\n";
    ASSERT_EQ(::write(card, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    ModemPort::Exchange exchange = sending.get();
    EXPECT_EQ(exchange.outcome, ModemPort::Outcome::kReply);
    EXPECT_EQ(exchange.reply, "\r\nOK\r\n");
}

}  // namespace
