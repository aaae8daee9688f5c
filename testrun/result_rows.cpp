/*
 * Builds the texts of one result-list row from a finished command. The plan's texts and the
 * modem's reply go through the same byte-to-Unicode conversion, but the reply is first stripped of
 * line ends and "OK" by a scan that knows where characters begin. PassWindow::WriteCommandRow ties
 * this to the window, asking it for the layout and handing the three cells back to it for display.
 */
#include "testrun/result_rows.h"

#include <algorithm>

#include "platform/text_codec.h"
#include "testrun/pass_window.h"

namespace {

// Bytes of the character that starts at text[at].
std::size_t CharacterLength(std::string_view text, std::size_t at, bool utf8) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80 || at + 1 >= text.size()) {
        return 1;
    }
    if (utf8) {
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return std::min(length, text.size() - at);
    }
    // A lead byte without a byte that can trail it is a character of its own, as on display.
    auto trail = static_cast<unsigned char>(text[at + 1]);
    // In GBK a trail byte may be an ASCII letter: in 81 4F 4B the 4F belongs to the first
    // character, so the bytes 4F 4B there are no "OK" and must stay.
    bool pair = lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
    return pair ? 2 : 1;
}

std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view with,
                       bool utf8) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        // The match is tested only at character starts, and near the end substr returns a shorter
        // piece that cannot equal the searched text.
        if (text.substr(at, what.size()) == what) {
            out.append(with);
            at += what.size();
        } else {
            std::size_t length = CharacterLength(text, at, utf8);
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string Shown(const char* planBytes) {
    return platform::BytesToUnicode(planBytes);
}

}  // namespace

std::string CleanReply(std::string_view reply) {
    // The encoding is decided once on the whole reply; both replacements swap ASCII only, so the
    // answer still holds for the second.
    bool utf8 = platform::IsValidUtf8(reply);
    std::string blanks = ReplaceAll(reply, "\r\n", " ", utf8);
    // "OK" goes wherever it stands, also inside a longer word: "\r\nAB\r\nOK\r\n" turns into " AB
    // OK " and then " AB  ".
    return ReplaceAll(blanks, "OK", "", utf8);
}

ResultRowTexts CommandRowTexts(int position, const CommandRecord& record, int passed,
                               int dispType) {
    ResultRowTexts row;
    row.firstCell = std::to_string(position + 1) + "、";
    if (dispType == 0) {
        row.firstCell += Shown(record.description);
    } else {
        row.firstCell += Shown(record.atCommand);
        if (record.setValue[0] != '\0') {
            row.firstCell += "=" + Shown(record.setValue);
        }
    }

    const char* verdict = passed ? "PASS" : "FAIL";
    row.verdictCell = verdict;
    // Type 2 has no expected value to compare with, so a pass shows the reply itself in both
    // layouts.
    if (passed && record.commandType == 2) {
        row.resultCell = platform::BytesToUnicode(CleanReply(record.reply));
    } else if (dispType == 0) {
        row.resultCell = verdict;
    } else if (passed) {
        row.resultCell = Shown(record.returnValue);
    } else {
        row.resultCell = platform::BytesToUnicode(CleanReply(record.reply));
    }
    return row;
}

void PassWindow::WriteCommandRow(int position, CommandRecord record, int passed) {
    ResultRowTexts row = CommandRowTexts(position, record, passed, DispType());
    AppendResultRow(row.firstCell.c_str(), row.resultCell.c_str(), row.verdictCell.c_str());
}
