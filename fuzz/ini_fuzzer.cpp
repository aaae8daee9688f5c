// The INI text layer on random files: the index answers as the plain search does, a value written
// reads back as written and leaves every other key as it was, and the buffered reads of a file
// keep within their buffer whatever its size.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.h"
#include "fuzz/scratch_file.h"
#include "platform/ini_text.h"
#include "platform/private_profile.h"
#include "platform/text_codec.h"

namespace {

using fuzz::Require;
using platform::FindIniValue;

// A name or value that a written file can give back unchanged: one line, no blanks around it,
// no quotes around it, and for a section no ']', for a key no '='.
bool Writable(std::string_view text, bool section, bool key) {
    if (text.empty() || text != platform::TrimBlanks(text) || text.front() == '"' ||
        text.front() == '\'') {
        return false;
    }
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0' || (section && (c == ']' || c == '[')) ||
            (key && (c == '=' || c == '[' || c == ';'))) {
            return false;
        }
    }
    return true;
}

struct Entry {
    std::string section;
    std::string key;
    std::optional<std::string> value;
};

// Every key of every first-named section, with the value the plain search gives.
std::vector<Entry> Entries(std::string_view text) {
    std::vector<Entry> entries;
    for (std::string_view section : platform::IniSectionNames(text)) {
        for (std::string_view key : platform::IniKeyNames(text, section)) {
            std::optional<std::string_view> value = FindIniValue(text, section, key);
            entries.push_back({std::string(section), std::string(key),
                               value ? std::optional<std::string>(*value) : std::nullopt});
        }
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile scratch;
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(40);
    const std::string key = input.ConsumeRandomLengthString(40);
    const std::string value = input.ConsumeRandomLengthString(80);
    const std::size_t bufferSize = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    const std::string text = input.ConsumeRemainingBytesAsString();

    platform::IniIndex index(text);
    Require(index.Find(section, key) == FindIniValue(text, section, key),
            "the index finds what the plain search finds");
    const std::vector<Entry> before = Entries(text);
    for (const Entry& entry : before) {
        std::optional<std::string_view> found = index.Find(entry.section, entry.key);
        Require(found.has_value() == entry.value.has_value() && (!found || *found == *entry.value),
                "the index finds every key the plain search finds");
    }

    // A file that is not UTF-8 is read as code page 936, whose lead bytes take the next byte
    // along, so a written name or value keeps its meaning only when it cannot change how the
    // file is read: ASCII anywhere, UTF-8 into a file that is UTF-8.
    auto ascii = [](std::string_view bytes) {
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return false;
            }
        }
        return true;
    };
    const bool keepsEncoding = (ascii(section) && ascii(key) && ascii(value)) ||
                               (platform::IsValidUtf8(text) && platform::IsValidUtf8(section) &&
                                platform::IsValidUtf8(key) && platform::IsValidUtf8(value));
    if (keepsEncoding && Writable(section, true, false) && Writable(key, false, true) &&
        Writable(value, false, false)) {
        const std::string written = platform::IniWithValue(text, section, key, value);
        Require(FindIniValue(written, section, key) == std::optional<std::string_view>(value),
                "a value written reads back");
        for (const Entry& entry : before) {
            if (platform::SameName(entry.section, section) && platform::SameName(entry.key, key)) {
                continue;
            }
            std::optional<std::string_view> now = FindIniValue(written, entry.section, entry.key);
            Require(now.has_value() == entry.value.has_value() && (!now || *now == *entry.value),
                    "writing a value leaves every other key as it was");
        }
    }

    // The file reads: within the buffer, terminated, for a value, a key list and a section list.
    const std::string& path =
        scratch.Holding(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::vector<char> out(bufferSize + 1, '\x7f');
    for (auto [sectionArg, keyArg] :
         {std::pair{section.c_str(), key.c_str()}, std::pair{section.c_str(), (const char*)nullptr},
          std::pair{(const char*)nullptr, (const char*)nullptr}}) {
        std::size_t copied = platform::ProfileGetString(sectionArg, keyArg, "fallback", out.data(),
                                                        bufferSize, path.c_str());
        Require(bufferSize == 0 ? copied == 0 : copied < bufferSize, "a read fits its buffer");
        Require(out[bufferSize] == '\x7f', "nothing is written past the buffer");
        Require(bufferSize == 0 || out[copied] == '\0', "a read is terminated");
    }
    return 0;
}
