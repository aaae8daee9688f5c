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

constexpr std::array<std::string_view, 22> kUnsolicitedPrefixes = {
    "RING",   "+CRING:", "+CMTI:",     "+CMT:",  "+CDSI:",      "+CDS:",  "+CBM:",   "+CUSD:",
    "+CGEV:", "^RSSI:",  "^HRSSILVL:", "^MODE:", "^DSFLOWRPT:", "^BOOT:", "^SIMST:", "^SRVST:",
    "^CEND:", "^ORIG:",  "^CONF:",     "^CONN:", "^SYSSTART",   "^STIN:",
};

constexpr std::array<std::string_view, 3> kRegistrationPrefixes = {"+CREG:", "+CGREG:", "+CEREG:"};

}  // namespace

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

int CmeErrorOf(std::string_view line) {
    line = TrimBlanks(line);
    constexpr std::string_view kPrefix = "+CME ERROR:";
    if (!IsCodedError(line, kPrefix)) {
        return -1;
    }
    std::string_view code = TrimBlanks(line.substr(kPrefix.size()));
    int value = 0;
    for (char c : code) {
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
    bool ownLine = !name.empty() && StartsWithNoCase(line, name) && line.size() > name.size() &&
                   line[name.size()] == ':';
    for (std::string_view prefix : kRegistrationPrefixes) {
        if (StartsWithNoCase(line, prefix)) {
            // The answer to a query has the mode first: "+CREG: 0,1"; the notice has one field.
            bool oneField = line.find(',') == std::string_view::npos;
            return oneField || !ownLine;
        }
    }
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

bool ReplyAssembler::Feed(std::string_view bytes) {
    if (m_complete) {
        m_pending.append(bytes);
        return true;
    }
    m_pending.append(bytes);
    if (m_skipToLineEnd) {
        std::size_t end = m_pending.find_first_of("\r\n");
        m_skipToLineEnd = end == std::string::npos;
        while (end < m_pending.size() && m_pending[end] == '\r') {
            ++end;
        }
        if (end < m_pending.size() && m_pending[end] == '\n') {
            ++end;
        }
        m_pending.erase(0, end);
    }
    if (!m_echoChecked && !m_pending.empty()) {
        // A card that echoes anyway sends the command and its CR before the reply.
        std::size_t cr = m_pending.find('\r');
        if (IsTerminator(m_pending.front())) {
            m_echoChecked = true;
        } else if (cr != std::string::npos) {
            m_echoChecked = true;
            std::string_view first(m_pending.data(), cr);
            if (first.size() == m_command.size() && StartsWithNoCase(first, m_command)) {
                m_pending.erase(0, cr + 1);
            }
        } else if (m_pending.size() > m_command.size()) {
            m_echoChecked = true;
        }
    }
    if (m_echoChecked) {
        TakeLines();
    }
    return m_complete;
}

void ReplyAssembler::KeepReply(std::size_t from, std::size_t to) {
    std::size_t room = kMaxReply - std::min(kMaxReply, m_reply.size());
    m_reply.append(m_pending, from, std::min(room, to - from));
}

void ReplyAssembler::TakeLines() {
    std::size_t pos = 0;
    while (!m_complete) {
        std::size_t textStart = pos;
        while (textStart < m_pending.size() && IsTerminator(m_pending[textStart])) {
            ++textStart;
        }
        std::size_t textEnd = textStart;
        while (textEnd < m_pending.size() && !IsTerminator(m_pending[textEnd])) {
            ++textEnd;
        }
        if (textEnd == m_pending.size()) {
            if (textEnd - textStart > kMaxReply) {
                // A line with no end in sight: keep what fits, it can never be final.
                KeepReply(pos, textEnd);
                pos = textEnd;
                m_inLongLine = true;
            } else if (textStart == textEnd && textStart - pos > 2) {
                pos = textStart - 2;  // a flood of bare line ends carries nothing
            }
            break;
        }
        std::size_t unitEnd = textEnd;
        while (unitEnd < m_pending.size() && m_pending[unitEnd] == '\r') {
            ++unitEnd;
        }
        bool lineFeed = unitEnd < m_pending.size() && m_pending[unitEnd] == '\n';
        if (lineFeed) {
            ++unitEnd;
        }
        std::string_view text(m_pending.data() + textStart, textEnd - textStart);
        if (!lineFeed && unitEnd == m_pending.size() && !IsNumericFinal(text)) {
            break;  // its LF may still be on the way; numeric codes end with CR alone
        }
        if (m_inLongLine && textStart == pos) {
            // The tail of a line whose start was already kept.
            KeepReply(pos, unitEnd);
        } else if (IsUnsolicited(text, m_command)) {
            m_unsolicited.emplace_back(text);
        } else {
            KeepReply(pos, unitEnd);
            m_final = FinalCodeOf(text);
            m_complete = m_final != FinalCode::kNone;
        }
        m_inLongLine = false;
        pos = unitEnd;
    }
    m_pending.erase(0, pos);
}

std::vector<std::string> ReplyAssembler::TakeUnsolicited() {
    std::vector<std::string> lines;
    lines.swap(m_unsolicited);
    return lines;
}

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
