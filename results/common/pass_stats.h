#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/local_calendar.h"
#include "results/common/pass_query.h"

namespace results {

// What the statistics read of one pass; the texts need to live only while Add runs.
struct PassFacts {
    std::int64_t seq = 0;  // insertion order, to order passes that started in the same ms
    std::int64_t startedAtMs = 0;
    std::int64_t durationMs = 0;
    std::optional<std::string_view> card;
    Verdict verdict = Verdict::kNone;
    std::optional<std::string_view> reason;
    std::optional<std::int64_t> failedStep;
};

// The yield: PASS among the passes with a verdict (PASS and FAIL); nullopt when there are
// none.
std::optional<double> Yield(std::int64_t passed, std::int64_t failed);

// Section and description of a step.
using StepName = std::pair<std::string, std::string>;

// PassStats::topFailures of FAIL passes counted by the failing command's name (an empty section
// and the reason for those without one); failed is the number of FAIL passes.
std::vector<CommandFailureCount> TopFailures(const std::map<StepName, std::int64_t>& fails,
                                             std::int64_t failed);

// PassStats::medianDurationMs of durations given as how many passes took each; nullopt for
// none.
std::optional<std::int64_t> MedianOfCounts(const std::map<std::int64_t, std::int64_t>& counts);

// PassStats gathered over passes given one at a time, in any order. A month of a busy line
// is a million passes, most of them of different cards: cards are numbers in flat arrays,
// sorted at the end, rather than entries of a map of strings.
class StatsTally {
public:
    void Add(const PassFacts& pass);
    // The steps whose names Finish needs: those of the failing commands of FAIL passes.
    std::vector<std::int64_t> FailedSteps() const;
    PassStats Finish(const std::map<std::int64_t, StepName>& stepNames);

private:
    struct CardPass {
        std::int64_t card;
        std::int64_t startedAtMs;
        std::int64_t seq;
        Verdict verdict;
    };

    std::int64_t CardNumber(std::string_view imei);
    void CountCards(PassStats& stats);
    void FindBusiestHour(PassStats& stats);

    PassStats m_stats;
    std::vector<CardPass> m_cardPasses;
    // IMEIs that are not a number of up to 17 digits, numbered in order of arrival.
    std::unordered_map<std::string, std::int64_t> m_otherImeis;
    std::map<std::int64_t, std::int64_t> m_failsByStep;
    std::map<std::string, std::int64_t, std::less<>> m_failsByReason;
    std::vector<std::int64_t> m_durations;
    // (local hour start, card number), or minus the pass's seq in place of the number for a
    // pass without an IMEI, which counts as a card of its own.
    std::vector<std::pair<std::int64_t, std::int64_t>> m_hourCards;
    platform::LocalCalendar m_calendar;
};

}  // namespace results
