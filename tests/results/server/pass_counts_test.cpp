// The counts the server keeps as passes arrive equal those made from the passes afterwards,
// whatever order a card's passes arrive in; and the figures worked out from them are those of
// the passes, for every filter the counts answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "results/common/measure_reading.h"
#include "results/server/pass_counts.h"
#include "results/server/server_store.h"
#include "tests/common/table_rows.h"
#include "tests/results/every_kind_of_pass.h"
#include "tests/results/line_server.h"
#include "tools/results/report_tally.h"

namespace results {
namespace {

// Stores made-up passes through a station's connection, then works out the same figures twice:
// from the counts the server kept at each insert, and from the stored passes or values themselves.
// The two must be equal. The first test compares the count rows directly with a recount, while two
// parameterised suites share one table of filters, one for figures of passes and one for figures
// of measured values. Each test makes the schema before it connects anything, and stores its
// passes before it reads. The last tests cover extreme values and filters the counts do not
// answer.
class PassCountsTest : public harness::LineServerTest {};

// Every count row, in one order.
constexpr const char* kCounts =
    "SELECT string_agg(c::text, E'\\n' ORDER BY c::text) FROM brenkor.count_hour c "
    "UNION ALL "
    "SELECT string_agg(d::text, E'\\n' ORDER BY d::text) FROM brenkor.count_duration d";

TEST_F(PassCountsTest, KeptAsPassesArriveTheyEqualTheCountsOfThePasses) {
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
    ASSERT_TRUE(station) << station.error().message;
    // Two seeds of 200 passes give the 400 expected below, so a pass of the second run that was
    // taken for one of the first would show as a lower sum.
    for (std::uint32_t seed : {7u, 8u}) {
        for (const PassRecord& pass : samples::EveryKindOfPass(200, seed)) {
            std::optional<StoreError> error = station->Insert(pass);
            ASSERT_FALSE(error) << error->message;
        }
    }
    // Sent again: counted once.
    for (const PassRecord& pass : samples::EveryKindOfPass(20, 7)) {
        ASSERT_FALSE(station->Insert(pass));
    }
    // Read before the recount, which makes the count rows anew: read afterwards, the comparison
    // would set the recount against itself.
    const std::string kept = Value(kCounts);
    // Checked apart from the recount: the 20 passes sent again would make this 420 if a repeated
    // insert were counted.
    EXPECT_EQ(Value("SELECT sum(passes) FROM brenkor.count_hour"), "400");
    ASSERT_TRUE(Psql("SELECT brenkor.recount()").exitedZero);
    EXPECT_EQ(Value(kCounts), kept);
}

// ---- Figures from the counts --------------------------------------------------------------

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kFirstHourMs = samples::kStartMs / kHourMs * kHourMs;

// The name is more than a label: MeasureCountsOf makes extra checks on the row called "Every", so
// renaming that row would silently drop them.
struct FilterRow {
    const char* name;
    PassFilter filter;
};

// The end is exclusive: Period(2, 6) covers the four hours 2, 3, 4 and 5 after the first hour, and
// a pass starting exactly at hour 6 is outside.
PassFilter Period(int fromHour, int toHour) {
    PassFilter filter;
    filter.sinceMs = kFirstHourMs + fromHour * kHourMs;
    filter.untilMs = kFirstHourMs + toHour * kHourMs;
    return filter;
}

// A period from and to a ms within the hours given.
PassFilter PeriodToTheMs(int fromHour, std::int64_t fromMs, int toHour, std::int64_t toMs) {
    // Period sets both ends, so they can be dereferenced and moved here without a check.
    PassFilter filter = Period(fromHour, toHour);
    *filter.sinceMs += fromMs;
    *filter.untilMs += toMs;
    return filter;
}

// Takes its filter by value and hands back the changed copy, as do the two helpers below, so that
// calls can be nested and {} stands for a filter with no conditions.
PassFilter WithStation(PassFilter filter, const char* station) {
    filter.station = station;
    return filter;
}

PassFilter WithVerdict(PassFilter filter, Verdict verdict) {
    filter.verdict = verdict;
    return filter;
}

PassFilter WithPlan(PassFilter filter, std::string sha) {
    filter.planSha = std::move(sha);
    return filter;
}

// Both suites run every row, and FiguresOfCounts insists that the counts answer each one. A filter
// by card therefore cannot be added here; it has its own test at the end.
const FilterRow kFilterRows[] = {
    {"Every", {}},
    {"WholeHours", Period(2, 6)},
    {"Station", WithStation({}, "line-3")},
    {"Fail", WithVerdict({}, Verdict::kFail)},
    {"WholePlanHashInCapitals", WithPlan({}, std::string(64, 'A'))},
    {"Together", WithVerdict(WithStation(Period(1, 8), "line-4"), Verdict::kPass)},
    {"NoPass", Period(20, 22)},
    // Whole hours from the counts, the rest from the passes.
    {"FromAndToTheMs", PeriodToTheMs(1, 1'234'567, 7, 2'345'678)},
    {"FromTheMs",
     [] {
         // The end given here is only a placeholder, earlier than the start, and is removed on the
         // next line to leave the period open.
         PassFilter filter = PeriodToTheMs(2, 1, 0, 0);
         filter.untilMs.reset();
         return filter;
     }()},
    {"ToTheMs",
     [] {
         // One ms short of hour 6, so hour 5 is not whole and cannot be taken from its hourly
         // count alone.
         PassFilter filter = PeriodToTheMs(0, 0, 5, 3'599'999);
         filter.sinceMs.reset();
         return filter;
     }()},
    {"WithinAnHour", PeriodToTheMs(3, 600'000, 3, 3'000'000)},
    {"AcrossOneEdgeOfAnHour", PeriodToTheMs(3, 600'000, 4, 1'000'000)},
    {"StartOfAPlansHash", WithPlan(PeriodToTheMs(1, 7, 6, 0), "aA")},
};

class FiguresOfCounts : public PassCountsTest, public testing::WithParamInterface<FilterRow> {};

TEST_P(FiguresOfCounts, AreThoseOfThePasses) {
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    {
        // The station's store lives only in this block, so it is gone before the reader connects.
        Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
        ASSERT_TRUE(station) << station.error().message;
        for (const PassRecord& pass : samples::EveryKindOfPass(300, 11)) {
            std::optional<StoreError> error = station->Insert(pass);
            ASSERT_FALSE(error) << error->message;
        }
    }
    Result<ServerStore> reader = ServerStore::Connect(ConnInfo());
    ASSERT_TRUE(reader) << reader.error().message;
    const PassFilter& filter = GetParam().filter;

    Result<std::optional<PassSums>> sums = reader->Sums(filter);
    ASSERT_TRUE(sums) << sums.error().message;
    // Two layers: the outer result fails on an error, while an empty inner value means that the
    // counts cannot answer this filter. It must hold a value before it is dereferenced for the
    // report.
    ASSERT_TRUE(*sums) << "the counts answer it";
    Result<PassStats> ofCounts = reader->Stats(filter);
    ASSERT_TRUE(ofCounts) << ofCounts.error().message;
    Result<PassStats> ofPasses = reader->StatsOfPasses(filter);
    ASSERT_TRUE(ofPasses) << ofPasses.error().message;
    // The durations lie on bins' edges: each counts as its bin's middle.
    if (ofPasses->medianDurationMs) {
        *ofPasses->medianDurationMs += kDurationBinMs / 2;
        // Passes give an exact median and counts only one to within half a bin, so the expected
        // value takes on the same margin. With no passes, as in the row "NoPass", there is no
        // median and nothing is adjusted.
        ofPasses->medianWithinMs = kDurationBinMs / 2;
    }
    EXPECT_EQ(*ofCounts, *ofPasses);

    std::optional<ReportFigures> reportOfCounts = ReportTally::OfSums(**sums);
    ASSERT_TRUE(reportOfCounts);
    ReportTally tally;
    ASSERT_FALSE(reader->ForEachFact(filter, [&tally](const PassFacts& pass) {
        tally.Add(pass);
        return true;
    }));
    ReportFigures reportOfPasses = tally.Finish();
    // The report's members are compared one by one, not as a whole, so a new member that both ways
    // work out needs a line of its own here.
    EXPECT_EQ(reportOfCounts->firstStartMs, reportOfPasses.firstStartMs);
    EXPECT_EQ(reportOfCounts->lastStartMs, reportOfPasses.lastStartMs);
    EXPECT_EQ(reportOfCounts->timeline, reportOfPasses.timeline);
    EXPECT_EQ(reportOfCounts->sockets, reportOfPasses.sockets);
    EXPECT_EQ(reportOfCounts->loops, reportOfPasses.loops);
    EXPECT_EQ(reportOfCounts->hoursWithPasses, reportOfPasses.hoursWithPasses);
}

INSTANTIATE_TEST_SUITE_P(Filters, FiguresOfCounts, testing::ValuesIn(kFilterRows),
                         harness::RowName<FilterRow>);

// The passes arrive in the order they were taken, as a station sends them, so that the
// counts' moving ranges are those of the values in time order.
class MeasureCountsOf : public PassCountsTest, public testing::WithParamInterface<FilterRow> {};

TEST_P(MeasureCountsOf, AreThoseOfTheValues) {
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    std::vector<PassRecord> passes = samples::EveryKindOfPass(300, 11);
    // A moving range is the difference between neighbouring values, so order matters: 17, 18, 21
    // gives 1 and 3, but 17, 21, 18 gives 4 and 3. The stable sort keeps passes of the same start
    // in their generated order.
    std::stable_sort(passes.begin(), passes.end(), [](const PassRecord& a, const PassRecord& b) {
        return a.startedAtMs < b.startedAtMs;
    });
    {
        Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
        ASSERT_TRUE(station) << station.error().message;
        for (const PassRecord& pass : passes) {
            std::optional<StoreError> error = station->Insert(pass);
            ASSERT_FALSE(error) << error->message;
        }
    }
    Result<ServerStore> reader = ServerStore::Connect(ConnInfo());
    ASSERT_TRUE(reader) << reader.error().message;
    const PassFilter& filter = GetParam().filter;

    Result<std::vector<MeasureStats>> ofCounts = MeasureStatsOf(*reader, filter);
    ASSERT_TRUE(ofCounts) << ofCounts.error().message;
    MeasureTally tally;
    ASSERT_FALSE(reader->ForEachMeasure(filter, [&tally](const MeasureFact& fact) {
        tally.Add(fact);
        return true;
    }));
    const std::vector<MeasureStats> ofValues = tally.Finish();
    EXPECT_EQ(*ofCounts, ofValues);
    // Filters by station, verdict or plan must still give the right figures above, but only those
    // by period alone are required to be answered by the counts.
    if (!filter.station && !filter.verdict && !filter.planSha) {
        Result<std::optional<MeasureCounts>> counts = reader->CountMeasures(filter);
        ASSERT_TRUE(counts) << counts.error().message;
        EXPECT_TRUE(*counts) << "the counts answer it";
    }
    // Two empty lists would also compare equal, so the widest filter must show that there was
    // something to compare. The name is made a std::string because comparing the bare pointers
    // would not compare the text.
    if (std::string(GetParam().name) == "Every") {
        ASSERT_EQ(ofValues.size(), 2u) << "RSSI and VBAT";
        EXPECT_GT(ofValues[0].figures.values, 200);
        EXPECT_GT(ofValues[0].figures.sigmaWithin.value_or(0), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, MeasureCountsOf, testing::ValuesIn(kFilterRows),
                         harness::RowName<FilterRow>);

// A reply's number may be any number of digits: one far beyond any limit is stored and counted,
// not refused, and its figures stay those of the values.
TEST_F(PassCountsTest, AnAbsurdValueIsStoredAndCounted) {
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    {
        Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
        ASSERT_TRUE(station) << station.error().message;
        int number = 0;
        // 1e300 fits a double but its square does not, and the two opposite extremes lie between
        // ordinary values, so the differences between neighbours are huge as well.
        for (double value : {17.0, 1e300, -1e300, 18.0}) {
            PassRecord pass = samples::WholePass(++number);
            // Starts lie 1 to 4 seconds after the sample's, so the passes arrive in time order, as
            // the moving ranges need.
            pass.startedAtMs += number * 1000;
            pass.commands[0].measurement->value = value;
            std::optional<StoreError> error = station->Insert(pass);
            ASSERT_FALSE(error) << error->message;
        }
    }
    Result<ServerStore> reader = ServerStore::Connect(ConnInfo());
    ASSERT_TRUE(reader) << reader.error().message;
    Result<std::vector<MeasureStats>> ofCounts = MeasureStatsOf(*reader, {});
    ASSERT_TRUE(ofCounts) << ofCounts.error().message;
    MeasureTally tally;
    ASSERT_FALSE(reader->ForEachMeasure({}, [&tally](const MeasureFact& fact) {
        tally.Add(fact);
        return true;
    }));
    EXPECT_EQ(*ofCounts, tally.Finish());
    ASSERT_FALSE(ofCounts->empty());
    EXPECT_EQ(ofCounts->at(0).figures.max, 1e300);
    // All four values count, the extremes included; none is dropped as an outlier.
    EXPECT_EQ(ofCounts->at(0).figures.values, 4);
}

// A card's passes are read, not counted; a plan's hash that is not hex is refused.
TEST_F(PassCountsTest, ACardIsNotCountedAndAHashThatIsNotHexIsRefused) {
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    Result<ServerStore> reader = ServerStore::Connect(ConnInfo());
    ASSERT_TRUE(reader) << reader.error().message;
    PassFilter card;
    card.card = "860000000001001";
    Result<std::optional<PassSums>> sums = reader->Sums(card);
    ASSERT_TRUE(sums) << sums.error().message;
    // No pass is stored here, but that is not why the answer is empty: the row "NoPass" matches
    // none either and still gets its sums. The card condition itself is what the counts do not
    // answer.
    EXPECT_FALSE(*sums);
    // The "a" is a hex digit and the "%" is not, so one wrong character is enough. Unlike the
    // card, this is an error in the outer result, not an empty answer.
    Result<std::optional<PassSums>> refused = reader->Sums(WithPlan({}, "a%"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreError::Kind::kBadInput);
}

}  // namespace
}  // namespace results
