#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "gprs/at_reply.h"
#include "gprs/unsolicited_lines.h"

namespace gprs {

// One open AT port. It only moves bytes; what they mean is at_reply's business.
class ModemPort {
public:
    enum class Outcome {
        kReply,    // a final result code arrived
        kTimeout,  // nothing complete within the time-out
        kGone,     // the tty hung up: the card was pulled
        kClosed,   // Shutdown was called
    };

    struct Exchange {
        Outcome outcome = Outcome::kTimeout;
        std::string reply;
        FinalCode final = FinalCode::kNone;
        UnsolicitedLines unsolicited;  // lines the card sent on its own meanwhile
    };

    // Opens the tty raw and without becoming its controlling terminal; null on failure.
    static std::unique_ptr<ModemPort> Open(const std::string& path);
    ~ModemPort();
    ModemPort(const ModemPort&) = delete;
    ModemPort& operator=(const ModemPort&) = delete;

    // Discards stale input, sends command + CR and gathers its reply. One exchange at a time.
    // The time-out is a deadline, however much the card sends meanwhile.
    Exchange Transact(std::string_view command, int timeoutMs);

    // As Transact, for a command whose reply nobody reads. When the reply is late, the next
    // exchange first waits for it (up to kLateReplyGraceMs), so it never passes for the reply
    // to a later command.
    Exchange SendAndForget(std::string_view command, int timeoutMs);

    static constexpr int kLateReplyGraceMs = 2000;

    // Makes a running and every later Transact return kClosed at once. Any thread.
    void Shutdown();

private:
    ModemPort(int fd, int wakeFd);
    Exchange TransactLocked(std::string_view command, int timeoutMs);
    struct StaleInput {
        UnsolicitedLines unsolicited;
        bool midLine = false;  // the input ended inside a line
    };
    StaleInput DiscardStaleInput();
    // Reads into assembler until it completes; the outcome of the wait.
    Outcome Gather(ReplyAssembler& assembler, int timeoutMs, UnsolicitedLines& urcs);
    bool WriteCommand(std::string_view command, int timeoutMs);
    // Where the bytes read so far ended; a line they ended inside is finished by the next ones.
    void NoteWhereReadingEnded(const ReplyAssembler& assembler, UnsolicitedLines& urcs);

    int m_fd;
    int m_wakeFd;
    std::mutex m_exchange;
    bool m_replyOwed = false;  // a forgotten command timed out: its reply may still come
    bool m_midLine = false;    // the last byte read was inside a line
};

}  // namespace gprs
