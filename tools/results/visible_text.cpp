#include "tools/results/visible_text.h"

#include <cstdio>

namespace {

// Valid but escaped: C1 controls (U+009B is CSI, with which a card could rewrite the screen),
// and the controls and marks of bidirectional text and the line and paragraph separators,
// which reorder or break what follows them on screen.
bool IsHiddenCodePoint(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at the start of text (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF) and its code point; 0 when there is none.
std::size_t Utf8Sequence(std::string_view text, char32_t& c) {
    auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return length;
}

}  // namespace

std::string VisibleText(std::string_view utf8) {
    std::string shown;
    shown.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        char c = utf8[at];
        unsigned char byte = static_cast<unsigned char>(c);
        char escaped[12];
        if (byte >= 0x80) {
            char32_t codePoint = 0;
            std::size_t length = Utf8Sequence(utf8.substr(at), codePoint);
            if (length == 0) {
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                shown += escaped;
                ++at;
            } else if (IsHiddenCodePoint(codePoint)) {
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(codePoint));
                shown += escaped;
                at += length;
            } else {
                shown.append(utf8.substr(at, length));
                at += length;
            }
            continue;
        }
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
        ++at;
    }
    return shown;
}
