/*
 * Translates verdicts and outcomes to and from their names through one shared table, so both enums
 * are written and read alike.
 */
#include "results/common/pass_record.h"

namespace results {

namespace {

// Indexed by enum value: the order must match the enumerators of both Verdict and Outcome, and
// Parse's bound of 3 the length.
constexpr const char* kNames[] = {"PASS", "FAIL", "NONE"};

template <typename E>
std::optional<E> Parse(std::string_view name) {
    for (int i = 0; i < 3; ++i) {
        // Exact match, so "pass" gives nullopt.
        if (name == kNames[i]) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

}  // namespace

const char* VerdictName(Verdict verdict) {
    return kNames[static_cast<int>(verdict)];
}

const char* OutcomeName(Outcome outcome) {
    return kNames[static_cast<int>(outcome)];
}

std::optional<Verdict> ParseVerdict(std::string_view name) {
    return Parse<Verdict>(name);
}

Verdict StoredVerdict(std::string_view name) {
    return ParseVerdict(name).value_or(Verdict::kNone);
}

std::optional<Outcome> ParseOutcome(std::string_view name) {
    return Parse<Outcome>(name);
}

}  // namespace results
