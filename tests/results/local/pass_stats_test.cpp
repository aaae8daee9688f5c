#include <gtest/gtest.h>

#include <string>

#include "results/local/result_store.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

constexpr std::int64_t kMinute = 60 * 1000;
// 2026-12-15T00:00:00Z
constexpr std::int64_t kMidnightUtc = 1797292800000;

std::int64_t At(int hour, int minute) {
    return kMidnightUtc + (hour * 60 + minute) * kMinute;
}

// Ten passes on a station whose clock runs 5:30 ahead of UTC, so that its hours start at
// half past in UTC:
//   local 14:xx  A FAIL (SIM), A PASS, B PASS, C NONE, C PASS      3 cards in 5 passes
//   local 15:xx  no card FAIL x2 (no device), D FAIL (SIM, another plan's step), E FAIL (CSQ)
//                                                                     4 cards
//   local 16:xx  D PASS                                               1 card
class StatsTest : public harness::TempDirTest {
protected:
    void SetUp() override {
        Result<ResultStore> opened = ResultStore::OpenForWriting(PathOf("results.db"));
        ASSERT_TRUE(opened) << opened.error().message;
        m_store.emplace(std::move(*opened));
        Add(1, At(8, 40), "A", Verdict::kFail, 10000, "SIM", "AT+CPIN?");
        Add(2, At(8, 50), "A", Verdict::kPass, 20000);
        Add(3, At(9, 0), "B", Verdict::kPass, 30000);
        Add(4, At(9, 10), "C", Verdict::kNone, 5000);
        Add(5, At(9, 20), "C", Verdict::kPass, 40000);
        Add(6, At(9, 45), "", Verdict::kFail, 1000);
        Add(7, At(9, 50), "", Verdict::kFail, 2000);
        Add(8, At(9, 55), "D", Verdict::kFail, 3000, "SIM", "AT+CPIN?;");
        Add(9, At(10, 0), "E", Verdict::kFail, 4000, "CSQ", "AT+CSQ");
        Add(10, At(10, 45), "D", Verdict::kPass, 6000);
    }

    // A FAIL pass with a section fails at that command; without one it found no device.
    void Add(int number, std::int64_t startedAtMs, const std::string& card, Verdict verdict,
             std::int64_t durationMs, const std::string& failedSection = "",
             const std::string& failedSent = "") {
        PassRecord pass = samples::WholePass(number);
        pass.startedAtMs = startedAtMs;
        pass.durationMs = durationMs;
        pass.card.clear();
        if (!card.empty()) {
            pass.card[kImeiAttribute] = card;
        }
        pass.verdict = verdict;
        if (verdict == Verdict::kFail && failedSection.empty()) {
            pass.commands.clear();
            pass.reason = "no device";
        } else if (verdict == Verdict::kFail) {
            pass.commands.push_back(
                samples::Command(4, failedSection, failedSent, "ERROR", Outcome::kFail));
            pass.reason = failedSent;
        }
        std::optional<StoreError> error = m_store->Insert(pass);
        ASSERT_FALSE(error) << error->message;
    }

    harness::ScopedEnv m_zone{"TZ", "<+0530>-5:30"};
    std::optional<ResultStore> m_store;
};

TEST_F(StatsTest, CountsVerdictsCardsAndDurations) {
    Result<PassStats> stats = m_store->Stats({});
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->passes, 10);
    EXPECT_EQ(stats->passed, 4);
    EXPECT_EQ(stats->failed, 5);
    EXPECT_EQ(stats->none, 1);
    EXPECT_DOUBLE_EQ(stats->passRate.value(), 4.0 / 9.0);
    EXPECT_EQ(stats->cards, 5);
    EXPECT_EQ(stats->cardsRetested, 3);  // A, C, D
    // B, and C, whose stopped pass had no verdict; not A or D, which failed first, nor E.
    EXPECT_DOUBLE_EQ(stats->firstPassYield.value(), 2.0 / 5.0);
    // 1, 2, 3, 4, 5 | 6, 10, 20, 30, 40 s
    EXPECT_EQ(stats->medianDurationMs, 5500);
}

TEST_F(StatsTest, GroupsFailuresByTheFailingCommandOrTheReason) {
    Result<PassStats> stats = m_store->Stats({});
    ASSERT_TRUE(stats) << stats.error().message;
    ASSERT_EQ(stats->topFailures.size(), 3u);
    const auto& top = stats->topFailures;
    EXPECT_EQ(top[0].section, "");
    EXPECT_EQ(top[0].description, "no device");
    EXPECT_EQ(top[0].count, 2);
    EXPECT_DOUBLE_EQ(top[0].share, 0.4);
    // Two steps that differ only in what they send are one failure.
    EXPECT_EQ(top[1].section, "SIM");
    EXPECT_EQ(top[1].description, "Check SIM");
    EXPECT_EQ(top[1].count, 2);
    EXPECT_EQ(top[2].section, "CSQ");
    EXPECT_EQ(top[2].count, 1);
    EXPECT_DOUBLE_EQ(top[2].share, 0.2);
}

TEST_F(StatsTest, BusiestHourIsALocalClockHourCountedInCards) {
    Result<PassStats> stats = m_store->Stats({});
    ASSERT_TRUE(stats) << stats.error().message;
    // Local 15:00 holds four cards, two of them passes without an IMEI; local 14:00 has more
    // passes but three cards; UTC 09:00 to 10:00 would hold five.
    EXPECT_EQ(stats->busiestHourCards, 4);
    EXPECT_EQ(stats->busiestHourStartMs, At(9, 30));
}

TEST_F(StatsTest, KeepToTheFilter) {
    PassFilter filter;
    filter.card = "A";
    Result<PassStats> stats = m_store->Stats(filter);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->passes, 2);
    EXPECT_EQ(stats->cards, 1);
    EXPECT_DOUBLE_EQ(stats->firstPassYield.value(), 0.0);
    EXPECT_DOUBLE_EQ(stats->passRate.value(), 0.5);
    ASSERT_EQ(stats->topFailures.size(), 1u);
    EXPECT_DOUBLE_EQ(stats->topFailures[0].share, 1.0);
}

// A card is counted by its first pass in the file: a period holds the cards first tested in
// it, and their first-pass yield, so that a retest is never a card of its own.
TEST_F(StatsTest, ACardCountsInThePeriodOfItsFirstPass) {
    PassFilter fromThree;  // local 15:00 on: D and E are first tested, D again after
    fromThree.sinceMs = At(9, 30);
    Result<PassStats> stats = m_store->Stats(fromThree);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->passes, 5);
    EXPECT_EQ(stats->cards, 2);
    EXPECT_EQ(stats->cardsRetested, 1);
    EXPECT_DOUBLE_EQ(stats->firstPassYield.value(), 0.0);
    EXPECT_EQ(stats->busiestHourCards, 4);

    PassFilter retestOnly;  // D's PASS, local 16:45
    retestOnly.sinceMs = At(10, 30);
    stats = m_store->Stats(retestOnly);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->passes, 1);
    EXPECT_EQ(stats->passed, 1);
    EXPECT_EQ(stats->cards, 0);
    EXPECT_FALSE(stats->firstPassYield);
    EXPECT_EQ(stats->busiestHourCards, 0);
    EXPECT_FALSE(stats->busiestHourStartMs);
}

TEST_F(StatsTest, OfNoPassesHaveNoRatesMedianOrHour) {
    PassFilter filter;
    filter.station = "nowhere";
    Result<PassStats> stats = m_store->Stats(filter);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->passes, 0);
    EXPECT_FALSE(stats->passRate);
    EXPECT_FALSE(stats->firstPassYield);
    EXPECT_FALSE(stats->medianDurationMs);
    EXPECT_FALSE(stats->busiestHourStartMs);
    EXPECT_EQ(stats->busiestHourCards, 0);
    EXPECT_TRUE(stats->topFailures.empty());
}

}  // namespace
}  // namespace results
