#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace measure {

// Why RE2 will not take a plan's PATTERN (it does not compile, or has no capture group to
// hold the number); nullopt when it will.
std::optional<std::string> PatternProblem(const std::string& pattern);

// What a reply gave for a number.
struct FoundNumber {
    std::optional<double> value;
    // The text found: the capture group's, or the first number's; empty when nothing matched.
    std::string text;
    bool matched = false;
};

// Finds the number of a reply as received, its bytes matched as they are (Latin-1 to RE2, so
// that every byte is a character and GBK text cannot make it fail): the first capture group of
// the first match of the pattern, which must be a whole number (ParseNumber), or without a
// pattern the first number in the reply. RE2 matches in time linear in the reply.
class NumberFinder {
public:
    // The pattern must be one PatternProblem accepts.
    explicit NumberFinder(const std::optional<std::string>& pattern);
    ~NumberFinder();
    NumberFinder(NumberFinder&&) noexcept;
    NumberFinder& operator=(NumberFinder&&) noexcept;

    FoundNumber Find(std::string_view reply) const;

private:
    std::unique_ptr<re2::RE2> m_pattern;
};

}  // namespace measure
