#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "results/common/pass_record.h"

// The figures of the values a measurement recorded, as quality engineers read them: count,
// FAILs, range, mean, and the capability of the process against its limits. Values count in
// groups of a name, its limits and its unit, so that a plan revision that moves the limits
// starts a group of its own.
namespace results {

// One recorded measurement and where it was taken; the texts need to live only while it is
// read.
struct MeasureFact {
    std::int64_t startedAtMs = 0;
    std::int64_t seq = 0;
    std::string_view station;
    int socket = 0;
    std::optional<std::string_view> card;
    std::string_view name;
    std::optional<double> value;
    std::optional<double> low;
    std::optional<double> high;
    std::optional<std::string_view> unit;
    Outcome outcome = Outcome::kFail;
};

struct MeasureGroup {
    std::string name;
    std::optional<double> low;
    std::optional<double> high;
    std::optional<std::string> unit;

    auto operator<=>(const MeasureGroup&) const = default;
    bool operator==(const MeasureGroup&) const = default;
};

// Sums of a group's values from which every figure follows, and which add up: those of a
// station's sockets to the group's, those of hours to a period's. Sums are of the values less
// the group's centre (OffsetOf), which keeps the sum of squares exact enough for values far from
// zero with a small spread.
struct MeasureSums {
    std::int64_t values = 0;   // with a number
    std::int64_t missing = 0;  // the reply gave no number
    std::int64_t fails = 0;
    double sum = 0;
    double sumOfSquares = 0;
    std::optional<double> min;
    std::optional<double> max;
    // Moving ranges: |x(i) - x(i-1)| of consecutive values of one socket.
    double movingRangeSum = 0;
    std::int64_t movingRanges = 0;

    void Add(const MeasureSums& other);
    bool operator==(const MeasureSums&) const = default;
};

// The midpoint of the limits, the one limit, or 0.
double CentreOf(const MeasureGroup& group);
// A value less the centre, as the sums and moving ranges take it: at most kFarthest either way,
// so that a reply's absurd number (1e300) cannot overflow them.
inline constexpr double kFarthest = 1e100;
double OffsetOf(const MeasureGroup& group, double value);

// What a group's capability figures are called: Pp and Ppk against both limits; with one limit
// only the one-sided figure, Ppl (LOW) or Ppu (HIGH), and Cpl or Cpu.
enum class Sides { kNone, kBoth, kLow, kHigh };
Sides SidesOf(const MeasureGroup& group);

struct MeasureFigures {
    std::int64_t values = 0;
    std::int64_t missing = 0;
    std::int64_t fails = 0;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> mean;
    // The overall standard deviation (n - 1), and the within-subgroup one: the mean moving
    // range over d2 = 1.128.
    std::optional<double> sigma;
    std::optional<double> sigmaWithin;
    // Pp and Cp against both limits only; Ppk and Cpk against both, or the one-sided figure.
    std::optional<double> pp;
    std::optional<double> ppk;
    std::optional<double> cp;
    std::optional<double> cpk;

    bool operator==(const MeasureFigures&) const = default;
};

MeasureFigures FiguresOf(const MeasureGroup& group, const MeasureSums& sums);

struct SocketMeasure {
    std::string station;
    int socket = 0;
    MeasureFigures figures;

    bool operator==(const SocketMeasure&) const = default;
};

// The width of a group's histogram bins: a fortieth of the span of its limits, of its one
// limit (at least 1), or 1. Bin i holds the values from CentreOf + i * width up to the next.
double BinWidthOf(const MeasureGroup& group);
std::int64_t BinOf(const MeasureGroup& group, double value);

// A value as a control chart shows it.
struct MeasurePoint {
    std::int64_t startedAtMs = 0;
    double value = 0;
    std::string station;
    int socket = 0;

    bool operator==(const MeasurePoint&) const = default;
};

struct MeasureStats {
    MeasureGroup group;
    MeasureFigures figures;
    std::vector<SocketMeasure> sockets;         // by station, then socket
    std::map<std::int64_t, std::int64_t> bins;  // values by BinOf
    // The latest values, at most kLatestPoints, oldest first.
    std::vector<MeasurePoint> latest;

    bool operator==(const MeasureStats&) const = default;
};

// How many of the latest values a control chart shows, so that a month of a line makes a
// small page.
inline constexpr std::size_t kLatestPoints = 500;

inline constexpr std::int64_t kMeasureHourMs = 3'600'000;

// The hour (UTC, from the epoch) a time lies in; that of a time before the epoch too.
inline std::int64_t MeasureHourOf(std::int64_t ms) {
    std::int64_t hour = ms / kMeasureHourMs;
    return hour * kMeasureHourMs > ms ? hour - 1 : hour;
}

// A group's values on one station's socket in one hour (UTC, from the epoch), as the line's
// server counts them: their sums, with the moving ranges within the hour, and the first and
// last value of the hour (less the centre, as the sums), from which the ranges across hours
// follow.
struct MeasureHour {
    std::int64_t hour = 0;
    std::string station;
    int socket = 0;
    MeasureGroup group;
    MeasureSums sums;
    std::optional<double> first;
    std::optional<double> last;

    bool operator==(const MeasureHour&) const = default;
};

// What a store counts of the measurements of a filter: the hours, oldest first (a row may stand
// for a socket's run of hours, from its first), the values of each group by BinOf, and how many
// values each group has in each hour.
struct MeasureCounts {
    std::vector<MeasureHour> hours;
    std::map<MeasureGroup, std::map<std::int64_t, std::int64_t>> bins;
    std::map<MeasureGroup, std::map<std::int64_t, std::int64_t>> hourValues;
};

// The hours of measurements given in the order they were taken, as the server counts them.
class MeasureHourTally {
public:
    void Add(const MeasureFact& fact);
    // Into counts, the bins included.
    void AddTo(MeasureCounts& counts) const;

private:
    using Key = std::tuple<std::int64_t, std::string, int, MeasureGroup>;
    std::map<Key, MeasureHour> m_hours;
    std::map<MeasureGroup, std::map<std::int64_t, std::int64_t>> m_bins;
};

// The figures of measurements given in the order they were taken (start of the pass, then the
// order of storing), or of counts of their hours, by group: by name, then limits and unit.
class MeasureTally {
public:
    void Add(const MeasureFact& fact);
    // Hours in order of their start; their bins and latest values are not in them.
    void Add(const MeasureCounts& counts);
    std::vector<MeasureStats> Finish() const;

private:
    struct Stream {
        MeasureSums sums;
        std::optional<double> last;
    };
    using SocketKey = std::pair<std::string, int>;
    struct Group {
        std::map<SocketKey, Stream> streams;
        std::map<std::int64_t, std::int64_t> bins;
        std::deque<MeasurePoint> latest;
    };
    std::map<MeasureGroup, Group> m_groups;
};

}  // namespace results
