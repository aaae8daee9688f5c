#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cuts the bytes a host sends into command lines: a line ends with CR, LF is ignored.
namespace cardsim {

// Without the blanks and tabs around it.
std::string_view Trim(std::string_view text);

class CommandLines {
public:
    // Longest line kept; the rest of a longer line is dropped, the line still ends at its CR.
    static constexpr std::size_t kMaxLine = 4096;

    // The lines completed by these bytes, without their CR, in order.
    std::vector<std::string> Feed(std::string_view bytes);

    void Reset() { m_partial.clear(); }

private:
    std::string m_partial;
};

}  // namespace cardsim
