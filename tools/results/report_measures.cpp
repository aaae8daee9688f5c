/*
 * Works out what the report draws and highlights for a measurement: histogram bars, control
 * limits, points outside them, the reading of a capability, and the sockets to look at. The
 * functions keep no state and depend only on their arguments. The reading of a single capability
 * is also what decides whether a socket is marked as not capable.
 */
#include "tools/results/report_measures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "tools/results/measure_output.h"

namespace {

// Rounds towards minus infinity for a positive b, where C++ division rounds towards zero.
// FloorDiv(-5, 4) is -2. With plain division, bins -3 to 3 would all land in bar 0, making it
// nearly twice as wide as its neighbours.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t quotient = a / b;
    return (a % b != 0 && a < 0) ? quotient - 1 : quotient;
}

}  // namespace

MeasureBars BarsOf(const results::MeasureStats& stats) {
    MeasureBars bars;
    if (stats.bins.empty()) {
        return bars;
    }
    const results::MeasureGroup& group = stats.group;
    std::int64_t lowest = stats.bins.begin()->first;
    std::int64_t highest = stats.bins.rbegin()->first;
    // The limits widen the range, so they lie within the bars even when no value comes near them.
    for (std::optional<double> limit : {group.low, group.high}) {
        if (limit) {
            lowest = std::min(lowest, results::BinOf(group, *limit));
            highest = std::max(highest, results::BinOf(group, *limit));
        }
    }
    // An empty bin either side, unless an outlier's index is at the end of what int64 holds.
    if (lowest > std::numeric_limits<std::int64_t>::min()) {
        --lowest;
    }
    if (highest < std::numeric_limits<std::int64_t>::max()) {
        ++highest;
    }
    // A double: from one end of int64 to the other overflows an integer.
    const double span = static_cast<double>(highest) - static_cast<double>(lowest) + 1;
    // Bins per bar, rounded up: bins -101 to 101 span 203, 203 / 60 gives 4, and that makes 52
    // bars.
    auto per = static_cast<std::int64_t>(std::ceil(span / static_cast<double>(kMaxBars)));
    auto barsOf = [&](std::int64_t k) {
        return static_cast<std::size_t>(FloorDiv(highest, k) - FloorDiv(lowest, k) + 1);
    };
    // Bars on multiples of k may take one more than the span needs; a little wider never does.
    while (barsOf(per) > kMaxBars) {
        // Bins -1 to 118 span 120, so per starts at 2, but they touch 61 bars; per 3 gives 41.
        // Growing by a sixteenth keeps the loop short when per is huge.
        per += per / 16 + 1;
    }
    const std::int64_t first = FloorDiv(lowest, per);
    const double binWidth = results::BinWidthOf(group);
    bars.width = binWidth * static_cast<double>(per);
    bars.from = results::CentreOf(group) + static_cast<double>(first) * bars.width;
    bars.counts.assign(barsOf(per), 0);
    for (const auto& [bin, count] : stats.bins) {
        // Every bin lies between lowest and highest, so the index stays within counts.
        bars.counts[static_cast<std::size_t>(FloorDiv(bin, per) - first)] += count;
    }
    return bars;
}

std::optional<ControlLimits> ControlLimitsOf(const results::MeasureFigures& figures) {
    if (!figures.mean || !figures.sigmaWithin) {
        return std::nullopt;
    }
    double reach = 3 * *figures.sigmaWithin;
    return ControlLimits{*figures.mean, *figures.mean - reach, *figures.mean + reach};
}

std::size_t PointsBeyond(const std::vector<results::MeasurePoint>& points,
                         const ControlLimits& limits) {
    return static_cast<std::size_t>(
        std::count_if(points.begin(), points.end(), [&limits](const results::MeasurePoint& point) {
            // A point exactly on a limit is not beyond it.
            return point.value > limits.upper || point.value < limits.lower;
        }));
}

CapabilityReading ReadingOf(std::optional<double> capability) {
    if (!capability || !std::isfinite(*capability)) {
        return CapabilityReading::kNone;
    }
    double shown = std::strtod(CapabilityText(capability).c_str(), nullptr);
    if (shown >= 1.33) {
        return CapabilityReading::kCapable;
    }
    return shown >= 1.00 ? CapabilityReading::kMarginal : CapabilityReading::kNotCapable;
}

std::vector<SocketWatch> SocketsToWatch(const std::vector<results::SocketMeasure>& sockets) {
    std::vector<SocketWatch> watch(sockets.size());
    std::optional<double> lowest;
    std::size_t withFigure = 0;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        std::optional<double> cpk = sockets[i].figures.cpk;
        watch[i].notCapable = ReadingOf(cpk) == CapabilityReading::kNotCapable;
        if (cpk) {
            ++withFigure;
            lowest = lowest ? std::min(*lowest, *cpk) : *cpk;
        }
    }
    // The lowest is known only after the first loop. A socket without a cpk never equals it, and
    // sockets that tie for it are all marked.
    for (std::size_t i = 0; i < sockets.size() && withFigure > 1; ++i) {
        watch[i].lowest = sockets[i].figures.cpk == lowest;
    }
    return watch;
}
