/*
 * Turns the text of a section's keys into a checked MeasureRule. ReadMeasureRule settles CHECK
 * first, then the measurement's name, pattern and limits, and stops at the first fault, with the
 * key and a message in error. A rule that comes back has therefore passed every test here.
 */
#include "measure/measure_rule.h"

#include <algorithm>

#include "measure/reply_pattern.h"
#include "platform/ini_text.h"

namespace measure {
namespace {

bool IsNameByte(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-' ||
           c == '.';
}

// A limit's value, or the error that names it.
bool ReadLimit(const std::optional<std::string>& text, const char* key,
               std::optional<double>& limit, RuleError* error) {
    if (!text) {
        return true;
    }
    // Blanks are trimmed for parsing only; the message quotes the text as written.
    limit = ParseNumber(platform::TrimBlanks(*text));
    if (!limit) {
        *error = {key, std::string(key) + " \"" + *text + "\" is not a number"};
        return false;
    }
    return true;
}

}  // namespace

const char* IdentityName(IdentityKind kind) {
    return kind == IdentityKind::kImei ? "IMEI" : "ICCID";
}

// error must not be null: it is written without a test on failure, and left alone on success.
std::optional<MeasureRule> ReadMeasureRule(const MeasureKeys& keys, RuleError* error) {
    MeasureRule rule;
    if (keys.check) {
        std::string_view check = platform::TrimBlanks(*keys.check);
        if (check == "IMEI") {
            rule.check = IdentityKind::kImei;
        } else if (check == "ICCID") {
            rule.check = IdentityKind::kIccid;
        } else {
            *error = {"CHECK", "CHECK \"" + *keys.check + "\" is neither IMEI nor ICCID"};
            return std::nullopt;
        }
    }
    if (!keys.measure) {
        if (keys.pattern || keys.low || keys.high || keys.unit) {
            *error = {"MEASURE",
                      "PATTERN, LOW, HIGH and UNIT belong to a MEASURE, which the section lacks"};
            return std::nullopt;
        }
        // The name stays empty, which tells MeasureJudge to make no measurement; only the check,
        // if there is one, applies.
        return rule;
    }
    rule.name = std::string(platform::TrimBlanks(*keys.measure));
    if (rule.name.empty() || rule.name.size() > kMaxNameBytes ||
        !std::all_of(rule.name.begin(), rule.name.end(), IsNameByte)) {
        *error = {"MEASURE", "MEASURE \"" + *keys.measure +
                                 "\" is not a name: letters, digits, '_', '-' and '.', at "
                                 "most 32 bytes"};
        return std::nullopt;
    }
    if (keys.pattern) {
        std::string refused;
        rule.compiled = CompilePattern(*keys.pattern, &refused);
        if (!rule.compiled) {
            *error = {"PATTERN", "PATTERN \"" + *keys.pattern + "\": " + refused};
            return std::nullopt;
        }
        rule.pattern = *keys.pattern;
    }
    // The || stops at a bad LOW, so its error is not overwritten by one about HIGH.
    if (!ReadLimit(keys.low, "LOW", rule.low, error) ||
        !ReadLimit(keys.high, "HIGH", rule.high, error)) {
        return std::nullopt;
    }
    // Equal limits are allowed: LOW 10 with HIGH 10 accepts exactly 10. Without this test a
    // reversed pair would refuse every number.
    if (rule.low && rule.high && *rule.low > *rule.high) {
        *error = {"LOW",
                  "LOW " + NumberText(*rule.low) + " is above HIGH " + NumberText(*rule.high)};
        return std::nullopt;
    }
    rule.unit = keys.unit;
    return rule;
}

}  // namespace measure
