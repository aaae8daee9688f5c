/*
 * Checks the figures gathered over measured values: mean, spread, capability, figures for each
 * socket, histogram bins and the latest points. Short Taken entries become MeasureFacts through
 * Fact, go into a MeasureTally one by one, and come out of Finish as one MeasureStats for each
 * group. The order of the Add calls matters, since moving ranges are taken between neighbouring
 * values of one socket and the latest points are kept oldest first.
 */
#include "results/common/measure_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace results {
namespace {

// Worked out by hand: RSSI within LOW 12 and HIGH 30, taken in this order on two sockets of
// one station: socket 1 18 then 19, socket 2 22 then 21. Mean 20; squares about it 4 + 4 + 1 +
// 1 = 10, so the overall standard deviation is sqrt(10 / 3) = 1.825742. Each socket moves by 1
// from one value to the next, so the mean moving range is 1 and the within one 1 / 1.128 =
// 0.886525; read across the sockets in time order it would be (4 + 3 + 2) / 3.
struct Taken {
    int socket;
    // Empty when the measurement gave no value.
    std::optional<double> value;
    // The default lets {1, 18} stand for a pass. A fail has to be named, because Fact copies the
    // outcome and does not work it out from the limits.
    Outcome outcome = Outcome::kPass;
};

// Station, name and unit are the same for every fact, so values with equal limits fall into one
// group unless a test changes a field afterwards.
MeasureFact Fact(const Taken& taken, std::optional<double> low, std::optional<double> high) {
    MeasureFact fact;
    fact.station = "line-3";
    fact.socket = taken.socket;
    fact.name = "RSSI";
    fact.value = taken.value;
    fact.low = low;
    fact.high = high;
    fact.unit = "asu";
    fact.outcome = taken.outcome;
    return fact;
}

// Starts from an empty tally on each call and adds the values in the order given, which is taken
// as their order in time.
std::vector<MeasureStats> Tally(const std::vector<Taken>& values, std::optional<double> low,
                                std::optional<double> high) {
    MeasureTally tally;
    for (const Taken& taken : values) {
        tally.Add(Fact(taken, low, high));
    }
    return tally.Finish();
}

// The sockets alternate on purpose: a range taken across them would differ from one taken within
// each.
const std::vector<Taken> kTwoSockets = {{1, 18}, {2, 22}, {1, 19}, {2, 21}};
// The expected figures are rounded to six decimals, an error of at most half of this.
constexpr double kNear = 1e-6;

TEST(MeasureStats, FiguresAgainstBothLimitsAreThoseWorkedOutByHand) {
    std::vector<MeasureStats> stats = Tally(kTwoSockets, 12, 30);
    ASSERT_EQ(stats.size(), 1u);
    const MeasureFigures& f = stats[0].figures;
    EXPECT_EQ(f.values, 4);
    EXPECT_EQ(f.fails, 0);
    EXPECT_EQ(f.min, 18);
    EXPECT_EQ(f.max, 22);
    EXPECT_NEAR(f.mean.value(), 20, kNear);
    EXPECT_NEAR(f.sigma.value(), 1.825742, kNear);
    EXPECT_NEAR(f.sigmaWithin.value(), 0.886525, kNear);
    EXPECT_NEAR(f.pp.value(), 1.643168, kNear);   // 18 / (6 * 1.825742)
    // LOW is the nearer limit, 8 from the mean against 10 for HIGH, so it decides.
    EXPECT_NEAR(f.ppk.value(), 1.460593, kNear);  // (20 - 12) / (3 * 1.825742)
    // Exact to the digits shown: with a within deviation of 1 / 1.128 this is 18 * 1.128 / 6 =
    // 3.384, and the next is 8 * 1.128 / 3 = 3.008.
    EXPECT_NEAR(f.cp.value(), 3.384, kNear);      // 18 / (6 * 0.886525)
    EXPECT_NEAR(f.cpk.value(), 3.008, kNear);     // 8 / (3 * 0.886525)

    ASSERT_EQ(stats[0].sockets.size(), 2u);
    const MeasureFigures& first = stats[0].sockets[0].figures;
    EXPECT_EQ(stats[0].sockets[0].socket, 1);
    EXPECT_NEAR(first.mean.value(), 18.5, kNear);
    // From 18 and 19 alone: squares 0.25 + 0.25, divided by n - 1 = 1, and the root of 0.5.
    EXPECT_NEAR(first.sigma.value(), 0.707107, kNear);
    EXPECT_NEAR(first.sigmaWithin.value(), 0.886525, kNear);
}

// The two-sided figures need the width between both limits, so they stay empty. HIGH is 28 here
// and not 30, to lie as far from the mean of 20 as LOW 12 does.
TEST(MeasureStats, WithOneLimitOnlyTheOneSidedFigureIsGiven) {
    for (bool low : {true, false}) {
        SCOPED_TRACE(low ? "LOW 12" : "HIGH 28");
        std::vector<MeasureStats> stats =
            low ? Tally(kTwoSockets, 12, std::nullopt) : Tally(kTwoSockets, std::nullopt, 28);
        const MeasureFigures& f = stats.at(0).figures;
        EXPECT_EQ(SidesOf(stats[0].group), low ? Sides::kLow : Sides::kHigh);
        EXPECT_FALSE(f.pp);
        EXPECT_FALSE(f.cp);
        EXPECT_NEAR(f.ppk.value(), 1.460593, kNear);  // 8 from the mean either way
        EXPECT_NEAR(f.cpk.value(), 3.008, kNear);
    }
}

TEST(MeasureStats, AValueMissingCountsAsAFailAndLeavesTheRangesOfTheOthers) {
    std::vector<Taken> values = kTwoSockets;
    // Lands between 18 and 19 of socket 1. The gap must not break the chain: 19 is still compared
    // with 18.
    values.insert(values.begin() + 2, Taken{1, std::nullopt, Outcome::kFail});
    values.push_back({2, 35, Outcome::kFail});
    const MeasureFigures& f = Tally(values, 12, 30).at(0).figures;
    // Only values that exist are counted here, the four and the 35, while the fails include the
    // missing one.
    EXPECT_EQ(f.values, 5);
    EXPECT_EQ(f.missing, 1);
    EXPECT_EQ(f.fails, 2);
    EXPECT_EQ(f.max, 35);
    // Moving ranges 1, 1 and |35 - 21| = 14.
    EXPECT_NEAR(f.sigmaWithin.value(), 16.0 / 3 / 1.128, kNear);
}

// Limits and unit are part of what makes a group: 12 to 30 asu, 10 to 30 asu and 10 to 30 dBm are
// three. They come out ordered by LOW and not by arrival, as the group with 12 was added first and
// is last.
TEST(MeasureStats, LimitsThatMoveStartAGroupOfTheirOwn) {
    MeasureTally tally;
    tally.Add(Fact({1, 18}, 12, 30));
    tally.Add(Fact({1, 19}, 12, 30));
    tally.Add(Fact({1, 20}, 10, 30));
    MeasureFact otherUnit = Fact({1, 20}, 10, 30);
    otherUnit.unit = "dBm";
    tally.Add(otherUnit);
    std::vector<MeasureStats> stats = tally.Finish();
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[0].group.low, 10);
    EXPECT_EQ(stats[2].group.low, 12);
    EXPECT_EQ(stats[2].figures.values, 2);
}

// One value has no deviation, and equal values have a deviation of zero, which cannot be divided
// by. The capability is then absent rather than infinite, while the mean is still given.
TEST(MeasureStats, NoSpreadOrOneValueGivesNoCapability) {
    for (const std::vector<Taken>& values :
         {std::vector<Taken>{{1, 20}}, std::vector<Taken>{{1, 20}, {1, 20}, {2, 20}}}) {
        const MeasureFigures& f = Tally(values, 12, 30).at(0).figures;
        EXPECT_NEAR(f.mean.value(), 20, kNear);
        EXPECT_FALSE(f.pp);
        EXPECT_FALSE(f.ppk);
        EXPECT_FALSE(f.cpk);
    }
}

// Values far from zero with a small spread: a sum of squares of the values themselves would
// lose the spread to rounding.
TEST(MeasureStats, ASmallSpreadFarFromZeroKeepsItsDigits) {
    MeasureTally tally;
    // Doubles near 1.9e9 lie about 2.4e-7 apart, so these offsets survive; near its square they
    // lie 512 apart, and they would vanish.
    for (double offset : {0.001, -0.001, 0.002, -0.002}) {
        MeasureFact fact = Fact({1, 1.9e9 + offset}, 1.9e9 - 1, 1.9e9 + 1);
        tally.Add(fact);
    }
    const MeasureFigures& f = tally.Finish().at(0).figures;
    // The squares of the offsets are 1 + 1 + 4 + 4 millionths, over n - 1 = 3.
    EXPECT_NEAR(f.sigma.value(), std::sqrt(0.00001 / 3), 1e-6);
}

// Bins a fortieth of LOW 12 to HIGH 30 wide (0.45) from the middle, 21.
TEST(MeasureStats, ValuesAreCountedInBinsFromTheMiddleOfTheLimits) {
    const MeasureStats stats = Tally(kTwoSockets, 12, 30).at(0);
    EXPECT_DOUBLE_EQ(BinWidthOf(stats.group), 0.45);
    // 18 is (18 - 21) / 0.45 = -6.67, rounded down to bin -7; 19 gives -4.44 and bin -5; 21 gives
    // 0; 22 gives 2.22 and bin 2.
    EXPECT_EQ(stats.bins, (std::map<std::int64_t, std::int64_t>{{-7, 1}, {-5, 1}, {0, 1}, {2, 1}}));
    EXPECT_EQ(BinOf(stats.group, 21), 0);
    // Rounded down and not towards zero, otherwise bin 0 would be twice as wide as the others.
    EXPECT_EQ(BinOf(stats.group, 20.99), -1);
}

// The square of 1e300 overflows a double, yet both deviations must stay finite, while the maximum
// still reports the value as measured.
TEST(MeasureStats, AnAbsurdValueCountsAsFarAsTheSumsHoldAndInTheLastBin) {
    const MeasureStats stats = Tally({{1, 20}, {1, 1e300}, {1, -1e300}}, 12, 30).at(0);
    EXPECT_EQ(stats.figures.max, 1e300);
    EXPECT_TRUE(std::isfinite(stats.figures.sigma.value()));
    EXPECT_TRUE(std::isfinite(stats.figures.sigmaWithin.value()));
    // Bin numbers stop at this bound in both directions, as a quotient near 1e300 does not fit a
    // 64-bit integer.
    EXPECT_EQ(stats.bins.rbegin()->first, 1'000'000'000'000'000);
    EXPECT_EQ(stats.bins.begin()->first, -1'000'000'000'000'000);
}

TEST(MeasureStats, TheLatestValuesAreKeptOldestFirstAndNoMore) {
    // Numbers 0 to last make kLatestPoints + 20 facts, so the first 20 must drop out and number 20
    // is the oldest kept.
    const int last = static_cast<int>(kLatestPoints) + 19;
    MeasureTally tally;
    for (int i = 0; i <= last; ++i) {
        // Socket and value change with different periods, 2 and 3, so a point put together from
        // two facts would show.
        MeasureFact fact = Fact({1 + i % 2, 20.0 + i % 3}, 12, 30);
        fact.startedAtMs = i;
        tally.Add(fact);
    }
    const std::vector<MeasurePoint> latest = tally.Finish().at(0).latest;
    ASSERT_EQ(latest.size(), kLatestPoints);
    EXPECT_EQ(latest.front().startedAtMs, 20);
    EXPECT_EQ(latest.back(), (MeasurePoint{last, 20.0 + last % 3, "line-3", 1 + last % 2}));
}

}  // namespace
}  // namespace results
