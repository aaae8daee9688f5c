#include "tools/results/report_tally.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "tools/results/time_text.h"

namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// The smallest of 1, 2 or 5 times a power of ten that is at least atLeast, and at least 1.
std::int64_t RoundWidth(std::int64_t atLeast) {
    std::int64_t power = 1;
    while (power * 10 <= atLeast) {
        power *= 10;
    }
    for (std::int64_t factor : {1, 2, 5}) {
        if (factor * power >= atLeast) {
            return factor * power;
        }
    }
    return 10 * power;
}

// The value that `share` of the values do not exceed; reorders them.
std::int64_t AtShare(std::vector<std::int64_t>& values, double share) {
    auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size()));
    rank = std::min(rank, values.size() - 1);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                     values.end());
    return values[rank];
}

}  // namespace

void ReportTally::Add(const results::PassRecord& pass) {
    auto imei = pass.card.find(results::kImeiAttribute);
    std::optional<std::string_view> card;
    if (imei != pass.card.end()) {
        card = imei->second;
    }
    ++m_added;
    // Passes come newest first: a falling number keeps the order they were stored in, by
    // which the statistics tell apart passes of a card that started in the same millisecond.
    m_stats.Add({-m_added, pass.startedAtMs, pass.durationMs, card, pass.verdict, pass.reason,
                 std::nullopt});
    if (m_added == 1) {
        m_firstStartMs = m_lastStartMs = pass.startedAtMs;
    }
    m_firstStartMs = std::min(m_firstStartMs, pass.startedAtMs);
    m_lastStartMs = std::max(m_lastStartMs, pass.startedAtMs);

    std::int64_t hour = m_calendar.HourStart(pass.startedAtMs);
    m_hours[hour].Add(pass.verdict);

    SocketTally& socket = m_sockets[{pass.station, pass.socket}];
    socket.counts.Add(pass.verdict);
    socket.hours.insert(hour);
    if (card) {
        socket.cards.emplace(*card);
    }

    m_durations.push_back({pass.durationMs, pass.verdict});
    if (pass.loop) {
        m_loops[pass.loop->index].Add(pass.verdict);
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
    figures.hoursWithPasses = static_cast<std::int64_t>(m_hours.size());
    FillTimeline(figures);
    for (const auto& [key, socket] : m_sockets) {
        figures.sockets.push_back({key.first, key.second, socket.counts,
                                   static_cast<std::int64_t>(socket.cards.size()),
                                   static_cast<std::int64_t>(socket.hours.size())});
    }
    FillDurations(figures);
    for (const auto& [index, counts] : m_loops) {
        figures.loops.push_back({index, counts});
    }
    return figures;
}

void ReportTally::FillTimeline(ReportFigures& figures) {
    if (m_lastStartMs - m_firstStartMs <= kHourlySpanMs) {
        figures.unit = TimeUnit::kHour;
        std::int64_t last = m_calendar.HourStart(m_lastStartMs);
        for (std::int64_t hour = m_calendar.HourStart(m_firstStartMs); hour <= last;
             hour += kHourMs) {
            auto found = m_hours.find(hour);
            figures.timeline.push_back(
                {LocalMinuteText(hour), found != m_hours.end() ? found->second : VerdictCounts{}});
        }
        return;
    }
    figures.unit = TimeUnit::kDay;
    std::int64_t first = m_calendar.Day(m_firstStartMs);
    std::int64_t last = m_calendar.Day(m_lastStartMs);
    for (std::int64_t day = first; day <= last; ++day) {
        figures.timeline.push_back({platform::LocalCalendar::DayText(day), {}});
    }
    for (const auto& [hour, counts] : m_hours) {
        VerdictCounts& day =
            figures.timeline[static_cast<std::size_t>(m_calendar.Day(hour) - first)].counts;
        day.passes += counts.passes;
        day.passed += counts.passed;
        day.failed += counts.failed;
        day.none += counts.none;
    }
}

void ReportTally::FillDurations(ReportFigures& figures) {
    std::vector<std::int64_t> ms;
    ms.reserve(m_durations.size());
    for (const Duration& duration : m_durations) {
        ms.push_back(duration.ms);
    }
    std::int64_t low = AtShare(ms, kDurationLowShare);
    std::int64_t high = AtShare(ms, kDurationHighShare);
    auto [shortest, longest] = std::minmax_element(ms.begin(), ms.end());
    std::int64_t width = RoundWidth((high - low + kDurationBins - 1) / kDurationBins);
    std::int64_t start = low / width * width;
    std::int64_t bins = (high - start) / width + 1;
    bool openLow = *shortest < start;
    bool openHigh = *longest >= start + bins * width;

    figures.binMs = width;
    if (openLow) {
        figures.durations.push_back({std::nullopt, start, {}});
    }
    for (std::int64_t bin = 0; bin < bins; ++bin) {
        figures.durations.push_back({start + bin * width, start + (bin + 1) * width, {}});
    }
    if (openHigh) {
        figures.durations.push_back({start + bins * width, std::nullopt, {}});
    }
    for (const Duration& duration : m_durations) {
        std::int64_t bin = duration.ms < start ? -1 : std::min((duration.ms - start) / width, bins);
        figures.durations[static_cast<std::size_t>(bin + (openLow ? 1 : 0))].counts.Add(
            duration.verdict);
    }
}
