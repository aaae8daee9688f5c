/*
 * Reads and edits INI text held in memory, working with views and byte offsets into it. IniScanner
 * cuts the text into lines and ClassifyLine tells sections, keys and other lines apart. Single
 * lookups and edits walk the text through LocateKey, while IniIndex walks it once, keeps sorted
 * hashes with line offsets, and parses a line again only when its hash matches. Both ways ignore
 * ASCII case and let the first section of a name, and the first key within it, win. IniWithValue
 * returns a new text and leaves the lines it does not touch byte for byte as they were.
 */
#include "platform/ini_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/text_codec.h"

namespace platform {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kNewLine = "\r\n";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Text that is not UTF-8 is code page 936, whose trail bytes can be '[', ']' or ASCII letters;
// such a byte is part of a character, never a bracket or a letter of its own.
std::size_t CharLength(std::string_view text, std::size_t i, bool gbk) {
    // A lead byte at the very end has no trail byte and counts as a single character.
    if (gbk && i + 1 < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        auto trail = static_cast<unsigned char>(text[i + 1]);
        if (lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
            return 2;
        }
    }
    return 1;
}

// Strips one pair of equal quotes at most: "a" in double quotes gives a, while a lone quote or a
// mismatched pair stays as it is.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\'')) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Where the line starting at from ends: its first CR or LF, or npos. Every profile read walks
// the file up to its key, so this search is most of the cost of a read; find_first_of would
// make a library call per byte.
std::size_t FindLineEnd(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Sets only kind, name and value; the offsets are the caller's to fill in. A semicolon starts a
// comment only at the front of a line, so in A=1;x the value is 1;x.
void ClassifyLine(std::string_view content, IniLine& line) {
    std::string_view body = TrimBlanks(content);
    line.kind = IniLine::Kind::Other;
    line.name = {};
    line.value = {};
    if (body.empty() || body.front() == ';') {
        return;
    }
    if (body.front() == '[') {
        std::string_view inside = body.substr(1);
        bool gbk = !IsValidUtf8(body);
        std::size_t close = 0;
        // Stepping by whole characters keeps a trail byte 0x5D from ending the name early. Without
        // a closing bracket the rest of the line is the name.
        while (close < inside.size() && inside[close] != ']') {
            close += CharLength(inside, close, gbk);
        }
        inside = inside.substr(0, close);
        line.kind = IniLine::Kind::Section;
        line.name = TrimBlanks(inside);
        return;
    }
    // The first equals sign divides the line, so a=b=c has the name a and the value b=c.
    std::size_t eq = body.find('=');
    if (eq == std::string_view::npos) {
        return;
    }
    line.kind = IniLine::Kind::Key;
    line.name = TrimBlanks(body.substr(0, eq));
    line.value = TrimBlanks(body.substr(eq + 1));
}

// Positions of the interesting lines of one section, found in one walk over the text.
struct SectionSpot {
    bool found = false;
    std::size_t afterLastLine = 0;  // where a new key goes: after the header or last key line
    // False when the line runs to the end of the text without CR or LF; a key added after it then
    // needs a line break first.
    bool lastLineTerminated = true;
    std::optional<IniLine> key;
};

// Line names come trimmed from the scanner, so section and key must be trimmed by the caller to
// match.
SectionSpot LocateKey(std::string_view text, std::string_view section, std::string_view key) {
    SectionSpot spot;
    IniScanner scanner(text);
    IniLine line;
    bool inside = false;
    while (scanner.Next(line)) {
        if (line.kind == IniLine::Kind::Section) {
            if (spot.found) {
                break;  // only the first section of a name counts
            }
            inside = SameName(line.name, section);
            if (inside) {
                spot.found = true;
                spot.afterLastLine = line.next;
                spot.lastLineTerminated = line.next > line.end;
            }
        } else if (inside && line.kind == IniLine::Kind::Key) {
            if (SameName(line.name, key)) {
                spot.key = line;
                break;
            }
            // Only the header and key lines move the insertion point, so a new key goes before
            // blank lines and comments that trail the section.
            spot.afterLastLine = line.next;
            spot.lastLineTerminated = line.next > line.end;
        }
    }
    return spot;
}

// FNV-1a over the name with ASCII letters folded: names that SameName finds equal hash alike.
std::uint32_t FoldedHash(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        // Letters that are trail bytes of code page 936 are folded too. That can only make
        // different names collide, which SameName sorts out after a hash match.
        hash = (hash ^ static_cast<unsigned char>(LowerAscii(c))) * 16777619u;
    }
    return hash;
}

// The line that starts at offset begin, classified as the scanner does.
IniLine LineAt(std::string_view text, std::size_t begin) {
    std::size_t end = FindLineEnd(text, begin);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    // The next offset is not worked out here; the index lookups need only name and value.
    IniLine line;
    line.begin = begin;
    line.end = end;
    ClassifyLine(text.substr(begin, end - begin), line);
    return line;
}

// Ties on the hash fall back to file position, which keeps duplicates in file order after an
// unstable sort.
bool EarlierInOrder(std::uint32_t hashA, std::size_t lineA, std::uint32_t hashB,
                    std::size_t lineB) {
    return hashA != hashB ? hashA < hashB : lineA < lineB;
}

}  // namespace

IniScanner::IniScanner(std::string_view text) : m_text(text), m_pos(0) {
    // Skipped so that a bracket right after the mark is still the first character of its line.
    // Offsets go on counting from the start of the text, mark included.
    if (m_text.starts_with(kUtf8Bom)) {
        m_pos = kUtf8Bom.size();
    }
}

bool IniScanner::Next(IniLine& line) {
    // A text that ends with a line break yields no extra empty line after it.
    if (m_pos >= m_text.size()) {
        return false;
    }
    std::size_t end = FindLineEnd(m_text, m_pos);
    std::size_t next;
    if (end == std::string_view::npos) {
        end = m_text.size();
        // next equals end only for an unterminated last line, and LocateKey relies on that to
        // detect one.
        next = end;
    } else if (m_text[end] == '\r' && end + 1 < m_text.size() && m_text[end + 1] == '\n') {
        next = end + 2;
    } else {
        next = end + 1;
    }
    line.begin = m_pos;
    line.end = end;
    line.next = next;
    ClassifyLine(m_text.substr(m_pos, end - m_pos), line);
    m_pos = next;
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // The encoding is judged from a alone. Equal sizes, checked above, keep the reads of b within
    // bounds.
    bool gbk = !IsValidUtf8(a);
    for (std::size_t i = 0; i < a.size();) {
        std::size_t length = CharLength(a, i, gbk);
        // Only single bytes are compared without case; a two-byte character must match exactly,
        // since its trail byte may look like a letter.
        if (length == 1 ? LowerAscii(a[i]) != LowerAscii(b[i])
                        : a.substr(i, length) != b.substr(i, length)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::optional<std::string_view> FindIniValue(std::string_view text, std::string_view section,
                                             std::string_view key) {
    SectionSpot spot = LocateKey(text, TrimBlanks(section), TrimBlanks(key));
    if (!spot.key) {
        return std::nullopt;
    }
    // The view points into text, so it is valid only as long as the caller's text.
    return Unquote(spot.key->value);
}

IniIndex::IniIndex(std::string_view text) : m_text(text) {
    auto byHash = [](const Entry& a, const Entry& b) {
        return EarlierInOrder(a.hash, a.line, b.hash, b.line);
    };
    // Ends the latest section's key range and sorts just that range. It must run before the next
    // section is added and once more after the loop, or the last section's keys would stay out of
    // reach.
    auto closeSection = [this, &byHash] {
        if (!m_sections.empty()) {
            Section& last = m_sections.back();
            last.keysEnd = m_keys.size();
            std::sort(m_keys.begin() + last.keysBegin, m_keys.end(), byHash);
        }
    };
    IniScanner scanner(text);
    IniLine line;
    while (scanner.Next(line)) {
        if (line.kind == IniLine::Kind::Section) {
            closeSection();
            // The key range starts empty at the current end of m_keys; closeSection moves its end.
            m_sections.push_back(
                {{FoldedHash(line.name), line.begin}, m_keys.size(), m_keys.size()});
        } else if (line.kind == IniLine::Kind::Key && !m_sections.empty()) {
            m_keys.push_back({FoldedHash(line.name), line.begin});
        }
    }
    closeSection();
    // Sorted only after the walk, because closeSection takes the last element as the section being
    // read. Key ranges are positions in m_keys, so reordering the sections does not disturb them.
    std::sort(m_sections.begin(), m_sections.end(), [](const Section& a, const Section& b) {
        return EarlierInOrder(a.entry.hash, a.entry.line, b.entry.hash, b.entry.line);
    });
}

std::vector<IniIndex::Section>::const_iterator IniIndex::FirstSection(
    std::string_view section) const {
    // Equal hashes come in file order, so the first name that matches is the file's first.
    std::uint32_t hash = FoldedHash(section);
    auto found = std::lower_bound(
        m_sections.begin(), m_sections.end(), hash,
        [](const Section& item, std::uint32_t wanted) { return item.entry.hash < wanted; });
    for (; found != m_sections.end() && found->entry.hash == hash; ++found) {
        // Different names can share a hash, so the name in the text decides.
        if (SameName(LineAt(m_text, found->entry.line).name, section)) {
            return found;
        }
    }
    return m_sections.end();
}

std::optional<std::string_view> IniIndex::Find(std::string_view section,
                                               std::string_view key) const {
    auto found = FirstSection(TrimBlanks(section));
    if (found == m_sections.end()) {
        return std::nullopt;
    }
    // Only the first section of the name is searched; a key that stands only in a later section of
    // the same name is not found, just as in LocateKey.
    key = TrimBlanks(key);
    std::uint32_t hash = FoldedHash(key);
    auto last = m_keys.begin() + found->keysEnd;
    auto candidate = std::lower_bound(
        m_keys.begin() + found->keysBegin, last, hash,
        [](const Entry& item, std::uint32_t wanted) { return item.hash < wanted; });
    for (; candidate != last && candidate->hash == hash; ++candidate) {
        // Keys with equal hashes come in file order, so the first of several duplicates is
        // returned.
        IniLine line = LineAt(m_text, candidate->line);
        if (SameName(line.name, key)) {
            return Unquote(line.value);
        }
    }
    return std::nullopt;
}

bool IniIndex::HasSection(std::string_view section) const {
    return FirstSection(TrimBlanks(section)) != m_sections.end();
}

// Names come in file order, and a section that occurs twice is listed twice.
std::vector<std::string_view> IniSectionNames(std::string_view text) {
    std::vector<std::string_view> names;
    IniScanner scanner(text);
    IniLine line;
    while (scanner.Next(line)) {
        if (line.kind == IniLine::Kind::Section) {
            names.push_back(line.name);
        }
    }
    return names;
}

std::vector<std::string_view> IniKeyNames(std::string_view text, std::string_view section) {
    section = TrimBlanks(section);
    std::vector<std::string_view> names;
    IniScanner scanner(text);
    IniLine line;
    bool inside = false;
    bool seen = false;
    while (scanner.Next(line)) {
        if (line.kind == IniLine::Kind::Section) {
            if (seen) {
                break;
            }
            // Both flags turn true at the first match, and the next header of whatever name then
            // ends the walk.
            inside = seen = SameName(line.name, section);
        } else if (inside && line.kind == IniLine::Kind::Key) {
            names.push_back(line.name);
        }
    }
    return names;
}

// The value is written as given, without quotes added. The edit is one of three: replace the key's
// line, add a line to the section, or append a new section.
std::string IniWithValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value) {
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    std::string entry;
    entry.append(key).append("=").append(value);

    SectionSpot spot = LocateKey(text, section, key);
    std::string result;
    // The 8 covers the two brackets and up to three line breaks of two bytes each.
    result.reserve(text.size() + entry.size() + section.size() + 8);
    if (spot.key) {
        result.append(text.substr(0, spot.key->begin)).append(entry);
        // Resuming at end, not next, keeps the line's own terminator. Blanks and quotes of the old
        // line go: setting A to 2 turns " A = 1" into "A=2".
        result.append(text.substr(spot.key->end));
    } else if (spot.found) {
        result.append(text.substr(0, spot.afterLastLine));
        // With [S] and an unterminated A=1 as the last line, B=2 would otherwise be glued on as
        // A=1B=2.
        if (!spot.lastLineTerminated) {
            result.append(kNewLine);
        }
        result.append(entry).append(kNewLine);
        result.append(text.substr(spot.afterLastLine));
    } else {
        result.append(text);
        // A text that is empty or holds only the byte order mark gets no blank line before its
        // first section.
        if (result.size() > (text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0) &&
            result.back() != '\n' && result.back() != '\r') {
            result.append(kNewLine);
        }
        result.append("[").append(section).append("]").append(kNewLine);
        result.append(entry).append(kNewLine);
    }
    return result;
}

// Reads as far as the digits go and ignores the rest: 12ab gives 12, and text without leading
// digits gives 0. Blanks are not skipped, so the value should come trimmed.
int ParseIniInt(std::string_view value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    std::uint32_t result = 0;
    // The prefix is consumed even if no hex digit follows, so 0x gives 0; 0x1F gives 1 * 16 + 15 =
    // 31.
    if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
        for (i += 2; i < value.size(); ++i) {
            char c = LowerAscii(value[i]);
            std::uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else {
                break;
            }
            result = result * 16u + digit;
        }
    } else {
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
            // Unsigned arithmetic wraps on overflow instead of being undefined: 4294967295 comes
            // out as -1.
            result = result * 10u + static_cast<std::uint32_t>(value[i] - '0');
        }
    }
    if (negative) {
        // Negated while still unsigned, so that -2147483648 works without signed overflow.
        result = 0u - result;
    }
    return static_cast<std::int32_t>(result);
}

}  // namespace platform
