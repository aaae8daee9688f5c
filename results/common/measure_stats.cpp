/*
 * Reduces measured values to capability figures by way of sums that can be added together.
 * MeasureHourTally sums facts by hour, station, socket and group; MeasureTally takes single facts
 * or those hourly counts and keeps one stream per socket in each group. Sums hold offsets from the
 * centre of the limits, and FiguresOf adds the centre back for the mean. Input must come in time
 * order, because a moving range needs the value before it.
 */
#include "results/common/measure_stats.h"

#include <algorithm>
#include <cmath>

namespace results {
namespace {

// d2 of a moving range of two values.
constexpr double kD2 = 1.128;

// A missing side means no value so far, not zero, so the other side wins; two missing sides give
// none.
std::optional<double> Lesser(std::optional<double> a, std::optional<double> b) {
    if (!a || !b) {
        return a ? a : b;
    }
    return std::min(*a, *b);
}

std::optional<double> Greater(std::optional<double> a, std::optional<double> b) {
    if (!a || !b) {
        return a ? a : b;
    }
    return std::max(*a, *b);
}

// The potential and the actual capability for a spread sigma; none for no spread.
std::pair<std::optional<double>, std::optional<double>> Capability(const MeasureGroup& group,
                                                                   double mean,
                                                                   std::optional<double> sigma) {
    // Written as a negated comparison so that a NaN spread is turned away along with zero.
    if (!sigma || !(*sigma > 0)) {
        return {};
    }
    // With limits 10 and 20, mean 14 and sigma 1, upper is 2, lower 1.33 and potential 1.67; the
    // actual figure is the lesser side, 1.33.
    std::optional<double> upper;
    std::optional<double> lower;
    if (group.high) {
        upper = (*group.high - mean) / (3 * *sigma);
    }
    if (group.low) {
        lower = (mean - *group.low) / (3 * *sigma);
    }
    std::optional<double> potential;
    if (group.low && group.high) {
        potential = (*group.high - *group.low) / (6 * *sigma);
    }
    return {potential, Lesser(upper, lower)};
}

MeasureGroup GroupOf(const MeasureFact& fact) {
    return {std::string(fact.name), fact.low, fact.high,
            fact.unit ? std::optional<std::string>(*fact.unit) : std::nullopt};
}

// A value into the sums of its stream, its moving range from the stream's last value.
void AddValue(const MeasureGroup& group, const MeasureFact& fact, MeasureSums& sums,
              std::optional<double>& last) {
    if (fact.outcome == Outcome::kFail) {
        ++sums.fails;
    }
    // Returns with last untouched, so the next range spans the gap. A failed fact without a number
    // counts under both fails and missing.
    if (!fact.value) {
        ++sums.missing;
        return;
    }
    const double value = *fact.value;
    const double offset = OffsetOf(group, value);
    ++sums.values;
    sums.sum += offset;
    sums.sumOfSquares += offset * offset;
    sums.min = Lesser(sums.min, value);
    sums.max = Greater(sums.max, value);
    if (last) {
        sums.movingRangeSum += std::fabs(offset - *last);
        ++sums.movingRanges;
    }
    last = offset;
}

}  // namespace

// Forms no range between the end of one side and the start of the other; a caller joining
// consecutive stretches must add that itself.
void MeasureSums::Add(const MeasureSums& other) {
    values += other.values;
    missing += other.missing;
    fails += other.fails;
    sum += other.sum;
    sumOfSquares += other.sumOfSquares;
    min = Lesser(min, other.min);
    max = Greater(max, other.max);
    movingRangeSum += other.movingRangeSum;
    movingRanges += other.movingRanges;
}

double CentreOf(const MeasureGroup& group) {
    if (group.low && group.high) {
        return (*group.low + *group.high) / 2;
    }
    return group.low.value_or(group.high.value_or(0));
}

Sides SidesOf(const MeasureGroup& group) {
    if (group.low && group.high) {
        return Sides::kBoth;
    }
    if (group.low) {
        return Sides::kLow;
    }
    return group.high ? Sides::kHigh : Sides::kNone;
}

// Limits 10 and 20 give 0.25, a lone limit of 80 gives 2. Equal limits take the second branch,
// which keeps BinOf from dividing by zero: 5 and 5 give 0.125.
double BinWidthOf(const MeasureGroup& group) {
    constexpr double kBins = 40;
    if (group.low && group.high && *group.high > *group.low) {
        return (*group.high - *group.low) / kBins;
    }
    if (group.low || group.high) {
        return std::max(1.0, std::fabs(group.low.value_or(group.high.value_or(0)))) / kBins;
    }
    return 1;
}

double OffsetOf(const MeasureGroup& group, double value) {
    return std::clamp(value - CentreOf(group), -kFarthest, kFarthest);
}

std::int64_t BinOf(const MeasureGroup& group, double value) {
    // Far enough for any chart, and within what an integer holds.
    constexpr double kFarthestBin = 1e15;
    // Rounds down rather than towards zero, so bin 0 does not also collect values just below the
    // centre: with limits 10 and 20, 14.9 falls in bin -1. The clamp comes before the cast, as
    // converting a double too large for the integer is undefined.
    return static_cast<std::int64_t>(std::clamp(
        std::floor(OffsetOf(group, value) / BinWidthOf(group)), -kFarthestBin, kFarthestBin));
}

MeasureFigures FiguresOf(const MeasureGroup& group, const MeasureSums& sums) {
    MeasureFigures figures;
    figures.values = sums.values;
    figures.missing = sums.missing;
    figures.fails = sums.fails;
    figures.min = sums.min;
    figures.max = sums.max;
    // Without values there is nothing to divide by, so the mean, spreads and capabilities stay
    // unset.
    if (sums.values == 0) {
        return figures;
    }
    const double n = static_cast<double>(sums.values);
    const double offset = sums.sum / n;
    figures.mean = CentreOf(group) + offset;
    // Offsets 1, 2 and 3 have sum 6 and squares 14: 14 - 3 * 2 * 2 = 2, over n - 1 = 2, gives
    // sigma 1. One value alone has no spread.
    if (sums.values > 1) {
        // Rounding may leave a spread of nothing a hair below zero.
        double squares = std::max(0.0, sums.sumOfSquares - n * offset * offset);
        figures.sigma = std::sqrt(squares / (n - 1));
    }
    if (sums.movingRanges > 0) {
        figures.sigmaWithin = sums.movingRangeSum / static_cast<double>(sums.movingRanges) / kD2;
    }
    std::tie(figures.pp, figures.ppk) = Capability(group, *figures.mean, figures.sigma);
    std::tie(figures.cp, figures.cpk) = Capability(group, *figures.mean, figures.sigmaWithin);
    return figures;
}

void MeasureHourTally::Add(const MeasureFact& fact) {
    MeasureGroup group = GroupOf(fact);
    const std::int64_t hour = MeasureHourOf(fact.startedAtMs);
    std::string station(fact.station);
    MeasureHour& entry =
        m_hours
            .try_emplace({hour, station, fact.socket, group},
                         MeasureHour{hour, station, fact.socket, group, {}, {}, {}})
            .first->second;
    AddValue(group, fact, entry.sums, entry.last);
    if (fact.value) {
        // Set once per entry; MeasureTally needs it to form the range from the previous hour.
        entry.first = entry.first ? entry.first : OffsetOf(group, *fact.value);
        ++m_bins[group][BinOf(group, *fact.value)];
    }
}

void MeasureHourTally::AddTo(MeasureCounts& counts) const {
    // The key starts with the hour, so the map yields the oldest hours first, the order
    // MeasureTally::Add relies on.
    for (const auto& [key, hour] : m_hours) {
        counts.hours.push_back(hour);
        if (hour.sums.values > 0) {
            counts.hourValues[hour.group][hour.hour] += hour.sums.values;
        }
    }
    for (const auto& [group, bins] : m_bins) {
        for (const auto& [bin, values] : bins) {
            counts.bins[group][bin] += values;
        }
    }
}

void MeasureTally::Add(const MeasureCounts& counts) {
    for (const MeasureHour& hour : counts.hours) {
        Group& entry = m_groups[hour.group];
        Stream& stream = entry.streams[{hour.station, hour.socket}];
        // Adds the range that crosses the hour boundary: a last offset of 0.5 and a first of 0.8
        // add 0.3. It must run before stream.last is replaced below.
        if (hour.first && stream.last) {
            stream.sums.movingRangeSum += std::fabs(*hour.first - *stream.last);
            ++stream.sums.movingRanges;
        }
        stream.sums.Add(hour.sums);
        // An hour without numbers keeps the earlier last value, so the next range reaches across
        // it.
        stream.last = hour.last ? hour.last : stream.last;
    }
    for (const auto& [group, bins] : counts.bins) {
        for (const auto& [bin, values] : bins) {
            m_groups[group].bins[bin] += values;
        }
    }
}

void MeasureTally::Add(const MeasureFact& fact) {
    MeasureGroup group = GroupOf(fact);
    Group& entry = m_groups[group];
    Stream& stream = entry.streams[{std::string(fact.station), fact.socket}];
    AddValue(group, fact, stream.sums, stream.last);
    if (!fact.value) {
        return;
    }
    const double value = *fact.value;
    ++entry.bins[BinOf(group, value)];
    entry.latest.push_back({fact.startedAtMs, value, std::string(fact.station), fact.socket});
    // Drops the oldest point, so memory per group stays bounded however many facts arrive.
    if (entry.latest.size() > kLatestPoints) {
        entry.latest.pop_front();
    }
}

// Changes nothing in the tally, so more facts may be added and the figures taken again.
std::vector<MeasureStats> MeasureTally::Finish() const {
    std::vector<MeasureStats> stats;
    for (const auto& [group, tallied] : m_groups) {
        MeasureStats entry;
        entry.group = group;
        MeasureSums all;
        for (const auto& [key, stream] : tallied.streams) {
            // Ranges were formed inside each socket's stream, so differences between sockets do
            // not enter the group's sigmaWithin, though they do enter its sigma.
            all.Add(stream.sums);
            entry.sockets.push_back({key.first, key.second, FiguresOf(group, stream.sums)});
        }
        entry.figures = FiguresOf(group, all);
        entry.bins = tallied.bins;
        entry.latest.assign(tallied.latest.begin(), tallied.latest.end());
        stats.push_back(std::move(entry));
    }
    return stats;
}

}  // namespace results
