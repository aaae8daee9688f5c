/*
 * Gathers passes into the figures of the yield report: totals, sockets, a timeline, a histogram of
 * durations and failures by loop index. There are two ways in: passes added one at a time and then
 * finished, or sums already counted elsewhere. Both bring their data to the same hour, duration
 * and loop groups and then share the code that fills the rest, so a change to the timeline or the
 * histogram applies to both. The start times must be set before that shared step, which reads them
 * to lay out the timeline.
 */
#include "tools/results/report_tally.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/results/time_text.h"

namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// The smallest of 1, 2 or 5 times a power of ten that is at least atLeast, and at least 1.
std::int64_t RoundWidth(std::int64_t atLeast) {
    // For 34 the power is 10 and the factors give 10, 20, 50, so the result is 50. For 0 it is 1,
    // so a caller can divide by the width.
    std::int64_t power = 1;
    while (power * 10 <= atLeast) {
        power *= 10;
    }
    for (std::int64_t factor : {1, 2, 5}) {
        if (factor * power >= atLeast) {
            return factor * power;
        }
    }
    // Reached when even 5 times the power is too small: 70 gives 100.
    return 10 * power;
}

// The value that `share` of the passes do not exceed, of durations shortest first.
std::int64_t AtShare(const std::vector<results::PassSums::DurationPasses>& durations,
                     std::int64_t total, double share) {
    // A rank counted from 0: a share of 0.5 of 10 passes is rank 5, found in the row where the
    // running count reaches 6. The cap at total - 1 keeps a share of 1 on the last pass. The rows
    // must not be empty.
    auto rank = static_cast<std::int64_t>(share * static_cast<double>(total));
    rank = std::min(rank, total - 1);
    std::int64_t seen = 0;
    for (const results::PassSums::DurationPasses& row : durations) {
        seen += row.passes;
        if (rank < seen) {
            return row.ms;
        }
    }
    return durations.back().ms;
}

}  // namespace

void ReportTally::Add(const results::PassFacts& pass) {
    m_stats.Add(pass);
    // The first pass sets both ends, so the min and max below never compare with an initial value
    // that is no real time.
    if (++m_added == 1) {
        m_firstStartMs = m_lastStartMs = pass.startedAtMs;
    }
    m_firstStartMs = std::min(m_firstStartMs, pass.startedAtMs);
    m_lastStartMs = std::max(m_lastStartMs, pass.startedAtMs);

    std::int64_t hour = m_calendar.HourStart(pass.startedAtMs);
    m_hours[hour].Add(pass.verdict);

    SocketTally& socket = m_sockets[{std::string(pass.station), pass.socket}];
    socket.counts.Add(pass.verdict);
    socket.hours.insert(hour);
    // A card counts only at the socket of its first pass, so a retest on another socket does not
    // count it twice.
    if (pass.card && pass.firstOfCard) {
        ++socket.cards;
    }

    m_durations.push_back({pass.durationMs, pass.verdict});
    if (pass.loopIndex) {
        m_loops[*pass.loopIndex].Add(pass.verdict);
    }
}

ReportFigures ReportTally::Finish() {
    ReportFigures figures;
    figures.stats = m_stats.Finish({});
    // Without the failing commands these would count by reason only.
    figures.stats.topFailures.clear();
    if (m_added == 0) {
        return figures;
    }
    figures.firstStartMs = m_firstStartMs;
    figures.lastStartMs = m_lastStartMs;
    for (const auto& [key, socket] : m_sockets) {
        figures.sockets.push_back({key.first, key.second, socket.counts, socket.cards,
                                   static_cast<std::int64_t>(socket.hours.size())});
    }
    // Sorting puts equal pairs of duration and verdict side by side, which the merge below relies
    // on, and the shortest first, which the histogram needs. Passes of 900 ms with PASS, FAIL and
    // PASS become two rows, with 2 passes and 1.
    std::sort(m_durations.begin(), m_durations.end(), [](const Duration& a, const Duration& b) {
        return std::tie(a.ms, a.verdict) < std::tie(b.ms, b.verdict);
    });
    std::vector<results::PassSums::DurationPasses> durations;
    for (const Duration& duration : m_durations) {
        if (durations.empty() || durations.back().ms != duration.ms ||
            durations.back().verdict != duration.verdict) {
            durations.push_back({duration.ms, duration.verdict, 0});
        }
        ++durations.back().passes;
    }
    FillRest(figures, m_calendar, m_hours, durations, m_loops);
    return figures;
}

std::optional<ReportFigures> ReportTally::OfSums(const results::PassSums& sums) {
    std::optional<results::PassStats> stats = results::StatsOfSums(sums);
    if (!stats) {
        return std::nullopt;
    }
    ReportFigures figures;
    figures.stats = *stats;
    figures.stats.topFailures.clear();
    // Without a first start there were no passes, so only the totals are returned. When it is
    // present, lastStartMs is read without a check and must be set too.
    if (!sums.firstStartMs) {
        return figures;
    }
    figures.firstStartMs = *sums.firstStartMs;
    figures.lastStartMs = *sums.lastStartMs;
    std::map<std::int64_t, VerdictCounts> hours;
    // Each socket's rows are by hour and verdict: its hours are those of its rows.
    std::map<std::pair<std::string, int>, std::pair<VerdictCounts, std::set<std::int64_t>>> sockets;
    for (const results::PassSums::HourPasses& row : sums.hours) {
        // row.hour is a count of hours; the product is its start in milliseconds, the kind of key
        // the timeline looks up. Hour 10 becomes 36,000,000.
        hours[row.hour * kHourMs].Add(row.verdict, row.passes);
        auto& [counts, socketHours] = sockets[{row.station, row.socket}];
        counts.Add(row.verdict, row.passes);
        // One hour can have several rows, one per verdict; the set counts it once.
        socketHours.insert(row.hour);
    }
    for (const auto& [key, socket] : sockets) {
        auto cards = sums.socketCards.find(key);
        figures.sockets.push_back({key.first, key.second, socket.first,
                                   cards == sums.socketCards.end() ? 0 : cards->second,
                                   static_cast<std::int64_t>(socket.second.size())});
    }
    std::map<int, VerdictCounts> loops;
    for (const results::PassSums::LoopPasses& row : sums.loops) {
        loops[row.index].Add(row.verdict, row.passes);
    }
    platform::LocalCalendar calendar;
    // sums.durations is passed on unsorted, so it must already run from the shortest to the
    // longest.
    FillRest(figures, calendar, hours, sums.durations, loops);
    return figures;
}

void ReportTally::FillRest(ReportFigures& figures, platform::LocalCalendar& calendar,
                           const std::map<std::int64_t, VerdictCounts>& hours,
                           const std::vector<results::PassSums::DurationPasses>& durations,
                           const std::map<int, VerdictCounts>& loops) {
    figures.hoursWithPasses = static_cast<std::int64_t>(hours.size());
    FillTimeline(figures, calendar, hours);
    FillDurations(figures, durations);
    for (const auto& [index, counts] : loops) {
        figures.loops.push_back({index, counts});
    }
}

void ReportTally::FillTimeline(ReportFigures& figures, platform::LocalCalendar& calendar,
                               const std::map<std::int64_t, VerdictCounts>& hours) {
    if (figures.lastStartMs - figures.firstStartMs <= kHourlySpanMs) {
        figures.unit = TimeUnit::kHour;
        std::int64_t last = calendar.HourStart(figures.lastStartMs);
        // Steps through every hour of the period, so an hour without passes appears with zero
        // counts instead of being skipped.
        for (std::int64_t hour = calendar.HourStart(figures.firstStartMs); hour <= last;
             hour += kHourMs) {
            auto found = hours.find(hour);
            figures.timeline.push_back(
                {LocalMinuteText(hour), found != hours.end() ? found->second : VerdictCounts{}});
        }
        return;
    }
    figures.unit = TimeUnit::kDay;
    std::int64_t first = calendar.Day(figures.firstStartMs);
    std::int64_t last = calendar.Day(figures.lastStartMs);
    // Creates all the days first, empty ones too, so that a day's number minus the first is its
    // index in the loop below. Every hour must therefore lie within the period.
    for (std::int64_t day = first; day <= last; ++day) {
        figures.timeline.push_back({platform::LocalCalendar::DayText(day), {}});
    }
    for (const auto& [hour, counts] : hours) {
        VerdictCounts& day =
            figures.timeline[static_cast<std::size_t>(calendar.Day(hour) - first)].counts;
        day.passes += counts.passes;
        day.passed += counts.passed;
        day.failed += counts.failed;
        day.none += counts.none;
    }
}

void ReportTally::FillDurations(ReportFigures& figures,
                                const std::vector<results::PassSums::DurationPasses>& durations) {
    std::int64_t total = 0;
    for (const results::PassSums::DurationPasses& row : durations) {
        total += row.passes;
    }
    if (total == 0) {
        return;
    }
    // The bins cover only the range between the two shares, so a few very short or very long
    // passes do not stretch them until the rest falls into one bar.
    std::int64_t low = AtShare(durations, total, kDurationLowShare);
    std::int64_t high = AtShare(durations, total, kDurationHighShare);
    std::int64_t shortest = durations.front().ms;
    std::int64_t longest = durations.back().ms;
    // Rounds the division up before choosing a round width, so that kDurationBins bins of this
    // width are enough for the distance from low to high.
    std::int64_t width = RoundWidth((high - low + kDurationBins - 1) / kDurationBins);
    // Bins begin on a multiple of the width: low 1234, high 1900 and width 50 give start 1200 and
    // 15 bins, the last ending at 1950. Moving the start down can cost one bin more than
    // kDurationBins.
    std::int64_t start = low / width * width;
    std::int64_t bins = (high - start) / width + 1;
    bool openLow = shortest < start;
    bool openHigh = longest >= start + bins * width;

    figures.binMs = width;
    // The open bins exist only when some pass falls outside, and have no value on their open side.
    if (openLow) {
        figures.durations.push_back({std::nullopt, start, {}});
    }
    for (std::int64_t bin = 0; bin < bins; ++bin) {
        figures.durations.push_back({start + bin * width, start + (bin + 1) * width, {}});
    }
    if (openHigh) {
        figures.durations.push_back({start + bins * width, std::nullopt, {}});
    }
    for (const results::PassSums::DurationPasses& row : durations) {
        // Below start gives -1, and anything past the last bin is held at bins, the open one. The
        // shift by one applies when an open low bin comes first. With start 1200, width 50 and 15
        // bins, 1260 is bin 1 and 5000 is bin 15. A bin of -1 occurs only if openLow is set, so
        // the index is never negative.
        std::int64_t bin = row.ms < start ? -1 : std::min((row.ms - start) / width, bins);
        figures.durations[static_cast<std::size_t>(bin + (openLow ? 1 : 0))].counts.Add(row.verdict,
                                                                                        row.passes);
    }
}
