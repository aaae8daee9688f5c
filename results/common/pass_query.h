#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_record.h"

namespace results {

// Which passes a reader asks for; every field that is set must match.
struct PassFilter {
    std::optional<std::int64_t> sinceMs;  // started at or after, ms since the epoch (UTC)
    std::optional<std::int64_t> untilMs;  // started before
    std::optional<std::string> card;      // the card's IMEI, exactly
    std::optional<Verdict> verdict;
    std::optional<std::string> station;  // exactly
    // The plan's SHA-256, or a prefix of it, in hex digits of either case; anything else is
    // kBadInput.
    std::optional<std::string> planSha;
};

// One line of a listing.
struct PassSummary {
    std::string id;
    std::string station;
    int socket = 0;
    std::int64_t startedAtMs = 0;
    std::optional<std::string> card;  // IMEI
    Verdict verdict = Verdict::kNone;
    std::optional<std::string> reason;
    std::optional<std::string> failedCommand;  // sent text of the command that failed
};

struct CommandFailureCount {
    // The failing command's section and description; passes whose failing commands read the
    // same, in any plan, count together. A FAIL without a failing command (no device, open
    // failed) counts under its reason as description, with an empty section.
    std::string section;
    std::string description;
    std::int64_t count = 0;
    double share = 0;  // of all FAIL passes

    bool operator==(const CommandFailureCount&) const = default;
};

struct PassStats {
    std::int64_t passes = 0;
    std::int64_t passed = 0;
    std::int64_t failed = 0;
    std::int64_t none = 0;
    // PASS among passes with a verdict (PASS + FAIL); nullopt when there are none.
    std::optional<double> passRate;
    // A card is an IMEI, counted by its first pass among all the store holds (by start, then
    // by order of storing): it is a card of the passes taken in when that pass is. So a card
    // first tested last month and tested again this month is one of last month's cards, and
    // the figures of any period add up from those of its hours.
    //
    // First-pass yield: of the cards whose first pass with a verdict is taken in, the share
    // whose that pass passed; passes without a verdict do not count. nullopt when there is no
    // such card.
    std::optional<double> firstPassYield;
    std::int64_t cards = 0;          // cards first tested in the passes taken in
    std::int64_t cardsRetested = 0;  // of those, tested more than once (so far)
    // At most 10, most frequent first; equal counts by section, then description.
    std::vector<CommandFailureCount> topFailures;
    // Of all passes; of an even number, the mean of the two middle ones (rounded down).
    std::optional<std::int64_t> medianDurationMs;
    // How far the median may lie from the durations' own: 0 when worked out from the passes,
    // half a bin's width when from durations counted in bins (the line's server).
    std::int64_t medianWithinMs = 0;
    // The clock hour (local time) in which most cards were first tested, and how many; a pass
    // without an IMEI counts as a card of its own. Of equal hours, the earliest. The start is
    // in ms since the epoch (UTC).
    std::int64_t busiestHourCards = 0;
    std::optional<std::int64_t> busiestHourStartMs;

    bool operator==(const PassStats&) const = default;
};

}  // namespace results
