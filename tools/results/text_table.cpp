/*
 * Lays out rows of cells for a terminal in two passes: the first finds the widest cell of each
 * column, the second pads cells to that width. Widths are counted in terminal columns, not bytes,
 * so both passes must measure with DisplayWidth.
 */
#include "tools/results/text_table.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace {

constexpr std::string_view kGap = "  ";

// East Asian wide and full-width blocks: CJK, Hangul, full-width forms.
bool IsWide(char32_t code) {
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
           (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
           (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
}

// The columns a terminal gives the text.
std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length of the sequence and the top bits of the code. The bytes
        // E4 B8 AD have length 3, start from 4 and become U+4E2D, which is wide and counts as 2.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        // The bound on i + k keeps a sequence cut off at the end of the text from being read past
        // it.
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        width += IsWide(code) ? 2 : 1;
        i += length;
    }
    return width;
}

}  // namespace

std::string AlignedColumns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length: the list grows to the longest and never shrinks, and new
        // columns start at width 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) {
                // The subtraction cannot go below zero, as the first pass measured this same cell.
                // In a column 4 wide, a cell of width 2 gets 2 blanks and then the gap.
                line.append(widths[column] - DisplayWidth(row[column]), ' ');
                line += kGap;
            }
        }
        text += line + "\n";
    }
    return text;
}
