#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// INI text as the station's plan files were written for it: pure functions over the file's
// bytes, so the file access in private_profile.cpp only moves bytes.
namespace platform {

struct IniLine {
    enum class Kind { Other, Section, Key };
    Kind kind = Kind::Other;
    std::string_view name;   // section name or key, blanks around it removed
    std::string_view value;  // key's value, blanks around it removed, quotes kept
    std::size_t begin = 0;   // offset of the line's first byte
    std::size_t end = 0;     // offset just past its last byte, terminator excluded
    std::size_t next = 0;    // offset of the following line
};

// Walks the lines of a file's text; a UTF-8 byte-order mark at the start is skipped.
class IniScanner {
public:
    explicit IniScanner(std::string_view text);
    bool Next(IniLine& line);

private:
    std::string_view m_text;
    std::size_t m_pos;
};

std::string_view TrimBlanks(std::string_view text);

// True when a and b are equal without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

// The value of key in the first section named section, one outer pair of matching quotes
// removed; nullopt when the section or the key is missing.
std::optional<std::string_view> FindIniValue(std::string_view text, std::string_view section,
                                             std::string_view key);

// The sections and keys of one text, found in one walk over it, so that each later look-up
// costs about as much as the names it compares. It answers as FindIniValue does and refers to
// the text, which must outlive it and stay unchanged.
class IniIndex {
public:
    explicit IniIndex(std::string_view text);

    // FindIniValue(text, section, key).
    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

    // A section of this name exists.
    bool HasSection(std::string_view section) const;

private:
    struct Entry {
        std::uint32_t hash;  // of the name with ASCII letters in lower case
        std::size_t line;    // offset of the line's first byte
    };
    struct Section {
        Entry entry;
        std::size_t keysBegin;  // its key lines in m_keys
        std::size_t keysEnd;
    };

    // The first section named section, or m_sections.end().
    std::vector<Section>::const_iterator FirstSection(std::string_view section) const;

    std::string_view m_text;
    std::vector<Section> m_sections;  // ordered by hash, then file order
    std::vector<Entry> m_keys;        // each section's keys ordered by hash, then file order
};

// Names of all sections, in file order.
std::vector<std::string_view> IniSectionNames(std::string_view text);

// Keys of the first section named section, in file order.
std::vector<std::string_view> IniKeyNames(std::string_view text, std::string_view section);

// The file's text with key set to value in section; every other byte stays as it was.
std::string IniWithValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value);

// The integer reading of a value: sign, decimal or 0x-hexadecimal digits, wrapping modulo 2^32.
int ParseIniInt(std::string_view value);

}  // namespace platform
