#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/local_calendar.h"
#include "results/common/pass_query.h"

namespace results {

// What the statistics and the report read of one pass; the texts need to live only while it
// is read.
struct PassFacts {
    std::int64_t seq = 0;  // insertion order, to order passes that started in the same ms
    std::int64_t startedAtMs = 0;
    std::int64_t durationMs = 0;
    std::optional<std::string_view> card;
    Verdict verdict = Verdict::kNone;
    std::optional<std::string_view> reason;
    std::optional<std::int64_t> failedStep;
    std::string_view station;
    int socket = 0;
    std::optional<int> loopIndex;
    // Of the passes of its card the store holds: the first, the first with a verdict, and
    // whether there is another.
    bool firstOfCard = false;
    bool firstJudgedOfCard = false;
    bool cardRetested = false;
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

// PassStats gathered over passes given one at a time, in any order. The cards' figures count
// each card by its first pass among all the store holds (PassFacts), so that those of any
// period add up from those of its hours.
class StatsTally {
public:
    void Add(const PassFacts& pass);
    // The steps whose names Finish needs: those of the failing commands of FAIL passes.
    std::vector<std::int64_t> FailedSteps() const;
    PassStats Finish(const std::map<std::int64_t, StepName>& stepNames);

private:
    PassStats m_stats;
    std::int64_t m_judgedCards = 0;
    std::int64_t m_passedFirstCards = 0;
    std::map<std::int64_t, std::int64_t> m_failsByStep;
    std::map<std::string, std::int64_t, std::less<>> m_failsByReason;
    std::vector<std::int64_t> m_durations;
    // Cards first tested, and passes without an IMEI, by local hour start.
    std::map<std::int64_t, std::int64_t> m_hourCards;
    platform::LocalCalendar m_calendar;
};

}  // namespace results
