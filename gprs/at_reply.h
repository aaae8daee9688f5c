#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gprs/unsolicited_lines.h"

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

// Gathers the reply to one command from the bytes as they arrive. Every byte is looked at
// once, and the result is the same however the reads split the bytes.
class ReplyAssembler {
public:
    // Bytes of reply kept at the most, what a reply buffer holds; later bytes are scanned for
    // the final code but dropped.
    static constexpr std::size_t kMaxReply = 259;
    // A line longer than this is kept as reply text only: never final, echo or unsolicited.
    static constexpr std::size_t kMaxLine = 4096;
    // Line ends before a line are kept as sent up to this many; a longer run is a flood of
    // which only the last two bytes are kept.
    static constexpr std::size_t kMaxLeadingLineEnds = 32;

    explicit ReplyAssembler(std::string command);

    // The first bytes up to a line end finish a line that began before the command was sent:
    // they are dropped.
    void SkipToLineEnd();

    // Feeds received bytes; true once the final result code has arrived.
    bool Feed(std::string_view bytes);

    bool Complete() const { return m_complete; }
    FinalCode Final() const { return m_final; }

    // The reply with the card's own framing, echo and unsolicited lines removed.
    const std::string& Reply() const { return m_reply; }

    // Unsolicited lines seen so far, without terminators; taking them empties the list.
    UnsolicitedLines TakeUnsolicited();

    // True while the bytes fed so far end inside a line, before its line end.
    bool MidLine() const { return m_stage == Stage::kText || m_stage == Stage::kSkipStale; }

    // Bytes that arrived after the final result code, up to kMaxLine of them.
    const std::string& Rest() const { return m_rest; }

    // Bytes held: the line being gathered, the reply, the rest and the unsolicited lines.
    std::size_t HeldBytes() const;

private:
    enum class Stage {
        kSkipStale,     // inside a line begun before the command
        kSkipStaleCrs,  // after its CR: an LF still belongs to it
        kLeading,       // line ends before a line's text
        kText,
        kTrailingCrs,  // CRs after the text: an LF or the next text ends the line
        kComplete,
    };

    void Take(char c);
    void TakeText(char c);
    void EndLine(bool lineFeed);
    void ResetLine();
    void Keep(std::string_view bytes);

    std::string m_command;
    Stage m_stage = Stage::kLeading;
    bool m_firstLine = true;  // where an echo of the command would be
    std::string m_leading;
    bool m_leadingFlood = false;
    std::string m_text;
    bool m_longLine = false;  // m_text overflowed into the reply
    std::size_t m_trailingCrs = 0;
    std::string m_reply;
    std::string m_rest;
    UnsolicitedLines m_unsolicited;
    bool m_complete = false;
    FinalCode m_final = FinalCode::kNone;
};

// Splits bytes that arrived outside a reply into unsolicited lines; an incomplete last line
// stays in buffer.
std::vector<std::string> TakeLooseLines(std::string& buffer);

}  // namespace gprs
