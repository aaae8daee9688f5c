#include "tools/cardsim/command_lines.h"

namespace cardsim {

std::vector<std::string> CommandLines::Feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        if (c == '\r') {
            lines.push_back(std::move(m_partial));
            m_partial.clear();
        } else if (c != '\n' && m_partial.size() < kMaxLine) {
            m_partial += c;
        }
    }
    return lines;
}

}  // namespace cardsim
