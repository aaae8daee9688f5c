#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "results/common/measure_stats.h"

// What the report draws of a measurement beyond the figures stats prints: its histogram in a
// few bars, its control limits, how its capability reads and which sockets to look at.

// Bars of equal width from `from`, each the count of the values in it.
struct MeasureBars {
    double from = 0;
    double width = 0;
    std::vector<std::int64_t> counts;
};

// A histogram wider than this reads as a comb.
inline constexpr std::size_t kMaxBars = 60;

// The group's bins, merged k to a bar on multiples of k, from a bin before the lowest of the
// values and the limits to one after the highest, empty ones too, in at most kMaxBars bars;
// none without a value.
MeasureBars BarsOf(const results::MeasureStats& stats);

// The lines of an individuals chart: the mean, and the mean ± 3 σ within.
struct ControlLimits {
    double centre = 0;
    double lower = 0;
    double upper = 0;
};

// nullopt without a within spread.
std::optional<ControlLimits> ControlLimitsOf(const results::MeasureFigures& figures);
std::size_t PointsBeyond(const std::vector<results::MeasurePoint>& points,
                         const ControlLimits& limits);

// The usual reading of Cpk, or of the one-sided Cpl or Cpu: at least 1.33, at least 1.00, or
// less. Read from the figure as shown, to two decimals, so that its colour agrees with its
// digits.
enum class CapabilityReading { kNone, kNotCapable, kMarginal, kCapable };
CapabilityReading ReadingOf(std::optional<double> capability);

// Why a socket's row stands out: its within capability reads not capable, or it is the lowest
// of two or more sockets that have one.
struct SocketWatch {
    bool notCapable = false;
    bool lowest = false;
};

// One for each of the sockets, in their order.
std::vector<SocketWatch> SocketsToWatch(const std::vector<results::SocketMeasure>& sockets);
