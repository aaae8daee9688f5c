#pragma once

#include <memory>
#include <optional>
#include <string>

#include "measure/number_text.h"

namespace re2 {
class RE2;
}

// What a plan's command asks of its reply besides its text: a number under a name, found by a
// pattern or as the first number, within inclusive limits; and an identity the reply must
// hold. The keys are MEASURE, PATTERN, LOW, HIGH, UNIT and CHECK of the command's section.
namespace measure {

enum class IdentityKind { kImei, kIccid };

// The keys' texts as the section has them; a key that is missing is nullopt.
struct MeasureKeys {
    std::optional<std::string> measure = std::nullopt;
    std::optional<std::string> pattern = std::nullopt;
    std::optional<std::string> low = std::nullopt;
    std::optional<std::string> high = std::nullopt;
    std::optional<std::string> unit = std::nullopt;
    std::optional<std::string> check = std::nullopt;

    bool Any() const { return measure || pattern || low || high || unit || check; }
};

struct MeasureRule {
    // Empty when only the identity is checked.
    std::string name;
    // The expression whose first capture group holds the number, and it compiled; none: the
    // first number.
    std::optional<std::string> pattern;
    std::shared_ptr<const re2::RE2> compiled;
    std::optional<double> low;
    std::optional<double> high;
    std::optional<std::string> unit;
    std::optional<IdentityKind> check;
};

inline constexpr std::size_t kMaxNameBytes = 32;

// What is wrong with the keys, and the key it is told of.
struct RuleError {
    const char* key = "";
    std::string message;
};

// The rule of the keys, when they hold any; nullopt with *error set to what is wrong (an
// expression RE2 refuses or without a capture group, a limit that is not a number, LOW above
// HIGH, an unknown CHECK, a name that is not a name, limits or a pattern without MEASURE).
std::optional<MeasureRule> ReadMeasureRule(const MeasureKeys& keys, RuleError* error);

const char* IdentityName(IdentityKind kind);

}  // namespace measure
