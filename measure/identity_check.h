#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "measure/measure_rule.h"

namespace measure {

// An identity a reply must hold: an IMEI is 15 digits, an ICCID 18 to 20 digits starting
// with 89, each ending in a Luhn check digit. The reply's first run of digits of such a
// length is the one judged (an ICCID's trailing F of some modules is not read).
struct IdentityCheck {
    IdentityKind kind = IdentityKind::kImei;
    std::optional<std::string> value;  // none when the reply holds no run of that length
    bool passed = false;
    std::optional<std::string> reason;  // "IMEI 354237065082227: check digit"
};

IdentityCheck CheckIdentity(IdentityKind kind, std::string_view reply);

// Whether the last digit is the Luhn check digit of the others.
bool LuhnValid(std::string_view digits);

}  // namespace measure
