#include "results/local/result_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

using harness::PrintTo;
using samples::Uuid;

// A store in a fresh file of a test's own folder.
class StoreTest : public harness::TempDirTest {
protected:
    void SetUp() override {
        Result<ResultStore> opened = ResultStore::OpenForWriting(PathOf("results.db"));
        ASSERT_TRUE(opened) << opened.error().message;
        m_store.emplace(std::move(*opened));
    }

    void Insert(const PassRecord& pass) {
        std::optional<StoreError> error = m_store->Insert(pass);
        ASSERT_FALSE(error) << error->message;
    }

    std::vector<std::string> ListedIds(const PassFilter& filter) {
        Result<std::vector<PassSummary>> listed = m_store->List(filter);
        EXPECT_TRUE(listed) << listed.error().message;
        std::vector<std::string> ids;
        for (const PassSummary& summary : listed ? *listed : std::vector<PassSummary>()) {
            ids.push_back(summary.id);
        }
        return ids;
    }

    std::vector<PassRecord> Visited(const PassFilter& filter, bool withCommands) {
        std::vector<PassRecord> visited;
        std::optional<StoreError> error =
            m_store->ForEach(filter, withCommands, [&visited](const PassRecord& pass) {
                visited.push_back(pass);
                return true;
            });
        EXPECT_FALSE(error) << error->message;
        return visited;
    }

    std::optional<ResultStore> m_store;
};

// ---- A stored pass comes back as it went in ------------------------------------------------

struct RecordRow {
    const char* name;
    PassRecord pass;
};

PassRecord FailedBeforeAnyCommand() {
    PassRecord pass = samples::WholePass(2);
    pass.loop.reset();
    pass.card.clear();
    pass.commands.clear();
    pass.verdict = Verdict::kFail;
    pass.reason = "no device";
    return pass;
}

PassRecord EmptyTexts() {
    PassRecord pass = samples::WholePass(3);
    pass.station = "";
    pass.plan = {"", "", "", 0};
    pass.card = {{kImeiAttribute, ""}};
    pass.verdict = Verdict::kNone;
    pass.reason = "";
    pass.commands = {samples::Command(1, "", "", "", Outcome::kNone)};
    pass.commands[0].description = "";
    pass.commands[0].expected = "";
    return pass;
}

class StoredPass : public StoreTest, public testing::WithParamInterface<RecordRow> {};

TEST_P(StoredPass, GetGivesItBackWhole) {
    Insert(GetParam().pass);
    Result<std::optional<PassRecord>> got = m_store->Get(GetParam().pass.id);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, GetParam().pass);
}

TEST_P(StoredPass, ForEachGivesItWithOrWithoutCommands) {
    Insert(GetParam().pass);
    std::vector<PassRecord> whole = Visited({}, true);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0], GetParam().pass);

    PassRecord withoutCommands = GetParam().pass;
    withoutCommands.commands.clear();
    std::vector<PassRecord> brief = Visited({}, false);
    ASSERT_EQ(brief.size(), 1u);
    EXPECT_EQ(brief[0], withoutCommands);
}

TEST_P(StoredPass, ListSumsItUp) {
    const PassRecord& pass = GetParam().pass;
    Insert(pass);
    Result<std::vector<PassSummary>> listed = m_store->List({});
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u);
    const PassSummary& summary = listed->front();
    EXPECT_EQ(summary.id, pass.id);
    EXPECT_EQ(summary.station, pass.station);
    EXPECT_EQ(summary.socket, pass.socket);
    EXPECT_EQ(summary.startedAtMs, pass.startedAtMs);
    auto imei = pass.card.find(kImeiAttribute);
    EXPECT_EQ(summary.card, imei == pass.card.end() ? std::nullopt : std::optional(imei->second));
    EXPECT_EQ(summary.verdict, pass.verdict);
    EXPECT_EQ(summary.reason, pass.reason);
    EXPECT_EQ(summary.failedCommand, std::nullopt);
}

const RecordRow kRecordRows[] = {
    {"WholeWithGbkAndBinaryReplies", samples::WholePass()},
    {"FailedBeforeAnyCommand", FailedBeforeAnyCommand()},
    {"EmptyTextsAndEmptyImei", EmptyTexts()},
};

INSTANTIATE_TEST_SUITE_P(Records, StoredPass, testing::ValuesIn(kRecordRows),
                         harness::RowName<RecordRow>);

// ---- Storing is idempotent by pass id ------------------------------------------------------

TEST_F(StoreTest, StoringAPassAgainKeepsTheFirst) {
    PassRecord first = samples::WholePass();
    Insert(first);
    PassRecord again = first;
    again.verdict = Verdict::kFail;
    again.commands.pop_back();
    Insert(again);

    EXPECT_EQ(ListedIds({}), std::vector<std::string>{first.id});
    Result<std::optional<PassRecord>> got = m_store->Get(first.id);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, first);
}

TEST_F(StoreTest, ContainsAndGetTellAStoredIdFromAnUnknownOne) {
    Insert(samples::WholePass(1));
    EXPECT_TRUE(m_store->Contains(Uuid(1)).value());
    EXPECT_FALSE(m_store->Contains(Uuid(2)).value());
    Result<std::optional<PassRecord>> unknown = m_store->Get(Uuid(2));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->has_value());
}

TEST_F(StoreTest, APassWithoutIdIsRefused) {
    PassRecord pass = samples::WholePass();
    pass.id.clear();
    std::optional<StoreError> error = m_store->Insert(pass);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, StoreError::Kind::kBadInput);
    EXPECT_TRUE(ListedIds({}).empty());
}

TEST_F(StoreTest, TwoCommandsAtOnePositionLeaveNothingBehind) {
    PassRecord pass = samples::WholePass();
    pass.commands[1].position = 1;
    std::optional<StoreError> error = m_store->Insert(pass);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, StoreError::Kind::kBadInput);
    EXPECT_FALSE(m_store->Contains(pass.id).value());
}

TEST_F(StoreTest, ListNamesTheCommandThatFailed) {
    PassRecord pass = samples::WholePass();
    pass.verdict = Verdict::kFail;
    pass.commands[1].outcome = Outcome::kFail;
    pass.reason = pass.commands[1].sent;
    Insert(pass);
    Result<std::vector<PassSummary>> listed = m_store->List({});
    ASSERT_TRUE(listed && listed->size() == 1);
    EXPECT_EQ(listed->front().failedCommand, "AT^RAW");
}

TEST_F(StoreTest, ForEachStopsWhenAskedTo) {
    for (int n = 1; n <= 3; ++n) {
        PassRecord pass = samples::WholePass(n);
        pass.startedAtMs += n;
        Insert(pass);
    }
    std::vector<std::string> seen;
    std::optional<StoreError> error = m_store->ForEach({}, false, [&seen](const PassRecord& p) {
        seen.push_back(p.id);
        return seen.size() < 2;
    });
    EXPECT_FALSE(error);
    EXPECT_EQ(seen, (std::vector<std::string>{Uuid(3), Uuid(2)}));
}

// ---- Filters, newest first -----------------------------------------------------------------

// Five passes: two of card A (FAIL after PASS), one of B, one without a card that started in
// the same millisecond as B's but was stored after it, one of C; two stations, two plans.
class FilteredStore : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        AddPass(1, 1000, "A", Verdict::kPass, "S1", kShaA);
        AddPass(2, 2000, "A", Verdict::kFail, "S1", kShaA);
        AddPass(3, 3000, "B", Verdict::kPass, "S2", kShaB);
        AddPass(4, 3000, "", Verdict::kNone, "S2", kShaB);
        AddPass(5, 4000, "C", Verdict::kFail, "S1", kShaB);
    }

    void AddPass(int number, std::int64_t startedAtMs, const std::string& card, Verdict verdict,
                 const std::string& station, const std::string& sha) {
        PassRecord pass = samples::WholePass(number);
        pass.startedAtMs = startedAtMs;
        pass.card.clear();
        if (!card.empty()) {
            pass.card[kImeiAttribute] = card;
        }
        pass.verdict = verdict;
        pass.station = station;
        pass.plan.sha256 = sha;
        Insert(pass);
    }

public:
    static inline const std::string kShaA = std::string(64, 'a');
    static inline const std::string kShaB = "ab" + std::string(62, 'c');
};

struct FilterRow {
    const char* name;
    PassFilter filter;
    std::vector<int> expected;  // pass numbers, in order
};

class Filter : public FilteredStore, public testing::WithParamInterface<FilterRow> {
protected:
    std::vector<std::string> Expected() const {
        std::vector<std::string> ids;
        for (int number : GetParam().expected) {
            ids.push_back(Uuid(number));
        }
        return ids;
    }
};

TEST_P(Filter, ListPicksThePassesNewestFirst) {
    EXPECT_EQ(ListedIds(GetParam().filter), Expected());
}

TEST_P(Filter, ForEachPicksTheSame) {
    std::vector<std::string> ids;
    for (const PassRecord& pass : Visited(GetParam().filter, true)) {
        ids.push_back(pass.id);
    }
    EXPECT_EQ(ids, Expected());
}

TEST_P(Filter, StatsCountTheSame) {
    Result<PassStats> stats = m_store->Stats(GetParam().filter);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->passes, static_cast<std::int64_t>(GetParam().expected.size()));
}

PassFilter Since(std::int64_t ms) {
    PassFilter filter;
    filter.sinceMs = ms;
    return filter;
}

PassFilter Until(std::int64_t ms) {
    PassFilter filter;
    filter.untilMs = ms;
    return filter;
}

PassFilter Between(std::int64_t since, std::int64_t until) {
    PassFilter filter = Since(since);
    filter.untilMs = until;
    return filter;
}

PassFilter Card(const char* card, std::optional<Verdict> verdict = std::nullopt) {
    PassFilter filter;
    filter.card = card;
    filter.verdict = verdict;
    return filter;
}

PassFilter WithVerdict(Verdict verdict) {
    PassFilter filter;
    filter.verdict = verdict;
    return filter;
}

PassFilter Station(const char* station) {
    PassFilter filter;
    filter.station = station;
    return filter;
}

PassFilter PlanSha(const std::string& prefix) {
    PassFilter filter;
    filter.planSha = prefix;
    return filter;
}

const FilterRow kFilterRows[] = {
    {"None", {}, {5, 4, 3, 2, 1}},
    {"SinceIsInclusive", Since(3000), {5, 4, 3}},
    {"UntilIsExclusive", Until(3000), {2, 1}},
    {"SinceAndUntil", Between(2000, 4000), {4, 3, 2}},
    {"Card", Card("A"), {2, 1}},
    {"CardIsExact", Card("AA"), {}},
    {"CardAndVerdict", Card("A", Verdict::kPass), {1}},
    {"VerdictFail", WithVerdict(Verdict::kFail), {5, 2}},
    {"VerdictNone", WithVerdict(Verdict::kNone), {4}},
    {"Station", Station("S2"), {4, 3}},
    {"PlanShaWhole", PlanSha(FilteredStore::kShaA), {2, 1}},
    {"PlanShaPrefixInUpperCase", PlanSha("ABC"), {5, 4, 3}},
    {"PlanShaPrefixOfBoth", PlanSha("a"), {5, 4, 3, 2, 1}},
    {"PlanShaUnknown", PlanSha("0"), {}},
};

INSTANTIATE_TEST_SUITE_P(Passes, Filter, testing::ValuesIn(kFilterRows),
                         harness::RowName<FilterRow>);

TEST_F(FilteredStore, APlanShaThatIsNotHexIsBadInput) {
    PassFilter filter = PlanSha("ab%");
    Result<std::vector<PassSummary>> listed = m_store->List(filter);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, StoreError::Kind::kBadInput);
    EXPECT_NE(listed.error().message.find("ab%"), std::string::npos);
    EXPECT_EQ(m_store->ForEach(filter, false, [](const PassRecord&) { return true; })->kind,
              StoreError::Kind::kBadInput);
    EXPECT_EQ(m_store->Stats(filter).error().kind, StoreError::Kind::kBadInput);
}

}  // namespace
}  // namespace results
