#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace measure {

// A plan's PATTERN compiled, Latin-1 to RE2 so that every byte is a character; null with
// *problem set when RE2 will not take it (it does not compile, or has no capture group to hold
// the number).
std::shared_ptr<const re2::RE2> CompilePattern(const std::string& pattern, std::string* problem);

// What a reply gave for a number.
struct FoundNumber {
    std::optional<double> value;
    // The text found: the capture group's, or the first number's; empty when nothing matched.
    std::string text;
    bool matched = false;
};

// Finds the number of a reply as received, its bytes matched as they are (GBK text cannot
// make it fail): the first capture group of the first match of the pattern, which must be a
// whole number (ParseNumber), or without a pattern the first number in the reply. RE2 matches
// in time linear in the reply.
class NumberFinder {
public:
    // A pattern CompilePattern made, or null for the first number.
    explicit NumberFinder(std::shared_ptr<const re2::RE2> pattern);

    FoundNumber Find(std::string_view reply) const;

private:
    std::shared_ptr<const re2::RE2> m_pattern;
};

}  // namespace measure
