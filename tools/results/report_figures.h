#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_query.h"
#include "results/common/pass_record.h"

// The figures of a yield report: counts over the passes of the chosen period, never a row per
// pass, so that a month of a busy line makes a small page.

struct VerdictCounts {
    std::int64_t passes = 0;
    std::int64_t passed = 0;
    std::int64_t failed = 0;
    std::int64_t none = 0;

    void Add(results::Verdict verdict, std::int64_t count = 1);

    bool operator==(const VerdictCounts&) const = default;
    // PASS among PASS and FAIL, as stats' pass rate; nullopt without either.
    std::optional<double> Yield() const;
};

enum class TimeUnit { kHour, kDay };

// One local clock hour, or one local day, of the yield over time.
struct TimeBucket {
    std::string label;  // "2026-12-15 09:00" or "2026-12-15"
    VerdictCounts counts;

    bool operator==(const TimeBucket&) const = default;
};

struct SocketFigures {
    std::string station;
    int socket = 0;
    VerdictCounts counts;
    std::int64_t cards = 0;  // cards first tested there
    std::int64_t hours = 0;  // local clock hours in which a pass started there

    std::optional<double> CardsPerHour() const;
    bool operator==(const SocketFigures&) const = default;
};

// Passes that took at least fromMs and less than untilMs; an open end takes in every shorter
// or longer one.
struct DurationBin {
    std::optional<std::int64_t> fromMs;
    std::optional<std::int64_t> untilMs;
    VerdictCounts counts;

    bool operator==(const DurationBin&) const = default;
};

struct LoopFigures {
    int index = 0;  // from 1
    VerdictCounts counts;

    bool operator==(const LoopFigures&) const = default;
};

struct ReportFigures {
    // The headline, worked out as brenkor_results stats does; its topFailures stay empty (the
    // failures by command come from the store, which knows each failing command).
    results::PassStats stats;
    std::int64_t firstStartMs = 0;
    std::int64_t lastStartMs = 0;
    TimeUnit unit = TimeUnit::kHour;
    std::vector<TimeBucket> timeline;    // every hour or day from the first pass to the last
    std::int64_t hoursWithPasses = 0;    // local clock hours in which any pass started
    std::vector<SocketFigures> sockets;  // by station, then socket
    std::int64_t binMs = 0;
    std::vector<DurationBin> durations;  // shortest first
    std::vector<LoopFigures> loops;      // by index; empty when no pass ran in loop mode

    // Cards first tested over the clock hours with passes: the line's pace while it works, not
    // diluted by nights and weekends.
    std::optional<double> CardsPerHour() const;
    bool operator==(const ReportFigures&) const = default;
};
