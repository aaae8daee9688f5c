/*
 * Compiles a pattern and pulls a number out of a reply, either by that pattern or by scanning for
 * the first digit. Both ways fill a FoundNumber whose value comes from ParseNumber, so text and
 * value stay in step.
 */
#include "measure/reply_pattern.h"

#include <re2/re2.h>

#include <utility>

#include "measure/number_text.h"

namespace measure {
namespace {

RE2::Options PatternOptions() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    // The caller gets the error text through *problem, so RE2 need not log it too.
    options.set_log_errors(false);
    return options;
}

// The first optional sign, digits and decimal part in the text.
FoundNumber FirstNumber(std::string_view reply) {
    FoundNumber found;
    for (std::size_t at = 0; at < reply.size(); ++at) {
        if (!IsDigit(reply[at])) {
            continue;
        }
        // A sign counts when it touches the digits: "T=-7" gives "-7", while "5-3" gives "5".
        std::size_t start = at > 0 && (reply[at - 1] == '+' || reply[at - 1] == '-') ? at - 1 : at;
        std::size_t end = at;
        while (end < reply.size() && IsDigit(reply[end])) {
            ++end;
        }
        // The point is taken just with a digit behind it: "12." gives "12" and "1.2.3" gives
        // "1.2".
        if (end + 1 < reply.size() && reply[end] == '.' && IsDigit(reply[end + 1])) {
            end += 2;
            while (end < reply.size() && IsDigit(reply[end])) {
                ++end;
            }
        }
        found.matched = true;
        found.text = std::string(reply.substr(start, end - start));
        found.value = ParseNumber(found.text);
        return found;
    }
    return found;
}

}  // namespace

std::shared_ptr<const re2::RE2> CompilePattern(const std::string& pattern, std::string* problem) {
    auto compiled = std::make_shared<const RE2>(pattern, PatternOptions());
    if (!compiled->ok()) {
        *problem = "RE2 refuses it: " + compiled->error();
        return nullptr;
    }
    if (compiled->NumberOfCapturingGroups() < 1) {
        *problem = "it has no capture group ( ) to hold the number";
        return nullptr;
    }
    return compiled;
}

NumberFinder::NumberFinder(std::shared_ptr<const re2::RE2> pattern)
    : m_pattern(std::move(pattern)) {}

FoundNumber NumberFinder::Find(std::string_view reply) const {
    if (!m_pattern) {
        return FirstNumber(reply);
    }
    FoundNumber found;
    re2::StringPiece group;
    // group points into the reply, so its text is copied below. A group holding "12 V" leaves
    // matched true and value empty, which tells a bad number from no match.
    if (!RE2::PartialMatch(re2::StringPiece(reply.data(), reply.size()), *m_pattern, &group)) {
        return found;
    }
    found.matched = true;
    found.text = std::string(group.data(), group.size());
    found.value = ParseNumber(found.text);
    return found;
}

}  // namespace measure
