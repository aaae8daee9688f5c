/*
 * Checks a store through the PassSource interface, with the rows of input and expected results
 * that the checks run on. A test program first stores a row's pass, or the varied passes, and then
 * calls the matching Expect function; nothing here stores anything. Reads go through Get and Stats
 * directly, or through ListedIds and Visited, which gather a store's answers into vectors that
 * compare whole. Where the stores differ, in naming who stored a pass, the caller gives the login
 * and AsStoredBy puts it into the expected record.
 */
#pragma once

// The tables a station's file and the line's server are both tested with, on the passes of
// sample_passes.h: each store's program plays the same rows through the same checks, so the
// two stores are held to one behaviour.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_source.h"
#include "tests/common/table_rows.h"
#include "tests/results/sample_passes.h"

namespace store_tables {

using harness::PrintTo;
using results::PassFilter;
using results::PassRecord;
using results::PassSource;
using results::StoreError;
using results::Verdict;

// ---- Reading ------------------------------------------------------------------------------

inline std::vector<std::string> ListedIds(PassSource& store, const PassFilter& filter = {}) {
    results::Result<std::vector<results::PassSummary>> listed = store.List(filter);
    // EXPECT and not ASSERT, which needs a function that returns void. After a failed read the
    // caller gets an empty list.
    EXPECT_TRUE(listed) << listed.error().message;
    std::vector<std::string> ids;
    if (listed) {
        for (const results::PassSummary& summary : *listed) {
            ids.push_back(summary.id);
        }
    }
    return ids;
}

// What ForEach gives, in its order; no more than `most`.
inline std::vector<PassRecord> Visited(PassSource& store, const PassFilter& filter,
                                       bool withCommands, std::size_t most = SIZE_MAX) {
    std::vector<PassRecord> visited;
    std::optional<StoreError> error =
        store.ForEach(filter, withCommands, [&visited, most](const PassRecord& pass) {
            // The pass is taken before the count is checked, so most has to be 1 or more. With 2,
            // the first call returns true and the second false, which asks the store to stop.
            visited.push_back(pass);
            return visited.size() < most;
        });
    EXPECT_FALSE(error) << error->message;
    return visited;
}

// The pass as a store gives it back: the line's server names the login that stored it, a
// station's file none.
inline PassRecord AsStoredBy(PassRecord pass, const std::optional<std::string>& storedBy) {
    pass.storedBy = storedBy;
    return pass;
}

inline std::vector<PassRecord> AsStoredBy(std::vector<PassRecord> passes,
                                          const std::optional<std::string>& storedBy) {
    for (PassRecord& pass : passes) {
        pass.storedBy = storedBy;
    }
    return passes;
}

inline std::vector<std::string> IdsOf(const std::vector<PassRecord>& passes) {
    std::vector<std::string> ids;
    for (const PassRecord& pass : passes) {
        ids.push_back(pass.id);
    }
    return ids;
}

// ---- A pass stored alone comes back as it went in -----------------------------------------

struct StoredRow {
    const char* name;
    PassRecord pass;
    std::optional<std::string> failedCommand;  // what a listing names
};

// The pass that fails before any command has a verdict of its own but no failed command, so a
// listing must not make one up; the one that fails on its second command has to be listed with
// AT^RAW.
inline std::vector<StoredRow> StoredRows() {
    return {
        {"WholeWithGbkAndBinaryReplies", samples::WholePass(1), std::nullopt},
        {"FailedOnItsSecondCommand", samples::FailedPass(), "AT^RAW"},
        {"UnjudgedWithoutCardOrLoop", samples::UnjudgedPass(), std::nullopt},
        {"FailedBeforeAnyCommand", samples::NoDevicePass(), std::nullopt},
        {"OtherPlan", samples::OtherPlanPass(), std::nullopt},
        {"EmptyTextsAndEmptyImei", samples::EmptyTextsPass(), std::nullopt},
    };
}

// storedBy: the login the store names as the one that stored the passes; none for a file.
inline void ExpectGetGivesItBackWhole(PassSource& store, const PassRecord& pass,
                                      const std::optional<std::string>& storedBy = std::nullopt) {
    results::Result<std::optional<PassRecord>> got = store.Get(pass.id);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, AsStoredBy(pass, storedBy));
}

inline void ExpectForEachGivesItWithOrWithoutCommands(
    PassSource& store, const PassRecord& stored,
    const std::optional<std::string>& storedBy = std::nullopt) {
    const PassRecord pass = AsStoredBy(stored, storedBy);
    // Holds only for a store with this one pass in it, as the filter is empty.
    std::vector<PassRecord> whole = Visited(store, {}, true);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0], pass);

    // Only the commands may be left out when they are not asked for; the other fields, plan and
    // card included, must still be filled.
    PassRecord withoutCommands = pass;
    withoutCommands.commands.clear();
    std::vector<PassRecord> brief = Visited(store, {}, false);
    ASSERT_EQ(brief.size(), 1u);
    EXPECT_EQ(brief[0], withoutCommands);
}

inline void ExpectListSumsItUp(PassSource& store, const StoredRow& row) {
    const PassRecord& pass = row.pass;
    results::Result<std::vector<results::PassSummary>> listed = store.List({});
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u);
    const results::PassSummary& summary = listed->front();
    EXPECT_EQ(summary.id, pass.id);
    EXPECT_EQ(summary.station, pass.station);
    EXPECT_EQ(summary.socket, pass.socket);
    EXPECT_EQ(summary.startedAtMs, pass.startedAtMs);
    auto imei = pass.card.find(results::kImeiAttribute);
    // No IMEI and an empty IMEI are told apart: the first is listed as no card, the second as an
    // empty text.
    EXPECT_EQ(summary.card, imei == pass.card.end() ? std::nullopt : std::optional(imei->second));
    EXPECT_EQ(summary.verdict, pass.verdict);
    EXPECT_EQ(summary.reason, pass.reason);
    EXPECT_EQ(summary.failedCommand, row.failedCommand);
}

// ---- A pass stored again, reading otherwise, leaves the first as it was --------------------

struct ResentRow {
    const char* name;
    PassRecord again;  // WholePass(1) as it reads the second time
};

// Both passes keep the id of WholePass(1), which makes them resends. One has less than the stored
// pass and the other more, so a store that overwrote the first or merged the two would be caught.
inline std::vector<ResentRow> ResentRows() {
    PassRecord shorter = samples::WholePass(1);
    shorter.verdict = Verdict::kFail;
    shorter.commands.pop_back();
    PassRecord longer = samples::WholePass(1);
    longer.plan.title = "another plan";
    // Follows the three commands WholePass has. ICCID is already on the card, so the assignment
    // below changes its value and adds no attribute.
    longer.commands.push_back(
        samples::Command(4, "Extra", "AT+EXTRA", "OK", results::Outcome::kPass));
    longer.card["ICCID"] = "0";
    return {
        {"OtherVerdictFewerCommands", shorter},
        {"OtherPlanTitleCardAndMoreCommands", longer},
    };
}

// After WholePass(1) and then the row's pass went in.
inline void ExpectOnlyTheFirst(PassSource& store,
                               const std::optional<std::string>& storedBy = std::nullopt) {
    // The list shows that no second pass appeared, the comparison after it that the first one did
    // not change.
    EXPECT_EQ(ListedIds(store), std::vector<std::string>{samples::Uuid(1)});
    ExpectGetGivesItBackWhole(store, samples::WholePass(1), storedBy);
}

// ---- Filters on the varied passes, newest first ------------------------------------------

struct FilterRow {
    const char* name;
    PassFilter filter;
    std::vector<int> expected;  // pass numbers, in order
};

// Like the makers below, sets only the field it is named for. A field left unset does not narrow
// the answer.
inline PassFilter Since(std::int64_t ms) {
    PassFilter filter;
    filter.sinceMs = ms;
    return filter;
}

inline PassFilter Until(std::int64_t ms) {
    PassFilter filter;
    filter.untilMs = ms;
    return filter;
}

inline PassFilter Between(std::int64_t since, std::int64_t until) {
    PassFilter filter = Since(since);
    filter.untilMs = until;
    return filter;
}

inline PassFilter Card(const char* card, std::optional<Verdict> verdict = std::nullopt) {
    PassFilter filter;
    filter.card = card;
    filter.verdict = verdict;
    return filter;
}

inline PassFilter WithVerdict(Verdict verdict) {
    PassFilter filter;
    filter.verdict = verdict;
    return filter;
}

inline PassFilter Station(const char* station) {
    PassFilter filter;
    filter.station = station;
    return filter;
}

// The prefix goes in as given, neither checked nor lowered, so that the store's own handling of it
// is tested.
inline PassFilter PlanSha(const std::string& prefix) {
    PassFilter filter;
    filter.planSha = prefix;
    return filter;
}

// The order in expected counts as well as the ids: a row's numbers keep the order of the
// unfiltered 6, 5, 2, 3, 1, 4. A filter that matches nothing expects an empty answer, not an
// error.
inline std::vector<FilterRow> FilterRows() {
    // The rows rest on these times: pass 4 starts before kStart, 3 and 1 in the minute from it, 2
    // in the minute after that, and 5 and 6 later still. Passes 1 to 4 share a plan hash of 64
    // times a, and that of pass 5 begins with abc, so the prefix a finds both plans but not pass
    // 6.
    constexpr std::int64_t kStart = samples::kStartMs;
    return {
        {"None", {}, {6, 5, 2, 3, 1, 4}},
        {"SinceIsInclusive", Since(kStart), {6, 5, 2, 3, 1}},
        {"UntilIsExclusive", Until(kStart + 60'000), {3, 1, 4}},
        {"SinceAndUntil", Between(kStart, kStart + 120'000), {2, 3, 1}},
        {"Card", Card("860000000000001"), {2, 1}},
        {"CardIsExact", Card("86000000000000"), {}},
        {"CardAndVerdict", Card("860000000000001", Verdict::kPass), {1}},
        {"VerdictFail", WithVerdict(Verdict::kFail), {2, 4}},
        {"VerdictNone", WithVerdict(Verdict::kNone), {6, 3}},
        {"Station", Station("line-4"), {5, 3}},
        {"PlanShaWhole", PlanSha(std::string(64, 'a')), {2, 3, 1, 4}},
        {"PlanShaPrefixInUpperCase", PlanSha("ABC"), {5}},
        {"PlanShaPrefixOfBoth", PlanSha("a"), {5, 2, 3, 1, 4}},
        {"PlanShaUnknown", PlanSha("0"), {}},
    };
}

inline std::vector<std::string> ExpectedIds(const FilterRow& row) {
    std::vector<std::string> ids;
    for (int number : row.expected) {
        ids.push_back(samples::Uuid(number));
    }
    return ids;
}

inline void ExpectListPicks(PassSource& store, const FilterRow& row) {
    EXPECT_EQ(ListedIds(store, row.filter), ExpectedIds(row));
}

inline void ExpectForEachPicks(PassSource& store, const FilterRow& row) {
    // Run both ways, because leaving the commands out must not change which passes come or in what
    // order.
    EXPECT_EQ(IdsOf(Visited(store, row.filter, true)), ExpectedIds(row)) << "with commands";
    EXPECT_EQ(IdsOf(Visited(store, row.filter, false)), ExpectedIds(row)) << "without";
}

inline void ExpectStatsCount(PassSource& store, const FilterRow& row) {
    results::Result<results::PassStats> stats = store.Stats(row.filter);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->passes, static_cast<std::int64_t>(row.expected.size()));
}

// ---- More of a store that holds the varied passes ----------------------------------------

inline void ExpectGetGivesEveryPassWholeAndNothingForAnUnknownId(
    PassSource& store, const std::optional<std::string>& storedBy = std::nullopt) {
    for (const PassRecord& pass : samples::VariedPasses()) {
        // Adds the id to a failure, which would not otherwise say which pass of the loop it was
        // about.
        SCOPED_TRACE(pass.id);
        ExpectGetGivesItBackWhole(store, pass, storedBy);
    }
    // The varied passes are numbered 1 to 6. An unknown id is a read that worked and found
    // nothing, so it must not come back as an error.
    results::Result<std::optional<PassRecord>> unknown = store.Get(samples::Uuid(99));
    ASSERT_TRUE(unknown) << unknown.error().message;
    EXPECT_FALSE(unknown->has_value());
}

inline void ExpectForEachStopsWhenAsked(PassSource& store) {
    // The first two of the unfiltered order in FilterRows, so a change to the varied passes' times
    // has to be followed in both places.
    const std::vector<std::string> newestTwo = {samples::Uuid(6), samples::Uuid(5)};
    EXPECT_EQ(IdsOf(Visited(store, {}, false, 2)), newestTwo);
    EXPECT_EQ(IdsOf(Visited(store, {}, true, 2)), newestTwo) << "with commands";
}

// A plan hash prefix that is not hex is bad input to every reader, and named in the error.
inline void ExpectBadPlanShaRefused(PassSource& store, const std::string& prefix) {
    // List, ForEach and Stats must all refuse the filter: an empty answer would look like a prefix
    // that matches no plan.
    PassFilter filter = PlanSha(prefix);
    results::Result<std::vector<results::PassSummary>> listed = store.List(filter);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, StoreError::Kind::kBadInput);
    EXPECT_NE(listed.error().message.find(prefix), std::string::npos) << listed.error().message;
    std::optional<StoreError> visited =
        store.ForEach(filter, false, [](const PassRecord&) { return true; });
    // ForEach returns an error or nothing, so here true is the refusal, while a refused Result is
    // false.
    ASSERT_TRUE(visited);
    EXPECT_EQ(visited->kind, StoreError::Kind::kBadInput);
    results::Result<results::PassStats> stats = store.Stats(filter);
    ASSERT_FALSE(stats);
    EXPECT_EQ(stats.error().kind, StoreError::Kind::kBadInput);
}

}  // namespace store_tables
