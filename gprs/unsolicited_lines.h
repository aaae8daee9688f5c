#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace gprs {

// Lines a card sent on its own, at most kMaxLines of them: a card that never stops talking
// must not fill the memory. Beyond the limit the oldest line goes, and is counted.
class UnsolicitedLines {
public:
    static constexpr std::size_t kMaxLines = 64;

    void Add(std::string line);
    // Moves every line of later (sent after these) to the end, with its count of dropped lines.
    void Append(UnsolicitedLines&& later);

    const std::deque<std::string>& Lines() const { return m_lines; }
    std::size_t size() const { return m_lines.size(); }
    // Lines that were dropped, all of them sent before the oldest one kept.
    std::size_t Dropped() const { return m_dropped; }

private:
    std::deque<std::string> m_lines;
    std::size_t m_dropped = 0;
};

}  // namespace gprs
