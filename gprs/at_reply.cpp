/*
 * Splits the byte stream from a card into the reply to one command, its final code, the
 * unsolicited lines mixed in and the bytes that follow. Feed hands each byte to Take, a state
 * machine kept in m_stage, so a reply may be cut anywhere between reads. TakeText gathers a line,
 * and EndLine sorts it with IsUnsolicited and FinalCodeOf into the reply or the unsolicited list.
 * Line ends are kept with the reply, and what is stored for it is capped at kMaxReply.
 * TakeLooseLines works apart from this, on a plain buffer.
 */
#include "gprs/at_reply.h"

#include <algorithm>
#include <array>

namespace gprs {
namespace {

bool IsTerminator(char c) {
    return c == '\r' || c == '\n';
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Upper(text[i]) != Upper(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// These are the numeric codes FinalCodeOf knows, so the two must change together.
bool IsNumericFinal(std::string_view line) {
    std::string_view trimmed = TrimBlanks(line);
    return trimmed == "0" || trimmed == "4";
}

// "+CME ERROR: 10" is final, "+CME ERROR:" alone is not.
bool IsCodedError(std::string_view line, std::string_view prefix) {
    return StartsWithNoCase(line, prefix) && !TrimBlanks(line.substr(prefix.size())).empty();
}

// The command's own prefix: "AT+CREG?" gives "+CREG", "AT^HCSQ?" gives "^HCSQ".
std::string_view CommandName(std::string_view command) {
    command = TrimBlanks(command);
    if (StartsWithNoCase(command, "AT")) {
        command.remove_prefix(2);
    }
    if (command.empty() || (command.front() != '+' && command.front() != '^')) {
        return {};
    }
    return command.substr(0, command.find_first_of("=?"));
}

// Matched as prefixes, ignoring case. The entries without a colon also match when more text
// follows them.
constexpr std::array<std::string_view, 22> kUnsolicitedPrefixes = {
    "RING",   "+CRING:", "+CMTI:",     "+CMT:",  "+CDSI:",      "+CDS:",  "+CBM:",   "+CUSD:",
    "+CGEV:", "^RSSI:",  "^HRSSILVL:", "^MODE:", "^DSFLOWRPT:", "^BOOT:", "^SIMST:", "^SRVST:",
    "^CEND:", "^ORIG:",  "^CONF:",     "^CONN:", "^SYSSTART",   "^STIN:",
};

constexpr std::array<std::string_view, 3> kRegistrationPrefixes = {"+CREG:", "+CGREG:", "+CEREG:"};

}  // namespace

// The plain words must match exactly and in upper case, while CONNECT with a speed and the coded
// errors are matched by prefix, ignoring case.
FinalCode FinalCodeOf(std::string_view line) {
    line = TrimBlanks(line);
    if (line == "OK" || line == "0") {
        return FinalCode::kOk;
    }
    if (line == "CONNECT" || StartsWithNoCase(line, "CONNECT ")) {
        return FinalCode::kConnect;
    }
    static constexpr std::array<std::string_view, 7> kErrors = {
        "ERROR", "4", "NO CARRIER", "BUSY", "NO ANSWER", "NO DIALTONE", "COMMAND NOT SUPPORT"};
    if (std::find(kErrors.begin(), kErrors.end(), line) != kErrors.end() ||
        IsCodedError(line, "+CME ERROR:") || IsCodedError(line, "+CMS ERROR:") ||
        IsCodedError(line, "MODEM ERROR:")) {
        return FinalCode::kError;
    }
    return FinalCode::kNone;
}

// Gives -1 for any other line and for an error told in words: "+CME ERROR: 10" gives 10, "+CME
// ERROR: busy" gives -1.
int CmeErrorOf(std::string_view line) {
    line = TrimBlanks(line);
    constexpr std::string_view kPrefix = "+CME ERROR:";
    if (!IsCodedError(line, kPrefix)) {
        return -1;
    }
    std::string_view code = TrimBlanks(line.substr(kPrefix.size()));
    int value = 0;
    for (char c : code) {
        // The size is checked before the next digit is added, so value stays at or below 100000 *
        // 10 + 9 and cannot overflow an int.
        if (c < '0' || c > '9' || value > 100000) {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

bool IsUnsolicited(std::string_view line, std::string_view command) {
    line = TrimBlanks(line);
    std::string_view name = CommandName(command);
    // The colon must follow the name directly, so the command AT+CMT does not claim a "+CMTI:"
    // line as its own.
    bool ownLine = !name.empty() && StartsWithNoCase(line, name) && line.size() > name.size() &&
                   line[name.size()] == ':';
    for (std::string_view prefix : kRegistrationPrefixes) {
        if (StartsWithNoCase(line, prefix)) {
            // The answer to a query has the mode first: "+CREG: 0,1"; the notice has one field.
            bool oneField = line.find(',') == std::string_view::npos;
            // During AT+CREG? the line "+CREG: 0,1" is the answer and "+CREG: 1" a notice; during
            // AT+CSQ both are notices.
            return oneField || !ownLine;
        }
    }
    // Tested before the list below, so that the "+CUSD:" line answering AT+CUSD stays in the
    // reply.
    if (ownLine) {
        return false;
    }
    for (std::string_view prefix : kUnsolicitedPrefixes) {
        if (StartsWithNoCase(line, prefix)) {
            return true;
        }
    }
    return false;
}

ReplyAssembler::ReplyAssembler(std::string command) : m_command(std::move(command)) {}

// Drops everything up to and including the next line end. It changes only the stage and clears no
// gathered text, so it belongs before the first Feed.
void ReplyAssembler::SkipToLineEnd() {
    m_stage = Stage::kSkipStale;
}

bool ReplyAssembler::Feed(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && !m_complete) {
        Take(bytes[at]);
        // The byte that ends a final line by starting another is the first of the rest.
        if (!m_complete || IsTerminator(bytes[at])) {
            ++at;
        }
    }
    if (m_complete) {
        // Calls made after completion land here too, so the room is what earlier calls left; bytes
        // beyond kMaxLine are dropped.
        std::size_t room = kMaxLine - std::min(kMaxLine, m_rest.size());
        m_rest.append(bytes.substr(at, room));
    }
    return m_complete;
}

// A case that returns has used up c; one that breaks leaves c to be handled below as the first
// byte of a new line.
void ReplyAssembler::Take(char c) {
    switch (m_stage) {
        case Stage::kSkipStale:
            if (IsTerminator(c)) {
                // After a CR, further CRs and one LF may still belong to the stale line's end; an
                // LF closes it at once.
                m_stage = c == '\r' ? Stage::kSkipStaleCrs : Stage::kLeading;
            }
            return;
        case Stage::kSkipStaleCrs:
            if (c == '\r') {
                return;
            }
            m_stage = Stage::kLeading;
            if (c == '\n') {
                return;
            }
            break;
        case Stage::kTrailingCrs:
            if (c == '\r') {
                ++m_trailingCrs;
                return;
            }
            // "OK\r\r\n" arrives here with two CRs counted and ends on the LF. In "OK\rX" the X
            // ends the line; as that completes the reply, X is left for Feed to put in the rest.
            EndLine(c == '\n');
            if (c == '\n' || m_complete) {
                return;
            }
            break;  // a line ended by CR alone: c begins the next one
        case Stage::kText:
            TakeText(c);
            return;
        case Stage::kLeading:
            break;
        case Stage::kComplete:
            return;
    }
    if (!IsTerminator(c)) {
        m_stage = Stage::kText;
        TakeText(c);
        return;
    }
    m_leading.push_back(c);
    // The flag stays set until ResetLine, so after a flood only the last two line ends are held
    // rather than filling up to the limit again.
    m_leadingFlood = m_leadingFlood || m_leading.size() > kMaxLeadingLineEnds;
    if (m_leadingFlood && m_leading.size() > 2) {
        m_leading.erase(0, m_leading.size() - 2);
    }
}

void ReplyAssembler::TakeText(char c) {
    if (!IsTerminator(c)) {
        if (m_longLine) {
            Keep(std::string_view(&c, 1));
        } else if (m_text.size() == kMaxLine) {
            // A line with no end in sight: keep what fits, it can never be final.
            m_longLine = true;
            // The line's earlier bytes go out first to keep the order. From here on its bytes go
            // straight to the reply, and EndLine must not keep m_leading a second time.
            Keep(m_leading);
            Keep(m_text);
            Keep(std::string_view(&c, 1));
            m_text.clear();
        } else {
            m_text.push_back(c);
        }
        return;
    }
    bool lineStart = m_leading.empty() && !m_longLine;
    // The sizes must be equal because StartsWithNoCase alone would also accept a longer line. For
    // AT+CSQ, "AT+CSQ\r\r\n+CSQ: 9" leaves a reply starting with "\r\n+CSQ: 9".
    if (m_firstLine && lineStart && c == '\r' && m_text.size() == m_command.size() &&
        StartsWithNoCase(m_text, m_command)) {
        // A card that echoes anyway sends the command and its CR before the reply.
        m_firstLine = false;
        ResetLine();
        return;
    }
    if (c == '\n') {
        EndLine(true);
        return;
    }
    // Set before EndLine, which writes this many CRs into the reply.
    m_trailingCrs = 1;
    // Waiting in kTrailingCrs would hold back completion until another byte came. With line ends
    // before it, the digit takes the ordinary way.
    if (lineStart && IsNumericFinal(m_text)) {
        EndLine(false);  // numeric codes end with their CR, no LF follows
        return;
    }
    m_stage = Stage::kTrailingCrs;
}

// lineFeed says whether an LF closed the line. An unsolicited line takes its surrounding line ends
// with it, so the reply reads as if it had not come.
void ReplyAssembler::EndLine(bool lineFeed) {
    if (m_longLine || !IsUnsolicited(m_text, m_command)) {
        if (!m_longLine) {
            Keep(m_leading);
            Keep(m_text);
            // Judged from the line, not from m_reply, so a final code is found even when the reply
            // is full and its text was cut.
            m_final = FinalCodeOf(m_text);
            m_complete = m_final != FinalCode::kNone;
        }
        std::size_t room = kMaxReply - std::min(kMaxReply, m_reply.size());
        m_reply.append(std::min(room, m_trailingCrs), '\r');
        if (lineFeed) {
            Keep("\n");
        }
    } else {
        m_unsolicited.Add(m_text);
    }
    m_firstLine = false;
    ResetLine();
    // Must follow ResetLine, which puts the stage back to kLeading.
    if (m_complete) {
        m_stage = Stage::kComplete;
    }
}

void ReplyAssembler::ResetLine() {
    m_stage = Stage::kLeading;
    m_leading.clear();
    m_leadingFlood = false;
    m_text.clear();
    m_longLine = false;
    m_trailingCrs = 0;
}

// Bytes that do not fit are dropped without a sign, and the min keeps the unsigned subtraction
// from wrapping.
void ReplyAssembler::Keep(std::string_view bytes) {
    std::size_t room = kMaxReply - std::min(kMaxReply, m_reply.size());
    m_reply.append(bytes.substr(0, room));
}

// The swap leaves an empty list behind, so each line is handed out once.
UnsolicitedLines ReplyAssembler::TakeUnsolicited() {
    UnsolicitedLines lines;
    std::swap(lines, m_unsolicited);
    return lines;
}

std::size_t ReplyAssembler::HeldBytes() const {
    std::size_t held = m_leading.size() + m_text.size() + m_reply.size() + m_rest.size();
    for (const std::string& line : m_unsolicited.Lines()) {
        held += line.size();
    }
    return held;
}

// Takes the ended lines out of buffer and leaves an unfinished one for the next call:
// "\r\nRING\r\n+CM" gives "RING" and leaves "+CM". Blank lines are skipped.
std::vector<std::string> TakeLooseLines(std::string& buffer) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (;;) {
        while (pos < buffer.size() && IsTerminator(buffer[pos])) {
            ++pos;
        }
        std::size_t end = pos;
        while (end < buffer.size() && !IsTerminator(buffer[end])) {
            ++end;
        }
        // No line end was found, so the text from pos on is unfinished and survives the erase
        // below.
        if (end == buffer.size()) {
            break;
        }
        lines.emplace_back(buffer, pos, end - pos);
        pos = end;
    }
    buffer.erase(0, pos);
    return lines;
}

}  // namespace gprs
