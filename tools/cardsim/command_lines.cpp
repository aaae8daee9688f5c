/*
 * Trims blanks and gathers a host's bytes into command lines, keeping an unfinished line in
 * m_partial until a later Feed brings its CR.
 */
#include "tools/cardsim/command_lines.h"

namespace cardsim {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string> CommandLines::Feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        if (c == '\r') {
            // "AT\r\nAT+C" yields "AT" and keeps "AT+C"; a CR alone yields an empty line.
            lines.push_back(std::move(m_partial));
            m_partial.clear();
        } else if (c != '\n' && m_partial.size() < kMaxLine) {
            m_partial += c;
        }
    }
    return lines;
}

}  // namespace cardsim
