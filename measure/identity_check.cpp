/*
 * Looks for an identity number in a reply and judges it. CheckIdentity takes the first digit run
 * of fitting length, tests an ICCID's prefix, then calls LuhnValid, and records the first test
 * that fails as the reason.
 */
#include "measure/identity_check.h"

#include "measure/number_text.h"

namespace measure {

bool LuhnValid(std::string_view digits) {
    if (digits.size() < 2) {
        return false;
    }
    int sum = 0;
    // Counted from the right, the check digit itself is not doubled, but its neighbour is. The
    // input must be digits only.
    bool twice = false;
    for (auto at = digits.rbegin(); at != digits.rend(); ++at) {
        int digit = *at - '0';
        if (twice) {
            digit *= 2;
            // Taking off 9 equals adding the two digits: 7 doubles to 14 and counts as 5.
            digit -= digit > 9 ? 9 : 0;
        }
        sum += digit;
        twice = !twice;
    }
    return sum % 10 == 0;
}

IdentityCheck CheckIdentity(IdentityKind kind, std::string_view reply) {
    const std::size_t shortest = kind == IdentityKind::kImei ? 15 : 18;
    const std::size_t longest = kind == IdentityKind::kImei ? 15 : 20;
    const std::string name = IdentityName(kind);
    IdentityCheck check;
    check.kind = kind;
    for (std::size_t at = 0; at < reply.size();) {
        if (!IsDigit(reply[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < reply.size() && IsDigit(reply[end])) {
            ++end;
        }
        if (end - at >= shortest && end - at <= longest) {
            check.value = std::string(reply.substr(at, end - at));
            break;
        }
        // A run of the wrong length is skipped whole, so no part of a longer number is taken.
        at = end;
    }
    if (!check.value) {
        check.reason = "no " + name + " in the reply";
    } else if (kind == IdentityKind::kIccid && !check.value->starts_with("89")) {
        check.reason = name + " " + *check.value + ": does not start with 89";
    } else if (!LuhnValid(*check.value)) {
        check.reason = name + " " + *check.value + ": check digit";
    } else {
        check.passed = true;
    }
    return check;
}

}  // namespace measure
