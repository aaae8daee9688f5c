/*
 * Checks a section's key texts and turns them into one spec: identity, then name, pattern and
 * limits, stopping at the first key that is wrong. A failure puts the key and a message into
 * *error, which must not be null, and returns nullopt, so a half-filled spec does not get out.
 * CompilePattern and ParseNumber judge the pattern and the limits.
 */
#include "measure/measure_spec.h"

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
               std::optional<double>& limit, SpecError* error) {
    // A missing limit is no error: limit stays empty and the caller goes on.
    if (!text) {
        return true;
    }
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

std::optional<MeasureSpec> ReadMeasureSpec(const MeasureKeys& keys, SpecError* error) {
    MeasureSpec spec;
    if (keys.check) {
        std::string_view check = platform::TrimBlanks(*keys.check);
        if (check == "IMEI") {
            spec.check = IdentityKind::kImei;
        } else if (check == "ICCID") {
            spec.check = IdentityKind::kIccid;
        } else {
            *error = {"CHECK", "CHECK \"" + *keys.check + "\" is neither IMEI nor ICCID"};
            return std::nullopt;
        }
    }
    if (!keys.measure) {
        // CHECK alone is enough, and so are no keys at all; the spec then goes back with an empty
        // name.
        if (keys.pattern || keys.low || keys.high || keys.unit) {
            *error = {"MEASURE",
                      "PATTERN, LOW, HIGH and UNIT belong to a MEASURE, which the section lacks"};
            return std::nullopt;
        }
        return spec;
    }
    spec.name = std::string(platform::TrimBlanks(*keys.measure));
    if (spec.name.empty() || spec.name.size() > kMaxNameBytes ||
        !std::all_of(spec.name.begin(), spec.name.end(), IsNameByte)) {
        *error = {"MEASURE", "MEASURE \"" + *keys.measure +
                                 "\" is not a name: letters, digits, '_', '-' and '.', at "
                                 "most 32 bytes"};
        return std::nullopt;
    }
    if (keys.pattern) {
        std::string refused;
        // refused is filled just when the result is null, so it is read in that branch alone.
        spec.compiled = CompilePattern(*keys.pattern, &refused);
        if (!spec.compiled) {
            *error = {"PATTERN", "PATTERN \"" + *keys.pattern + "\": " + refused};
            return std::nullopt;
        }
        spec.pattern = *keys.pattern;
    }
    if (!ReadLimit(keys.low, "LOW", spec.low, error) ||
        !ReadLimit(keys.high, "HIGH", spec.high, error)) {
        return std::nullopt;
    }
    // Equal limits pass. LOW 5 with HIGH 4.5 is refused as "LOW 5 is above HIGH 4.5".
    if (spec.low && spec.high && *spec.low > *spec.high) {
        *error = {"LOW",
                  "LOW " + NumberText(*spec.low) + " is above HIGH " + NumberText(*spec.high)};
        return std::nullopt;
    }
    // Unlike the name, the unit is kept as written, blanks included.
    spec.unit = keys.unit;
    return spec;
}

}  // namespace measure
