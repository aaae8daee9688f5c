#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// AT reply handling as pure functions over the bytes a card sends, so that framing, final
// result codes, echo and unsolicited codes are testable without a port.
namespace gprs {

enum class FinalCode {
    kNone,  // not a final result code
    kOk,
    kConnect,
    kError,  // ERROR, +CME ERROR: n, +CMS ERROR: n, NO CARRIER, BUSY, and the like
};

// Classifies one line of a reply, without its terminator.
FinalCode FinalCodeOf(std::string_view line);

// "+CME ERROR: 10" and the like: the number, or -1 when the line is no such error.
int CmeErrorOf(std::string_view line);

// True for a line the card sends on its own (^RSSI:, RING, +CMTI:, +CREG: <stat>, ...).
// command is the text that was sent; a line naming the command's own prefix belongs to
// its reply (AT^HCSQ? is answered with ^HCSQ:).
bool IsUnsolicited(std::string_view line, std::string_view command);

// Gathers the reply to one command from the bytes as they arrive.
class ReplyAssembler {
public:
    // Bytes of reply kept at the most; later bytes are scanned for the final code but dropped.
    static constexpr std::size_t kMaxReply = 4096;

    explicit ReplyAssembler(std::string command);

    // The first bytes up to a line end finish a line that began before the command was sent:
    // they are dropped.
    void SkipToLineEnd() { m_skipToLineEnd = true; }

    // Feeds received bytes; true once the final result code has arrived.
    bool Feed(std::string_view bytes);

    bool Complete() const { return m_complete; }
    FinalCode Final() const { return m_final; }

    // The reply with the card's own framing, echo and unsolicited lines removed.
    const std::string& Reply() const { return m_reply; }

    // Unsolicited lines seen so far, without terminators; taking them empties the list.
    std::vector<std::string> TakeUnsolicited();

    // Bytes that arrived after the final result code.
    const std::string& Rest() const { return m_pending; }

private:
    void TakeLines();
    void KeepReply(std::size_t from, std::size_t to);  // bytes of m_pending, within the limit

    std::string m_command;
    std::string m_pending;  // bytes not yet sorted into lines
    std::string m_reply;
    std::vector<std::string> m_unsolicited;
    bool m_echoChecked = false;
    bool m_inLongLine = false;
    bool m_skipToLineEnd = false;
    bool m_complete = false;
    FinalCode m_final = FinalCode::kNone;
};

// Splits bytes that arrived outside a reply into unsolicited lines; an incomplete last line
// stays in buffer.
std::vector<std::string> TakeLooseLines(std::string& buffer);

}  // namespace gprs
