/*
 * Keeps the newest kMaxLines lines in order of arrival; Append adds up both drop counts and passes
 * each line through Add, so the limit holds.
 */
#include "gprs/unsolicited_lines.h"

#include <utility>

namespace gprs {

void UnsolicitedLines::Add(std::string line) {
    if (m_lines.size() == kMaxLines) {
        m_lines.pop_front();
        ++m_dropped;
    }
    m_lines.push_back(std::move(line));
}

void UnsolicitedLines::Append(UnsolicitedLines&& later) {
    m_dropped += later.m_dropped;
    for (std::string& line : later.m_lines) {
        Add(std::move(line));
    }
    later.m_lines.clear();
    later.m_dropped = 0;
}

}  // namespace gprs
