#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "measure/identity_check.h"
#include "measure/measure_rule.h"
#include "measure/reply_pattern.h"

namespace measure {

// A command's number as judged.
struct Measurement {
    std::string name;
    std::optional<double> value;  // none when the reply gave no number
    std::optional<double> low;
    std::optional<double> high;
    std::optional<std::string> unit;
    bool passed = false;
    std::optional<std::string> reason;  // "RSSI 5 below LOW 10"
};

struct Judgement {
    std::optional<Measurement> measurement;
    std::optional<IdentityCheck> check;

    bool Passed() const;
    // Why it failed, the measurement's reason first; empty when it passed.
    std::string Reason() const;
};

// Judges replies by a rule, its pattern compiled once.
class MeasureJudge {
public:
    explicit MeasureJudge(MeasureRule rule);

    // The reply as received, the command's echo left out.
    Judgement Judge(std::string_view reply) const;

private:
    MeasureRule m_rule;
    NumberFinder m_finder;
};

}  // namespace measure
