#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/local_calendar.h"
#include "results/common/pass_record.h"
#include "results/common/pass_stats.h"
#include "results/common/pass_sums.h"
#include "tools/results/report_figures.h"

// A report's figures gathered over what a store reads of each pass (PassFacts), in one read of
// a month of passes, in any order.
class ReportTally {
public:
    // A period of this length or shorter is shown by the hour, a longer one by the day.
    static constexpr std::int64_t kHourlySpanMs = 24 * 3'600'000;
    // Durations are binned between these shares of the passes, so that a few passes that hung
    // do not squeeze the rest into one bar; the others go into open bins at either end.
    static constexpr double kDurationLowShare = 0.005;
    static constexpr double kDurationHighShare = 0.995;
    static constexpr int kDurationBins = 30;

    void Add(const results::PassFacts& pass);
    ReportFigures Finish();

    // The same figures from the sums a store keeps of all its passes; nullopt when local clock
    // hours do not start on UTC's, by which the sums count.
    static std::optional<ReportFigures> OfSums(const results::PassSums& sums);

private:
    struct SocketTally {
        VerdictCounts counts;
        std::int64_t cards = 0;  // first tested here
        std::unordered_set<std::int64_t> hours;
    };
    struct Duration {
        std::int64_t ms;
        results::Verdict verdict;
    };

    // The figures after the headline, from what either way gathered.
    static void FillRest(ReportFigures& figures, platform::LocalCalendar& calendar,
                         const std::map<std::int64_t, VerdictCounts>& hours,
                         const std::vector<results::PassSums::DurationPasses>& durations,
                         const std::map<int, VerdictCounts>& loops);
    static void FillTimeline(ReportFigures& figures, platform::LocalCalendar& calendar,
                             const std::map<std::int64_t, VerdictCounts>& hours);
    // Durations shortest first, as the sums keep them.
    static void FillDurations(ReportFigures& figures,
                              const std::vector<results::PassSums::DurationPasses>& durations);

    platform::LocalCalendar m_calendar;
    results::StatsTally m_stats;
    std::int64_t m_added = 0;
    std::int64_t m_firstStartMs = 0;
    std::int64_t m_lastStartMs = 0;
    std::map<std::int64_t, VerdictCounts> m_hours;  // by local hour start
    std::map<std::pair<std::string, int>, SocketTally> m_sockets;
    std::vector<Duration> m_durations;
    std::map<int, VerdictCounts> m_loops;
};
