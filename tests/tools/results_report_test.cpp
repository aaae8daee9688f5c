/*
 * Tests the yield report from the inside out: the figures tallied from passes, a measurement's
 * bars, limits and capability, the page and its data, and the report command run as a program.
 * Passes go into a temporary result file, come back as facts or statistics, and are tallied into
 * the figures that page and data are built from. Expected values are worked out by hand or come
 * from a second count of the same passes: the store's statistics, its sums, or the stats command.
 * Hours and days are local, so tests that tally in process set TZ, and the program gets it in its
 * environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "results/common/measure_reading.h"
#include "results/local/result_store.h"
#include "tests/common/run_program.h"
#include "tests/common/scoped_env.h"
#include "tests/common/small_filesystem.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/results/every_kind_of_pass.h"
#include "tests/tools/report_page_data.h"
#include "tests/tools/results_fixture.h"
#include "tools/results/measure_output.h"
#include "tools/results/report_assets.h"
#include "tools/results/report_json.h"
#include "tools/results/report_measures.h"
#include "tools/results/report_page.h"
#include "tools/results/report_tally.h"

namespace {

using harness::PrintTo;
using harness::ProgramRun;
using namespace results_tool_test;

constexpr std::int64_t kHour = 60 * kMinute;

// The figures of passes as a report gathers them from a file that holds them.
ReportFigures FixtureFigures(const std::vector<PassRecord>& passes = Fixture()) {
    // The folder is declared before the store, so it is removed after the store has closed. EXPECT
    // is used because ASSERT returns without a value and does not compile in a function that
    // returns one; hence the separate test of store before it is used.
    harness::TempDir folder;
    auto store = results::ResultStore::OpenForWriting(folder.PathOf("results.db"));
    EXPECT_TRUE(store) << store.error().message;
    ReportTally tally;
    if (store) {
        EXPECT_FALSE(store->InsertBatch(passes));
        EXPECT_FALSE(store->ForEachFact({}, [&tally](const results::PassFacts& pass) {
            tally.Add(pass);
            return true;
        }));
    }
    return tally.Finish();
}

// The measurements of passes, read back from a file that holds them.
std::vector<results::MeasureStats> FixtureMeasures(const std::vector<PassRecord>& passes) {
    harness::TempDir folder;
    auto store = results::ResultStore::OpenForWriting(folder.PathOf("results.db"));
    EXPECT_TRUE(store) << store.error().message;
    // The early return keeps a store that did not open from being dereferenced; the failure is
    // already recorded by then, so the empty result does not hide it.
    if (!store) {
        return {};
    }
    EXPECT_FALSE(store->InsertBatch(passes));
    auto measures = results::MeasureStatsOf(*store, {});
    EXPECT_TRUE(measures) << measures.error().message;
    return measures ? *measures : std::vector<results::MeasureStats>();
}

// POSIX writes the offset as what is added to local time to get UTC, so CST-8 is eight hours
// ahead. The zone is a member and so is in place for the whole test body.
class InChinaTime : public ::testing::Test {
protected:
    harness::ScopedEnv m_zone{"TZ", "CST-8"};
};

// --- the figures ---

using Tally = InChinaTime;

// Two counts of the same five passes have to agree: the store's own Stats and the tally over its
// facts. Each figure is compared by itself, so a failure names the one that differs.
TEST_F(Tally, HeadlineIsWhatTheStoresStatisticsCount) {
    harness::TempDir folder;
    auto store = results::ResultStore::OpenForWriting(folder.PathOf("results.db"));
    ASSERT_TRUE(store) << store.error().message;
    for (const PassRecord& record : Fixture()) {
        ASSERT_FALSE(store->Insert(record));
    }
    auto stats = store->Stats({});
    ASSERT_TRUE(stats) << stats.error().message;
    results::PassStats counted = FixtureFigures().stats;
    stats->topFailures.clear();
    EXPECT_EQ(counted.passes, stats->passes);
    EXPECT_EQ(counted.passed, stats->passed);
    EXPECT_EQ(counted.failed, stats->failed);
    EXPECT_EQ(counted.none, stats->none);
    EXPECT_EQ(counted.passRate, stats->passRate);
    EXPECT_EQ(counted.firstPassYield, stats->firstPassYield);
    EXPECT_EQ(counted.cards, stats->cards);
    EXPECT_EQ(counted.cardsRetested, stats->cardsRetested);
    EXPECT_EQ(counted.medianDurationMs, stats->medianDurationMs);
    EXPECT_EQ(counted.busiestHourStartMs, stats->busiestHourStartMs);
    EXPECT_EQ(counted.busiestHourCards, stats->busiestHourCards);
}

// A file keeps sums of its passes: the figures from them are those from its passes, by the
// hour and by the day, of every kind of pass.
struct SumsRow {
    const char* name;
    int passes;
    std::int64_t spreadMs;  // the passes are spread further apart, to go by the day
};

class FiguresOfSums : public InChinaTime, public ::testing::WithParamInterface<SumsRow> {};

TEST_P(FiguresOfSums, AreThoseOfThePasses) {
    harness::TempDir folder;
    auto store = results::ResultStore::OpenForWriting(folder.PathOf("results.db"));
    ASSERT_TRUE(store) << store.error().message;
    std::vector<PassRecord> passes = samples::EveryKindOfPass(GetParam().passes, 5);
    for (std::size_t i = 0; i < passes.size(); ++i) {
        // With the two days of ByTheDay the passes fall into seven groups, moved by 0, 2 and so on
        // up to 12 days; with a spread of 0 they stay where they were made.
        passes[i].startedAtMs += static_cast<std::int64_t>(i % 7) * GetParam().spreadMs;
    }
    ASSERT_FALSE(store->InsertBatch(passes));
    auto sums = store->Sums({});
    ASSERT_TRUE(sums) << sums.error().message;
    ASSERT_TRUE(sums->has_value());
    // The figures are optional: they need local hours that begin with UTC hours, which holds for a
    // zone a whole eight hours ahead.
    std::optional<ReportFigures> ofSums = ReportTally::OfSums(**sums);
    ASSERT_TRUE(ofSums.has_value()) << "China's hours start on UTC's";

    ReportTally tally;
    ASSERT_FALSE(store->ForEachFact({}, [&tally](const results::PassFacts& pass) {
        tally.Add(pass);
        return true;
    }));
    ReportFigures ofPasses = tally.Finish();
    // Part by part first, so that a failure shows where the two ways differ; the whole comes last
    // for anything the parts leave out.
    EXPECT_EQ(ofSums->unit, ofPasses.unit);
    EXPECT_EQ(ofSums->timeline, ofPasses.timeline);
    EXPECT_EQ(ofSums->sockets, ofPasses.sockets);
    EXPECT_EQ(ofSums->durations, ofPasses.durations);
    EXPECT_EQ(ofSums->loops, ofPasses.loops);
    EXPECT_EQ(ofSums->stats, ofPasses.stats);
    EXPECT_EQ(*ofSums, ofPasses);
}

INSTANTIATE_TEST_SUITE_P(Cases, FiguresOfSums,
                         ::testing::Values(SumsRow{"ByTheHour", 300, 0},
                                           SumsRow{"ByTheDay", 300, 2 * 24 * kHour},
                                           SumsRow{"OnePass", 1, 0}),
                         harness::RowName<SumsRow>);

// Local 09:30 to 00:00 the next day: every hour between, empty ones too.
TEST_F(Tally, ADayOrLessGoesByTheHour) {
    ReportFigures figures = FixtureFigures();
    ASSERT_EQ(figures.unit, TimeUnit::kHour);
    ASSERT_EQ(figures.timeline.size(), 16u);
    EXPECT_EQ(figures.timeline.front().label, "2026-12-15 09:00");
    EXPECT_EQ(figures.timeline.back().label, "2026-12-16 00:00");
    // Passes p1 (FAIL, 09:30), p2 (PASS, 09:45) and p3 (NONE, 09:50) share the first hour. The
    // yield leaves NONE out: 1 / (1 + 1) = 0.5.
    const VerdictCounts& nine = figures.timeline[0].counts;
    EXPECT_EQ(std::vector<std::int64_t>({nine.passes, nine.passed, nine.failed, nine.none}),
              std::vector<std::int64_t>({3, 1, 1, 1}));
    EXPECT_EQ(nine.Yield(), 0.5);
    EXPECT_EQ(figures.timeline[1].counts.passes, 0);
    // An hour without a verdict has no yield, which is not the same as a yield of 0.
    EXPECT_EQ(figures.timeline[1].counts.Yield(), std::nullopt);
    EXPECT_EQ(figures.timeline[2].counts.passed, 1);
    EXPECT_EQ(figures.timeline.back().counts.failed, 1);
    // 09:00, 11:00 and 00:00; the empty hours in between do not count.
    EXPECT_EQ(figures.hoursWithPasses, 3);
    EXPECT_EQ(figures.CardsPerHour(), 1.0);  // 3 cards in 3 hours with passes
}

// The added pass starts at 23:59 on 17 December, local time, so it must still count for that day.
// p5 starts at local midnight of the 16th, which is 16:00 UTC on the 15th; days cut at UTC
// midnight would give 5, 0, 1 instead of 4, 1, 1.
TEST_F(Tally, LongerThanADayGoesByTheLocalDay) {
    std::vector<PassRecord> passes = Fixture();
    PassRecord later = passes[1];
    later.id = "66666666-6666-4666-8666-666666666666";
    later.startedAtMs = kDecember15Utc + 2 * 24 * kHour + 15 * kHour + 59 * kMinute;  // 23:59
    passes.push_back(later);
    ReportFigures figures = FixtureFigures(passes);
    ASSERT_EQ(figures.unit, TimeUnit::kDay);
    std::vector<std::string> labels;
    std::vector<std::int64_t> counts;
    for (const TimeBucket& day : figures.timeline) {
        labels.push_back(day.label);
        counts.push_back(day.counts.passes);
    }
    EXPECT_EQ(labels, std::vector<std::string>({"2026-12-15", "2026-12-16", "2026-12-17"}));
    EXPECT_EQ(counts, std::vector<std::int64_t>({4, 1, 1}));
}

// line1-a has p1, p2 and p5: two cards, one of them tested twice, in the hours 09:00 and 00:00, so
// one card an hour. line1-b has p3 and p4: one card in two hours, 0.5. The hour of p3 counts
// although that pass read no card.
TEST_F(Tally, StationsAndSocketsCountTheirCardsOverTheirOwnHours) {
    ReportFigures figures = FixtureFigures();
    ASSERT_EQ(figures.sockets.size(), 2u);
    const SocketFigures& a = figures.sockets[0];
    const SocketFigures& b = figures.sockets[1];
    EXPECT_EQ(a.station + "#" + std::to_string(a.socket), "line1-a#1");
    EXPECT_EQ(std::vector<std::int64_t>({a.counts.passes, a.counts.failed, a.cards, a.hours}),
              std::vector<std::int64_t>({3, 2, 2, 2}));
    EXPECT_EQ(a.CardsPerHour(), 1.0);
    EXPECT_EQ(a.counts.Yield(), 1.0 / 3);
    EXPECT_EQ(b.station + "#" + std::to_string(b.socket), "line1-b#2");
    // The pass without a card is a pass there, not a card.
    EXPECT_EQ(std::vector<std::int64_t>({b.counts.passes, b.counts.none, b.cards, b.hours}),
              std::vector<std::int64_t>({2, 1, 1, 2}));
    EXPECT_EQ(b.CardsPerHour(), 0.5);
}

// Only p1 and p2 carry a loop position, 1 and 2 of 2. p5 fails too but has none, so the first
// index still counts a single failure. With the positions taken away the list is empty, not a row
// of zeros.
TEST_F(Tally, LoopsByIndexOnlyForPassesInLoopMode) {
    ReportFigures figures = FixtureFigures();
    ASSERT_EQ(figures.loops.size(), 2u);
    EXPECT_EQ(figures.loops[0].index, 1);
    EXPECT_EQ(figures.loops[0].counts.failed, 1);
    EXPECT_EQ(figures.loops[1].index, 2);
    EXPECT_EQ(figures.loops[1].counts.passed, 1);

    std::vector<PassRecord> single = Fixture();
    for (PassRecord& pass : single) {
        pass.loop.reset();
    }
    EXPECT_TRUE(FixtureFigures(single).loops.empty());
}

// Durations: bins of a round width between the shortest and longest 0.5 %; the rest in open
// bins at either end.
struct DurationCase {
    // Bins are half open, from fromMs up to but not including untilMs. The expected edges are
    // those of the first and last bin; the test works out what lies between from the durations.
    std::string name;
    std::vector<std::int64_t> durationsMs;
    std::int64_t binMs;
    std::optional<std::int64_t> firstFromMs;  // nullopt: an open bin of the shorter ones first
    std::optional<std::int64_t> lastUntilMs;  // nullopt: an open bin of the longer ones last
};

class DurationBins : public InChinaTime, public ::testing::WithParamInterface<DurationCase> {};

// Checks the bins against a count made here from the raw durations: neighbours share an edge, each
// bin holds what lies inside it, and the total equals the number of passes, so none is lost or
// counted twice.
TEST_P(DurationBins, HoldEveryPassOnce) {
    std::vector<PassRecord> passes;
    for (std::int64_t ms : GetParam().durationsMs) {
        PassRecord pass = Fixture()[1];
        pass.id = std::to_string(passes.size());
        pass.durationMs = ms;
        passes.push_back(pass);
    }
    ReportFigures figures = FixtureFigures(passes);
    ASSERT_FALSE(figures.durations.empty());
    EXPECT_EQ(figures.binMs, GetParam().binMs);
    EXPECT_EQ(figures.durations.front().fromMs, GetParam().firstFromMs);
    EXPECT_EQ(figures.durations.back().untilMs, GetParam().lastUntilMs);
    std::int64_t counted = 0;
    for (std::size_t i = 0; i < figures.durations.size(); ++i) {
        const DurationBin& bin = figures.durations[i];
        if (i > 0) {
            EXPECT_EQ(bin.fromMs, figures.durations[i - 1].untilMs) << "bins touch";
        }
        std::int64_t inside = std::count_if(
            GetParam().durationsMs.begin(), GetParam().durationsMs.end(), [&bin](std::int64_t ms) {
                return (!bin.fromMs || ms >= *bin.fromMs) && (!bin.untilMs || ms < *bin.untilMs);
            });
        EXPECT_EQ(bin.counts.passes, inside) << "bin " << i;
        counted += bin.counts.passes;
    }
    EXPECT_EQ(counted, static_cast<std::int64_t>(GetParam().durationsMs.size()));
}

// A thousand passes between 10000 and 10999 ms with one far shorter and one far longer. Half a
// percent of the 1002 is about five at each end, so the 5 ms and 600000 ms ones lie outside the
// range that sets the bin width.
std::vector<std::int64_t> SecondsOfALoopAndTwoThatHung() {
    std::vector<std::int64_t> ms = {5, 600000};
    for (std::int64_t i = 0; i < 1000; ++i) {
        ms.push_back(10000 + i);
    }
    return ms;
}

// A single duration gets a bin 1 ms wide, 12000 to 12001. The fixture's 300 to 12000 ms go into
// bins of 500: the first starts at 0, and 12000 sits on an edge, so it opens a last bin that ends
// at 12500.
INSTANTIATE_TEST_SUITE_P(
    Table, DurationBins,
    ::testing::Values(DurationCase{"OnePass", {12000}, 1, 12000, 12001},
                      DurationCase{"FixtureSpread", {12000, 11000, 500, 9000, 300}, 500, 0, 12500},
                      DurationCase{"AllTheSame", {700, 700, 700}, 1, 700, 701},
                      DurationCase{"HungPassesGoToOpenBins", SecondsOfALoopAndTwoThatHung(), 50,
                                   std::nullopt, std::nullopt}),
    harness::RowName<DurationCase>);

// --- a measurement's bars, control limits and capability ---

// Bins as a group's tally counts them: each value lands in the bar that holds its bin whole.
struct BarsCase {
    std::string name;
    results::MeasureGroup group;
    // Bin number to how many values it holds; numbers count from the group's centre in bin widths
    // and may be negative.
    std::map<std::int64_t, std::int64_t> bins;
    std::optional<std::size_t> bars;  // when the bins leave no choice
};

class MeasureBarsOf : public ::testing::TestWithParam<BarsCase> {};

TEST_P(MeasureBarsOf, HoldEveryValueInItsBarWithTheLimitsInside) {
    const BarsCase& row = GetParam();
    results::MeasureStats stats;
    stats.group = row.group;
    stats.bins = row.bins;
    MeasureBars bars = BarsOf(stats);
    if (row.bars) {
        EXPECT_EQ(bars.counts.size(), *row.bars);
    }
    // Without values there are no bars, so width and edges mean nothing and are not looked at.
    if (row.bins.empty()) {
        return;
    }
    ASSERT_LE(bars.counts.size(), kMaxBars);
    ASSERT_GT(bars.width, 0);
    // Bin numbers at the ends of int64 have more digits than a double's 53 bits hold; long double
    // can keep more of them where the platform gives it more.
    const long double from = bars.from;
    const long double until = from + bars.width * static_cast<long double>(bars.counts.size());
    for (std::optional<double> limit : {row.group.low, row.group.high}) {
        if (limit) {
            EXPECT_GE(*limit, from);
            EXPECT_LE(*limit, until);
        }
    }
    std::vector<std::int64_t> expected(bars.counts.size(), 0);
    const long double width = results::BinWidthOf(row.group);
    for (const auto& [bin, count] : row.bins) {
        long double first = results::CentreOf(row.group) + static_cast<long double>(bin) * width;
        // The middle of the bin is looked up, not its edge, since an edge shared with a bar could
        // round into the neighbour. For kWide, bin 1 starts at 21 and its middle is 21.5.
        auto bar = static_cast<std::int64_t>(std::floor((first + width / 2 - from) / bars.width));
        ASSERT_GE(bar, 0) << "bin " << bin;
        ASSERT_LT(bar, static_cast<std::int64_t>(expected.size())) << "bin " << bin;
        expected[static_cast<std::size_t>(bar)] += count;
    }
    EXPECT_EQ(bars.counts, expected);
}

// Limits 0 and 40 make bins of 1 from 20; without limits, bins of 1 from 0.
const results::MeasureGroup kWide{"RSSI", 0, 40, "asu"};
const results::MeasureGroup kBare{"RSSI", std::nullopt, std::nullopt, std::nullopt};

// The number of bars follows from the span plus an empty bin at either end. With limits 0 and 40
// the bins from LOW to HIGH are 41, so 43 bars. Bins 0 to 57 are 58, so 60 bars; 0 to 58 make 61,
// which go two to a bar, 31 with one half used. The int64 extremes have a span that overflows
// int64 itself.
INSTANTIATE_TEST_SUITE_P(
    Table, MeasureBarsOf,
    ::testing::Values(
        BarsCase{"OneBinAndAnEmptyOneEitherSide", kBare, {{17, 4}}, 3},
        BarsCase{"LimitsWiderThanTheValues", kWide, {{0, 3}, {1, 2}}, 43},
        BarsCase{"SixtyBinsStayBins", kBare, {{0, 1}, {57, 1}}, 60},
        BarsCase{"SixtyOneGoTwoToABar", kBare, {{0, 1}, {58, 1}}, 31},
        BarsCase{"SparseAndFarApart", kWide, {{-5000, 2}, {3, 5}, {90000, 1}}, std::nullopt},
        BarsCase{"OutliersAtTheEndsOfInt64",
                 kBare,
                 {{std::numeric_limits<std::int64_t>::min(), 1},
                  {std::numeric_limits<std::int64_t>::max(), 2}},
                 std::nullopt},
        BarsCase{"NoValues", kWide, {}, 0}),
    harness::RowName<BarsCase>);

// The limits are 20 - 3 * 1 and 20 + 3 * 1. Values of exactly 17 and 23 lie on them and are not
// beyond, which leaves 23.5 and 16.9.
TEST(MeasureControlLimits, AreTheMeanAndThreeWithinSpreadsAndOnlyPointsPastThemAreBeyond) {
    results::MeasureFigures figures;
    figures.mean = 20;
    EXPECT_EQ(ControlLimitsOf(figures), std::nullopt) << "no spread within";
    figures.sigmaWithin = 1;
    std::optional<ControlLimits> limits = ControlLimitsOf(figures);
    ASSERT_TRUE(limits);
    EXPECT_EQ(std::vector<double>({limits->lower, limits->centre, limits->upper}),
              std::vector<double>({17, 20, 23}));
    std::vector<results::MeasurePoint> points;
    for (double value : {20.0, 23.0, 17.0, 23.5, 16.9}) {
        points.push_back({0, value, "line1-a", 1});
    }
    EXPECT_EQ(PointsBeyond(points, *limits), 2u);
}

// Read as shown, to two decimals.
struct ReadingCase {
    std::string name;
    std::optional<double> cpk;
    CapabilityReading reading;
};

class CapabilityReadingOf : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(CapabilityReadingOf, IsTheUsualOne) {
    EXPECT_EQ(ReadingOf(GetParam().cpk), GetParam().reading) << CapabilityText(GetParam().cpk);
}

// The figure is judged after rounding, so the reading agrees with the number printed: 0.996 shows
// as 1.00 and is marginal, 1.3299 shows as 1.33 and is capable, though both lie below the bound.
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilityReadingOf,
    ::testing::Values(ReadingCase{"NoFigure", std::nullopt, CapabilityReading::kNone},
                      ReadingCase{"MeanBeyondALimit", -0.4, CapabilityReading::kNotCapable},
                      ReadingCase{"ShownAs099", 0.994, CapabilityReading::kNotCapable},
                      ReadingCase{"ShownAs100", 0.996, CapabilityReading::kMarginal},
                      ReadingCase{"ShownAs132", 1.324, CapabilityReading::kMarginal},
                      ReadingCase{"ShownAs133", 1.3299, CapabilityReading::kCapable},
                      ReadingCase{"WellAbove", 4.0, CapabilityReading::kCapable}),
    harness::RowName<ReadingCase>);

struct WatchCase {
    std::string name;
    std::vector<std::optional<double>> cpks;  // of sockets 1, 2, ...
    std::vector<std::string> marks;           // "-", "not capable", "lowest" or both
};

class SocketsToWatchOf : public ::testing::TestWithParam<WatchCase> {};

TEST_P(SocketsToWatchOf, AreThoseNotCapableAndTheLowest) {
    std::vector<results::SocketMeasure> sockets;
    for (std::optional<double> cpk : GetParam().cpks) {
        results::SocketMeasure socket{"line1-a", static_cast<int>(sockets.size()) + 1, {}};
        socket.figures.cpk = cpk;
        sockets.push_back(socket);
    }
    std::vector<std::string> marks;
    for (const SocketWatch& watch : SocketsToWatch(sockets)) {
        std::string mark = watch.notCapable ? "not capable" : "";
        if (watch.lowest) {
            mark += mark.empty() ? "lowest" : ", lowest";
        }
        marks.push_back(mark.empty() ? "-" : mark);
    }
    EXPECT_EQ(marks, GetParam().marks);
}

// "lowest" needs at least two sockets with a figure, so a single 0.5 is marked not capable and
// nothing more. It also marks a socket that is capable, such as 1.4 beside 2.0 and 1.8, and in a
// tie each of the lowest.
INSTANTIATE_TEST_SUITE_P(
    Table, SocketsToWatchOf,
    ::testing::Values(WatchCase{"OneCapable", {2.0}, {"-"}},
                      WatchCase{"OneNotCapable", {0.5}, {"not capable"}},
                      WatchCase{"LowestOfThree", {2.0, 1.4, 1.8}, {"-", "lowest", "-"}},
                      WatchCase{"LowestAndNotCapable", {0.7, 1.5}, {"not capable, lowest", "-"}},
                      WatchCase{"OnlyOneWithTheFigure", {std::nullopt, 1.5}, {"-", "-"}},
                      WatchCase{"TiedLowest", {1.5, 2.0, 1.5}, {"lowest", "-", "lowest"}}),
    harness::RowName<WatchCase>);

// --- the page ---

const std::string kHostileName = "<script>document.title='owned'</script>";
const std::string kHostileUnit = "\"'><img src=x onerror=\"document.title='owned'\">";

// Texts that would be markup or end a script if they were not escaped.
ReportContents HostileContents() {
    std::vector<PassRecord> passes = Fixture();
    // p1 and its signal measurement are altered, the other passes stay as they are. Changing name
    // and unit of one value splits the measurements into two groups, the hostile one and the plain
    // RSSI.
    passes[0].station = "</script><script>document.title='owned'</script>";
    passes[0].commands[1].reply = "\r\n<img src=x onerror=\"document.title='owned'\">&amp;\r\n";
    passes[0].commands[1].description = "<b>信号</b>";
    passes[0].commands[1].measurement->name = kHostileName;
    passes[0].commands[1].measurement->unit = kHostileUnit;
    ReportContents contents;
    contents.source = "/tmp/a&b/<results>.db";
    contents.figures = FixtureFigures(passes);
    contents.measures = FixtureMeasures(passes);
    // One failure of the two is listed with its share of 0.5, which leaves the other for the
    // page's data to add up as Others.
    contents.failures = {{"2", "<b>信号</b>", 1, 0.5}};
    contents.failuresOf = 2;
    contents.latestFailures = {LatestFailureOf(passes[0])};
    return contents;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(InChinaTime, NoTextFromTheRecordsBecomesMarkup) {
    std::string page = ReportPage(HostileContents());
    // The error catcher, the data, Chart.js and the drawing script, each closed once.
    EXPECT_EQ(Occurrences(page, "<script"), 4u);
    EXPECT_EQ(Occurrences(page, "</script>"), 4u);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // The reply holds an ampersand sequence of its own, which is escaped again; left as it was,
    // the page would show a bare ampersand in its place.
    EXPECT_NE(page.find("&lt;img src=x onerror=&quot;document.title=&#39;owned&#39;&quot;&gt;"
                        "&amp;amp;"),
              std::string::npos);
    EXPECT_NE(page.find("/tmp/a&amp;b/&lt;results&gt;.db"), std::string::npos);
    EXPECT_NE(page.find("\\r\\n&lt;img"), std::string::npos) << "the reply on one line";
    // The hostile measurement sorts first.
    std::string measure = ReportSection(page, "measure-0");
    EXPECT_NE(measure.find("测量 Measurement &lt;script&gt;document.title=&#39;owned&#39;&lt;/"
                           "script&gt; [&quot;&#39;&gt;&lt;img src=x"),
              std::string::npos)
        << measure;
    // The tile pattern takes no "<" in a value, so an unescaped unit would not be found as this
    // tile at all.
    EXPECT_EQ(
        Tiles(measure)["单位 Unit"],
        "&quot;&#39;&gt;&lt;img src=x onerror=&quot;document.title=&#39;owned&#39;&quot;&gt;");
}

// No "<" in the JSON means that no text in it can close the script element. Parsing must then give
// back the texts exactly, so the escape has to be one that JSON itself undoes.
TEST_F(InChinaTime, DataElementReadsBackAsTheTextsItHolds) {
    ReportContents contents = HostileContents();
    std::string json = ReportDataJson(contents);
    EXPECT_EQ(json.find('<'), std::string::npos);
    nlohmann::json data = nlohmann::json::parse(json);
    EXPECT_EQ(data["source"], contents.source);
    EXPECT_EQ(data["sockets"]["labels"][0], "</script><script>document.title='owned'</script> #1");
    EXPECT_EQ(data["failures"]["labels"],
              nlohmann::json::array({"[2] <b>信号</b>", "其他 Others"}));
    EXPECT_EQ(data["failures"]["cumulativeShare"], nlohmann::json::array({0.5, 1.0}));
    EXPECT_EQ(data["measures"][0]["name"], kHostileName);
    EXPECT_EQ(data["measures"][0]["unit"], kHostileUnit);
    EXPECT_EQ(data["measures"][0]["sockets"][0],
              "</script><script>document.title='owned'</script> #1");
}

TEST(ReportAssets, ChartJsIsTheDebianPackagesAndCannotEndItsScriptElement) {
    std::string chart(ChartJsSource());
    EXPECT_EQ(chart.rfind(std::string("/*!\n * Chart.js v") + ChartJsVersion(), 0), 0u);
    EXPECT_NE(chart.find("Released under the MIT License"), std::string::npos);
    // HTML matches end tags whatever their case, so both scripts are lowered first. The cast to
    // unsigned char is needed because tolower is undefined for negative values other than EOF.
    for (std::string script : {chart, std::string(ReportScriptSource())}) {
        std::transform(script.begin(), script.end(), script.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(script.find("</script"), std::string::npos);
    }
    // Pins the version, so a package with another one fails here until the number is changed.
    EXPECT_EQ(std::string(ChartJsVersion()), "3.9.1");
}

// --- the command ---

// A station's file with the fixture, and the report of it.
class ReportCommand : public harness::TempDirTest {
protected:
    // The store goes out of scope at the end of SetUp, before Run starts the program on the same
    // file.
    void SetUp() override {
        auto store = results::ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(store) << store.error().message;
        for (const PassRecord& record : Fixture()) {
            ASSERT_FALSE(store->Insert(record));
        }
    }

    ProgramRun Run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--db", m_db, "report", "--html", m_page});
        return harness::RunProgram(BRENKOR_RESULTS_BIN, args, kChinaTime);
    }

    std::string m_db = PathOf("results.db");
    std::string m_page = PathOf("report.html");
};

TEST_F(ReportCommand, WritesTheLatestFailuresNewestFirstWithTheirReplies) {
    ProgramRun run = Run({});
    ASSERT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(run.out.rfind("report of 5 passes, 2026-12-15 09:30:00.123 to 2026-12-16 "
                            "00:00:00.000: " +
                                m_page,
                            0),
              0u)
        << run.out;
    std::string page = harness::ReadFile(m_page);
    std::size_t table = page.find("<table id=\"latest-failures\">");
    ASSERT_NE(table, std::string::npos);
    // Both searches start at the table, because the same times may stand further up the page. If
    // p1 were missing its position would be npos and the order check would still hold; the two
    // searches from p1 below then fail.
    std::size_t p5 = page.find("2026-12-16 00:00:00.000", table);
    std::size_t p1 = page.find("2026-12-15 09:30:00.123", table);
    EXPECT_LT(p5, p1);
    EXPECT_NE(page.find("open failed", p5), std::string::npos);
    EXPECT_NE(page.find("[2] 信号强度", p1), std::string::npos);
    EXPECT_NE(page.find("\\r\\n+CSQ: 5,99\\r\\n\\r\\nOK\\r\\n", p1), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_page + ".part"));
}

TEST_F(ReportCommand, FiltersChooseThePassesAndAreNamedOnThePage) {
    // line1-b has a NONE and a PASS, neither in loop mode, so both the failure list and the loop
    // chart have nothing to show.
    ProgramRun run = Run({"--station", "line1-b"});
    ASSERT_EQ(run.status, kDone) << run.err;
    std::string page = harness::ReadFile(m_page);
    EXPECT_NE(page.find("筛选 Filters: station line1-b"), std::string::npos);
    EXPECT_NE(page.find("没有失败 No FAIL"), std::string::npos);
    EXPECT_EQ(page.find("data-chart=\"failures\""), std::string::npos) << "no empty chart";
    EXPECT_EQ(page.find("data-chart=\"loops\""), std::string::npos) << "no pass in loop mode";
}

TEST_F(ReportCommand, NothingMatchedWritesNoPage) {
    ProgramRun run = Run({"--card", "000"});
    EXPECT_EQ(run.status, kNothingMatched);
    EXPECT_EQ(run.err, "brenkor_results: no pass matches\n");
    EXPECT_FALSE(std::filesystem::exists(m_page));
}

// The label and value of each line of a measurement's section of stats.
std::map<std::string, std::string> StatsFigures(const std::string& section) {
    std::map<std::string, std::string> figures;
    for (const std::string& line : Lines(section)) {
        // The lines are indented, and Figures takes a line that starts with two blanks for one
        // without a label, so the indent is cut first. A blank line gives npos, which min turns
        // into the line's length; substr would throw on npos.
        std::map<std::string, std::string> figure =
            Figures(line.substr(std::min(line.size(), line.find_first_not_of(' '))));
        // insert keeps the first value of a label, so later lines such as those by socket cannot
        // replace the group's own figures.
        figures.insert(figure.begin(), figure.end());
    }
    return figures;
}

// The text of each cell of each row of a table, tags left out.
std::vector<std::vector<std::string>> TableCells(const std::string& html, const std::string& id) {
    std::size_t start = html.find("<table id=\"" + id + "\">");
    std::string table = html.substr(start, html.find("</table>", start) - start);
    // The dot does not match a line end, so each row has to be on one line of the page.
    std::regex row("<tr[^>]*>(.*?)</tr>");
    std::regex cell("<td[^>]*>(.*?)</td>");
    std::regex tag("<[^>]*>");
    std::vector<std::vector<std::string>> rows;
    for (auto r = std::sregex_iterator(table.begin(), table.end(), row);
         r != std::sregex_iterator(); ++r) {
        std::string text = (*r)[1];
        std::vector<std::string> cells;
        for (auto c = std::sregex_iterator(text.begin(), text.end(), cell);
             c != std::sregex_iterator(); ++c) {
            cells.push_back(std::regex_replace((*c)[1].str(), tag, ""));
        }
        // A row without td cells, such as a heading of th cells, is left out.
        if (!cells.empty()) {
            rows.push_back(cells);
        }
    }
    return rows;
}

std::optional<double> NumberOf(const nlohmann::json& value) {
    return value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
}

// Tiles, data and the socket table against a stats run over the same passes.
TEST_F(ReportCommand, MeasurementFiguresAreThoseOfStats) {
    ProgramRun report = Run({});
    ASSERT_EQ(report.status, kDone) << report.err;
    ProgramRun stats = harness::RunProgram(BRENKOR_RESULTS_BIN,
                                           {"--db", m_db, "stats", "--by-socket"}, kChinaTime);
    ASSERT_EQ(stats.status, kDone) << stats.err;
    std::string printed = stats.out.substr(stats.out.find("\nmeasurement ") + 1);
    std::string heading = Lines(printed)[0];
    std::string html = harness::ReadFile(m_page);
    std::string section = ReportSection(html, "measure-0");
    ASSERT_NE(section, "");
    EXPECT_EQ(ReportSection(html, "measure-1"), "") << "one group";
    // "measurement " is 12 characters, and 13 less in length drops the heading's last character as
    // well; what is left must stand in the section's title.
    EXPECT_NE(
        section.find("测量 Measurement " + heading.substr(12, heading.size() - 13) + " <small>"),
        std::string::npos)
        << heading;

    std::map<std::string, std::string> figures = StatsFigures(printed);
    std::map<std::string, std::string> tiles = Tiles(section);
    nlohmann::json data = ReportData(html)["measures"][0];
    const nlohmann::json& f = data["figures"];
    // The data holds bare numbers, so they go through the tool's own formatting before they are
    // compared with printed text.
    auto value = [&f](const char* name) { return MeasureFigureText(NumberOf(f[name])); };
    auto capability = [&f](const char* name) { return CapabilityText(NumberOf(f[name])); };
    // The line of stats, the tiles and the data.
    std::vector<std::array<std::string, 3>> rows = {
        {"values", tiles["测量值 Values"], f["values"].dump()},
        {"FAIL", tiles["失败 FAIL"], f["fails"].dump()},
        {"minimum / maximum", tiles["最小 / 最大 Minimum / maximum"],
         value("min") + " / " + value("max")},
        {"mean", tiles["均值 Mean"], value("mean")},
        {"overall standard deviation", tiles["总体标准差 Overall σ"], value("sigma")},
        {"within standard deviation (mean moving range / 1.128)",
         tiles["组内标准差 Within σ (mean moving range / 1.128)"], value("sigmaWithin")},
        {"Pp / Ppk (overall)", tiles["Pp (overall)"] + " / " + tiles["Ppk (overall)"],
         capability("pp") + " / " + capability("ppk")},
        {"Cp / Cpk (within)",
         tiles["Cp (within)"] + " / " + tiles["Cpk (within) 能力不足 not capable (&lt; 1.00)"],
         capability("cp") + " / " + capability("cpk")},
    };
    for (const auto& [label, tile, json] : rows) {
        // A label that is missing gives an empty text from the map, and two empty texts would
        // agree, so the line has to be there first.
        EXPECT_NE(figures[label], "") << label << " in\n" << stats.out;
        EXPECT_EQ(tile, figures[label]) << label;
        EXPECT_EQ(json, figures[label]) << label;
    }
    // The mean of 16.3333 is nearer to LOW 10: 6.3333 / (3 * 13.2979) = 0.16.
    EXPECT_NE(section.find("<div class=\"figure capability not-capable\"><span class=\"value\">"
                           "0.16<"),
              std::string::npos);
    EXPECT_EQ(tiles["下限 / 上限 LOW / HIGH"], "10 / 31");
    EXPECT_EQ(tiles["单位 Unit"], "asu");

    // Rows of stats --by-socket, each marked where it wants a look.
    std::vector<std::string> lines = Lines(printed);
    auto table = std::find(lines.begin(), lines.end(), "  by station and socket:");
    ASSERT_NE(table, lines.end()) << stats.out;
    std::vector<std::vector<std::string>> expected;
    // The table's title and its column heading are skipped, and an empty line or the end closes
    // it. Splitting at blanks gives the cells, as no station name here holds one.
    for (auto line = table + 2; line != lines.end() && !line->empty(); ++line) {
        std::istringstream words(*line);
        expected.emplace_back(std::istream_iterator<std::string>(words),
                              std::istream_iterator<std::string>());
    }
    // Values 5 and 20 have a mean of 12.5, so 2.5 / (3 * 13.2979) = 0.06. The row is not marked
    // lowest as well, because the other socket has no Cpk to compare with.
    expected[0].push_back("能力不足 not capable");  // line1-a #1, Cpk 0.06
    expected[1].push_back("");                      // line1-b #2: one value, no Cpk
    EXPECT_EQ(TableCells(section, "measure-sockets-0"), expected);
    EXPECT_NE(section.find("<tr class=\"watch\"><td>line1-a</td>"), std::string::npos);
}

// The bars hold every value where it lies, the limits inside them; the latest points in the
// order taken with their times and sockets; control limits at the mean ± 3 σ within.
TEST_F(ReportCommand, MeasurementDataHoldsBinsAndTheLatestPoints) {
    ProgramRun report = Run({});
    ASSERT_EQ(report.status, kDone) << report.err;
    std::string html = harness::ReadFile(m_page);
    nlohmann::json measure = ReportData(html)["measures"][0];
    EXPECT_EQ(measure["name"], "RSSI");
    EXPECT_EQ(measure["unit"], "asu");
    const nlohmann::json& bars = measure["histogram"];
    std::vector<std::int64_t> counts = bars["counts"];
    ASSERT_LE(counts.size(), kMaxBars);
    double from = bars["from"];
    double width = bars["width"];
    std::vector<std::int64_t> expected(counts.size(), 0);
    for (double value : {5.0, 20.0, 24.0}) {
        expected.at(static_cast<std::size_t>(std::floor((value - from) / width))) += 1;
    }
    EXPECT_EQ(counts, expected);
    EXPECT_LE(from, 10);
    EXPECT_GE(from + width * static_cast<double>(counts.size()), 31);

    const nlohmann::json& latest = measure["latest"];
    EXPECT_EQ(latest["values"], nlohmann::json::array({5, 20, 24}));
    EXPECT_EQ(latest["times"],
              nlohmann::json::array({"2026-12-15 09:30:00.123", "2026-12-15 09:45:00.000",
                                     "2026-12-15 11:05:00.500"}));
    std::vector<std::string> sockets;
    for (const nlohmann::json& index : latest["sockets"]) {
        sockets.push_back(measure["sockets"][index.get<std::size_t>()]);
    }
    EXPECT_EQ(sockets, std::vector<std::string>({"line1-a #1", "line1-a #1", "line1-b #2"}));

    const nlohmann::json& control = measure["control"];
    EXPECT_EQ(control["centre"], measure["figures"]["mean"]);
    EXPECT_NEAR((control["ucl"].get<double>() - control["lcl"].get<double>()) / 6,
                measure["figures"]["sigmaWithin"].get<double>(), 1e-9);
    EXPECT_NE(html.find("最新的 3 个值 latest 3 values"), std::string::npos);
    // The limits are about 16.3 ± 39.9, so 5, 20 and 24 all lie inside.
    EXPECT_NE(html.find("beyond them: 0 of the latest 3."), std::string::npos);
}

TEST_F(ReportCommand, PassesWithoutMeasurementsHaveNoMeasurementSection) {
    // This leaves p3, which ran no command. The data must still hold measures, as an empty array
    // and not null.
    ProgramRun run = Run({"--verdict", "none"});
    ASSERT_EQ(run.status, kDone) << run.err;
    std::string html = harness::ReadFile(m_page);
    EXPECT_EQ(html.find("id=\"measure-"), std::string::npos);
    EXPECT_EQ(html.find("data-chart=\"histogram\""), std::string::npos);
    EXPECT_EQ(ReportData(html)["measures"], nlohmann::json::array());
}

// The files of the page's folder but the database, each with its kind: what a report left.
std::vector<std::string> FolderBeside(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // Leaves out the database and whatever else begins with its name. is_symlink looks at the
        // entry itself, so a link is marked even when its target does not exist.
        if (!name.starts_with("results.db")) {
            names.push_back(name + (entry.is_symlink() ? " (link)" : ""));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ReportCommand, AFullDiskLeavesTheOldPageAsItWasAndNothingBeside) {
    harness::SmallFilesystem disk(64);  // the page, with its charts, is larger
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.WhyNot();
    }
    std::string page = disk.PathOf("report.html");
    std::ofstream(page) << "the last report\n";
    ProgramRun run = harness::RunProgram(BRENKOR_RESULTS_BIN,
                                         {"--db", m_db, "report", "--html", page}, kChinaTime);
    EXPECT_EQ(run.status, kFailed);
    EXPECT_EQ(run.out, "");
    // The message must begin with the page's name and a dot: the file that could not be written is
    // the one beside it, which ends in .part.
    EXPECT_EQ(run.err.rfind("brenkor_results: cannot write the report: " + page + ".", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find(".part: "), std::string::npos) << run.err;
    EXPECT_EQ(harness::ReadFile(page), "the last report\n");
    EXPECT_EQ(FolderBeside(std::filesystem::path(page).parent_path()),
              std::vector<std::string>{"report.html"});
}

// Whatever is at the name a report used to write through first (FILE.part) is not followed,
// written or taken: the page is written beside it under a name of its own.
struct PlantedCase {
    std::string name;
    // Puts something at `part`; `victim` is another user's file it may point at.
    void (*plant)(const std::string& part, const std::string& victim);
    std::vector<std::string> folder;  // what is beside the page afterwards, the page included
};

class PlantedAtPart : public ReportCommand, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedAtPart, IsLeftAsItIsAndThePageWritten) {
    const std::string victim = WriteFile("victim.sh", "echo hello\n");
    GetParam().plant(m_page + ".part", victim);
    ProgramRun run = Run({});
    ASSERT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(harness::ReadFile(victim), "echo hello\n");
    EXPECT_NE(harness::ReadFile(m_page).find("<table id=\"latest-failures\">"), std::string::npos);
    // The page must be a file of its own; had the planted link been renamed into place, it would
    // be a link here.
    EXPECT_FALSE(std::filesystem::is_symlink(m_page));
    EXPECT_EQ(FolderBeside(m_dir.Path()), GetParam().folder);
    EXPECT_FALSE(std::filesystem::exists(PathOf("nowhere.sh")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedAtPart,
    ::testing::Values(PlantedCase{"LinkToAnotherFile",
                                  [](const std::string& part, const std::string& victim) {
                                      // Opening this name for writing would follow the link and
                                      // change the victim.
                                      std::filesystem::create_symlink(victim, part);
                                  },
                                  {"report.html", "report.html.part (link)", "victim.sh"}},
                      PlantedCase{
                          "LinkToNothingYet",
                          [](const std::string& part, const std::string& victim) {
                              // Opened with create, a dangling link makes the file it points to.
                              std::filesystem::create_symlink(
                                  std::filesystem::path(victim).parent_path() / "nowhere.sh", part);
                          },
                          {"report.html", "report.html.part (link)", "victim.sh"}},
                      PlantedCase{"HardLink",
                                  [](const std::string& part, const std::string& victim) {
                                      // A hard link is the victim itself under a second name:
                                      // is_symlink does not tell, and writing in place would
                                      // change both.
                                      std::filesystem::create_hard_link(victim, part);
                                  },
                                  {"report.html", "report.html.part", "victim.sh"}},
                      PlantedCase{"StalePart",
                                  [](const std::string& part, const std::string&) {
                                      std::ofstream(part) << "cut off by a power cut";
                                  },
                                  {"report.html", "report.html.part", "victim.sh"}},
                      PlantedCase{"Folder",
                                  [](const std::string& part, const std::string&) {
                                      // A folder cannot be opened for writing or replaced by a
                                      // file, so a fixed name would fail here.
                                      std::filesystem::create_directory(part);
                                  },
                                  {"report.html", "report.html.part", "victim.sh"}}),
    harness::RowName<PlantedCase>);

TEST_F(ReportCommand, ThePageIsReadableByAllLessTheUmask) {
    ProgramRun run = Run({});
    ASSERT_EQ(run.status, kDone) << run.err;
    struct stat status {};
    ASSERT_EQ(::stat(m_page.c_str(), &status), 0);
    // umask returns the old mask while setting a new one, so it is set to 0 and put back at once.
    // The program was started from this process and inherits the same mask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022 leaves 0644, one of 077 leaves 0600; 0777 cuts the file type off the mode.
    EXPECT_EQ(status.st_mode & 0777, 0644 & ~mask);
}

}  // namespace
