// How long a station keeps its passes: the rule the IT sets, the removal by one process at a
// time, the space it gives back, and the writer doing it while the station is idle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "results/local/result_store.h"
#include "results/local/result_writer.h"
#include "results/local/retention.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_for.h"
#include "tests/results/local/idle_writer.h"
#include "tests/results/sample_passes.h"

namespace {

using harness::PrintTo;
using results::PassRecord;
using results::Result;
using results::ResultStore;
using results::Retention;
using Scope = ResultStore::PruneScope;
using Outcome = ResultStore::Upkeep;

// 86,400,000 milliseconds. The LL suffix makes the product, and the ages multiplied by it, 64-bit:
// 100 days is 8,640,000,000 ms, more than a 32-bit int holds.
constexpr std::int64_t kDayMs = 24 * 3'600'000LL;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- the rule -------------------------------------------------------------------------------

struct RuleRow {
    const char* name;
    bool withServer;
    const char* config;       // the file's text; null: no file
    const char* environment;  // BRENKOR_RESULTS_RETAIN_DAYS; null: unset
    std::optional<int> days;  // none: every pass kept
    Scope scope = Scope::kConfirmed;
    // A fragment the refusal's message must contain; null means the settings must be accepted.
    const char* error = nullptr;  // in the refusal
};

// With a server the days default to 90, and the environment's number wins over the file's. Without
// one, days alone give no rule: retain_unforwarded = yes has to be there too, and only then is the
// scope kEvery. The accepted range is tried from just outside at both ends, with 0 and 36501.
const RuleRow kRules[] = {
    {"WithoutServerOrSettings", false, nullptr, nullptr, std::nullopt},
    {"ServerAlone", true, nullptr, nullptr, 90},
    {"ServerAndDays", true, "server = host=db\nretain_days = 30\n", nullptr, 30},
    {"EnvironmentBeforeFile", true, "retain_days = 30\n", "7", 7},
    {"EmptyEnvironmentLeavesTheFile", true, "retain_days = 30\n", "", 30},
    {"ServerForever", true, "retain_days = forever\n", nullptr, std::nullopt},
    {"ServerNeverRemovesUnconfirmed", true, "retain_days = 30\nretain_unforwarded = yes\n", nullptr,
     30},
    {"NoServerDaysAlone", false, "retain_days = 30\n", nullptr, std::nullopt},
    {"NoServerUnforwardedAlone", false, "retain_unforwarded = yes\n", nullptr, std::nullopt},
    {"NoServerBoth", false, "retain_days = 30\nretain_unforwarded = yes\n", nullptr, 30,
     Scope::kEvery},
    {"NoServerBothFromEnvironment", false, "retain_unforwarded = yes\n", "400", 400, Scope::kEvery},
    {"NoServerSaidNo", false, "retain_days = 30\nretain_unforwarded = no\n", nullptr, std::nullopt},
    {"DaysNotANumber", true, "retain_days = ninety\n", nullptr, std::nullopt, Scope::kConfirmed,
     "retain_days is \"ninety\": it must be a number of days from 1 to 36500, or forever"},
    {"ZeroDays", true, "retain_days = 0\n", nullptr, std::nullopt, Scope::kConfirmed,
     "retain_days is \"0\""},
    {"TooManyDays", true, nullptr, "36501", std::nullopt, Scope::kConfirmed,
     "$BRENKOR_RESULTS_RETAIN_DAYS is \"36501\""},
    {"DaysWithUnit", true, "retain_days = 30d\n", nullptr, std::nullopt, Scope::kConfirmed,
     "retain_days is \"30d\""},
    {"UnforwardedNotYesOrNo", false, "retain_days = 30\nretain_unforwarded = true\n", nullptr,
     std::nullopt, Scope::kConfirmed, "retain_unforwarded is \"true\": it must be yes or no"},
};

class RetentionRule : public harness::TempDirTest, public ::testing::WithParamInterface<RuleRow> {};

// Runs in two halves: a row with an error must be refused, and any other must yield a rule or the
// absence of one. An absent rule is a success holding an empty optional, which is why the outer
// result and the inner optional are checked separately.
TEST_P(RetentionRule, IsReadFromTheEnvironmentAndTheFile) {
    const RuleRow& row = GetParam();
    harness::ScopedEnv days("BRENKOR_RESULTS_RETAIN_DAYS", row.environment);
    const std::string config = PathOf("results.conf");
    if (row.config != nullptr) {
        std::ofstream(config) << row.config;
    }
    Result<std::optional<Retention>> rule = results::RetentionFor(row.withServer, config);
    if (row.error != nullptr) {
        // The streamed text is evaluated only when the assertion fails, that is when a rule was
        // read, so dereferencing it here is valid.
        ASSERT_FALSE(rule) << "read as " << results::RetentionText(*rule);
        EXPECT_EQ(rule.error().kind, results::StoreError::Kind::kBadInput);
        EXPECT_THAT(rule.error().message, ::testing::HasSubstr(row.error));
        EXPECT_THAT(rule.error().message, ::testing::HasSubstr("no pass is removed"));
        return;
    }
    ASSERT_TRUE(rule) << rule.error().message;
    ASSERT_EQ(rule->has_value(), row.days.has_value()) << results::RetentionText(*rule);
    if (row.days) {
        EXPECT_EQ((*rule)->days, *row.days);
        EXPECT_EQ((*rule)->scope, row.scope);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RetentionRule, ::testing::ValuesIn(kRules),
                         harness::RowName<RuleRow>);

// ---- removal from a file --------------------------------------------------------------------

// Passes of three kinds in one file: old and confirmed, old and not confirmed (waiting or
// refused), recent and confirmed.
class RetentionFile : public harness::TempDirTest {
protected:
    std::string DbPath() const { return PathOf("results.db"); }

    // Depends only on the number and the start time, so a test can rebuild a stored pass and
    // compare it whole, as the scope test does with pass 6.
    static PassRecord PassAt(int number, std::int64_t startedAtMs) {
        PassRecord pass = samples::WholePass(number);
        pass.id = samples::Uuid(number);
        pass.startedAtMs = startedAtMs;
        pass.endedAtMs = startedAtMs + 900;
        return pass;
    }

    // count passes numbered from first, started ageDays ago; confirmed or not.
    void Add(ResultStore& store, int first, int count, int ageDays, bool confirmed) {
        std::vector<PassRecord> batch;
        for (int number = first; number < first + count; ++number) {
            // Adding the number spreads the starts by a millisecond each, in the order of the
            // numbers. Pass 3 at 100 days starts at now - 8,640,000,000 + 3, still about ten days
            // older than a 90-day cut-off.
            batch.push_back(PassAt(number, NowMs() - ageDays * kDayMs + number));
        }
        // The store's calls return an error or nothing, so has_value() being false means success.
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_FALSE(store.InsertBatch(batch).has_value());
        for (const PassRecord& pass : batch) {
            if (confirmed) {
                ASSERT_FALSE(store.MarkForwarded(pass.id).has_value());
            }
        }
    }

    static std::set<int> Numbers(ResultStore& store) {
        std::set<int> numbers;
        Result<std::vector<results::PassSummary>> listed = store.List({});
        EXPECT_TRUE(listed) << listed.error().message;
        for (const results::PassSummary& pass : *listed) {
            // The number is read back from the last group of the id as decimal digits: an id
            // ending in -000000000007 gives 7, as stoi accepts leading zeros.
            numbers.insert(std::stoi(pass.id.substr(pass.id.rfind('-') + 1)));
        }
        return numbers;
    }

    // Asks through a read-only connection of its own, so it sees what the file holds rather than a
    // store's state. A step that fails leaves -1, which none of the counts or modes asked for here
    // can equal.
    static std::int64_t Pragma(const std::string& path, const char* pragma) {
        sqlite3* db = nullptr;
        sqlite3_stmt* query = nullptr;
        std::int64_t value = -1;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, pragma, -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            value = sqlite3_column_int64(query, 0);
        }
        sqlite3_finalize(query);
        sqlite3_close_v2(db);
        return value;
    }
};

struct ScopeRow {
    const char* name;
    Scope scope;
    std::set<int> kept;
};

// 1-3 old and confirmed, 4 old and waiting, 5 old and refused, 6-7 recent and confirmed.
const ScopeRow kScopes[] = {
    {"ConfirmedOnly", Scope::kConfirmed, {4, 5, 6, 7}},
    {"EveryPass", Scope::kEvery, {6, 7}},
};

class RetentionScope : public RetentionFile, public ::testing::WithParamInterface<ScopeRow> {};

TEST_P(RetentionScope, RemovesOldPassesOfItsScopeAndKeepsTheRest) {
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_TRUE(store) << store.error().message;
    Add(*store, 1, 3, 100, true);
    Add(*store, 4, 2, 100, false);
    ASSERT_FALSE(store->MarkRefused(samples::Uuid(5), "too long").has_value());
    Add(*store, 6, 2, 10, true);

    Retention rule{90, GetParam().scope};
    Result<ResultStore::Retained> retained = store->Retain(rule.BeforeMs(NowMs()), rule.scope, {});
    ASSERT_TRUE(retained) << retained.error().message;
    EXPECT_EQ(retained->outcome, Outcome::kDone);
    // Seven passes were stored, so ConfirmedOnly expects 7 - 4 = 3 removed and EveryPass 7 - 2 =
    // 5.
    EXPECT_EQ(retained->passes, 7 - static_cast<std::int64_t>(GetParam().kept.size()));
    EXPECT_EQ(Numbers(*store), GetParam().kept);
    Result<std::optional<PassRecord>> kept = store->Get(samples::Uuid(6));
    ASSERT_TRUE(kept && *kept);
    // The start time is taken from the pass read back, as Add computed it from the clock. The rest
    // is compared in full, which shows that removing its neighbours took none of its rows.
    EXPECT_EQ(**kept, PassAt(6, (*kept)->startedAtMs)) << "a kept pass lost some of its rows";
}

INSTANTIATE_TEST_SUITE_P(Cases, RetentionScope, ::testing::ValuesIn(kScopes),
                         harness::RowName<ScopeRow>);

// Two stations on one file: the one that has the upkeep in hand removes, the other leaves it.
TEST_F(RetentionFile, AnotherProcessRemovingLeavesItAlone) {
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_TRUE(store) << store.error().message;
    Add(*store, 1, 3, 100, true);
    // Holding the lock beside the database plays the other process. It stays held while Retain
    // runs, which must report kElsewhere as a normal result and not as an error.
    platform::FileLock other(DbPath() + ".check");
    ASSERT_FALSE(other.Error()) << other.Error().message();

    Result<ResultStore::Retained> retained =
        store->Retain(NowMs() - 90 * kDayMs, Scope::kConfirmed, {});
    ASSERT_TRUE(retained) << retained.error().message;
    EXPECT_EQ(retained->outcome, Outcome::kElsewhere);
    EXPECT_EQ(Numbers(*store), (std::set<int>{1, 2, 3}));
}

// A pass of the station stops the removal between two batches; what went stays gone.
TEST_F(RetentionFile, APassStopsItBetweenBatchesWithARestBetween) {
    // One more than two full batches, so that stopping after the second leaves exactly one pass to
    // be seen.
    constexpr int kOld = 2 * ResultStore::kPruneBatch + 1;
    Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
    ASSERT_TRUE(store) << store.error().message;
    Add(*store, 1, kOld, 100, true);
    int rests = 0;
    int asked = 0;
    // The first callable is asked whether to stop, the second is the rest. The expected counts fix
    // the order: batch, ask, rest, batch, ask and stop. Asking before a batch would remove only
    // one batch, and resting before asking would count two rests.
    ResultStore::PruneSteps steps{[&] { return ++asked == 2; }, [&] { ++rests; }};

    Result<ResultStore::Retained> retained =
        store->Retain(NowMs() - 90 * kDayMs, Scope::kConfirmed, steps);
    ASSERT_TRUE(retained) << retained.error().message;
    EXPECT_EQ(retained->outcome, Outcome::kStopped);
    EXPECT_EQ(retained->passes, 2 * ResultStore::kPruneBatch);
    EXPECT_EQ(rests, 1) << "no rest between the batches";
    EXPECT_EQ(Numbers(*store).size(), 1u);
}

// A file this program makes gives the pages back; one of an earlier release keeps them for its
// next passes, so it does not grow until they are used.
TEST_F(RetentionFile, ANewFileShrinksAndAnOldOneReusesItsPages) {
    constexpr int kPasses = 600;
    const std::string fresh = PathOf("fresh.db");
    const std::string old = PathOf("old.db");
    {
        // As an earlier release made it: the file set to WAL before its tables.
        sqlite3* db = nullptr;
        // Switching to WAL writes the file's first page, and SQLite settles the auto-vacuum mode
        // with it. A later change takes effect only through a VACUUM, so this file stays at mode 0
        // when the store opens it.
        ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close_v2(db);
    }
    for (const std::string& path : {fresh, old}) {
        Result<ResultStore> store = ResultStore::OpenForWriting(path);
        ASSERT_TRUE(store) << store.error().message;
        Add(*store, 1, kPasses, 100, true);
        Add(*store, kPasses + 1, 10, 1, true);
    }
    // SQLite reports 2 for incremental and 0 for no auto-vacuum. The rest of the test means
    // nothing unless the two files differ here.
    ASSERT_EQ(Pragma(fresh, "PRAGMA auto_vacuum"), 2);
    ASSERT_EQ(Pragma(old, "PRAGMA auto_vacuum"), 0);

    for (const std::string& path : {fresh, old}) {
        std::int64_t pagesBefore = Pragma(path, "PRAGMA page_count");
        Result<ResultStore> store = ResultStore::OpenForWriting(path);
        ASSERT_TRUE(store) << store.error().message;
        Result<ResultStore::Retained> retained =
            store->Retain(NowMs() - 90 * kDayMs, Scope::kConfirmed, {});
        ASSERT_TRUE(retained) << retained.error().message;
        ASSERT_EQ(retained->passes, kPasses);
        std::int64_t pagesAfter = Pragma(path, "PRAGMA page_count");
        if (path == fresh) {
            // No page may be left on the free list, and with 600 of 610 passes gone the file must
            // be less than half its former size.
            EXPECT_EQ(Pragma(path, "PRAGMA freelist_count"), 0);
            EXPECT_LT(pagesAfter * 2, pagesBefore) << "the space was not given back";
            continue;
        }
        EXPECT_EQ(pagesAfter, pagesBefore);
        EXPECT_GT(Pragma(path, "PRAGMA freelist_count"), pagesBefore / 2);
        // Numbers 1200 to 1799 cannot collide with the 1 to 610 used before. As many passes as
        // were removed go in, and the file may grow by less than a twentieth: below 1050 pages if
        // it had 1000.
        Add(*store, 2 * kPasses, kPasses, 1, false);
        EXPECT_LT(Pragma(path, "PRAGMA page_count"), pagesBefore + pagesBefore / 20)
            << "new passes did not reuse the freed pages";
    }
}

// ---- the writer -----------------------------------------------------------------------------

class RetentionWriter : public RetentionFile {
protected:
    // Points the user data folder into the temporary directory, so that whatever is looked up
    // there stays out of the real one. PathOf comes from a base class, which is already
    // constructed when this member is.
    RetentionWriter() : m_xdg("XDG_DATA_HOME", PathOf("xdg").c_str()) {}

    // Confirmed passes take the first numbers and waiting ones follow: MakeFile(5, 2) gives 1 to 5
    // and 6 to 7. The store is closed on return, before a writer opens the file.
    void MakeFile(int oldConfirmed, int oldWaiting) {
        Result<ResultStore> store = ResultStore::OpenForWriting(DbPath());
        ASSERT_TRUE(store) << store.error().message;
        Add(*store, 1, oldConfirmed, 100, true);
        Add(*store, oldConfirmed + 1, oldWaiting, 100, false);
    }

    harness::ScopedEnv m_xdg;
};

TEST_F(RetentionWriter, RemovesOnceIdleAfterAPassAndOnlyWithARule) {
    MakeFile(5, 2);
    // The run without a rule comes first, while the old passes are still there; after the other
    // run there would be nothing left to remove by mistake.
    for (bool withRule : {false, true}) {
        harness::HeardUpkeep heard;
        results::ResultWriter writer(DbPath(), heard);
        writer.SetClock(std::make_shared<harness::IdleSkippingClock>());
        if (withRule) {
            writer.SetRetention(Retention{90, Scope::kConfirmed});
        }
        writer.Start();
        EXPECT_TRUE(heard.Lines().empty()) << "removed before the first pass";
        // withRule adds 0 or 1, so the two runs store passes 100 and 101.
        writer.Submit(PassAt(100 + withRule, NowMs()));
        ASSERT_TRUE(harness::WaitFor([&] { return heard.Lines().size() >= (withRule ? 2 : 1); }));
        writer.Close();
        if (withRule) {
            EXPECT_THAT(heard.Lines(), ::testing::ElementsAre("stored", "removed 5"));
        } else {
            EXPECT_THAT(heard.Lines(), ::testing::ElementsAre("stored"));
        }
    }
    Result<ResultStore> store = ResultStore::OpenReadOnly(DbPath());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(Numbers(*store), (std::set<int>{6, 7, 100, 101}));
}

// Two stations sharing the file each remove when idle: every old pass goes once, and the
// passes both go on storing are all kept.
TEST_F(RetentionWriter, TwoStationsOnOneFileRemoveEachPassOnceAndLoseNone) {
    constexpr int kOld = 3 * ResultStore::kPruneBatch;
    constexpr int kEach = 20;
    MakeFile(kOld, 0);
    harness::HeardUpkeep heard[2];
    std::vector<std::unique_ptr<results::ResultWriter>> writers;
    for (harness::HeardUpkeep& station : heard) {
        writers.push_back(std::make_unique<results::ResultWriter>(DbPath(), station));
        writers.back()->SetClock(std::make_shared<harness::IdleSkippingClock>());
        writers.back()->SetRetention(Retention{90, Scope::kConfirmed});
        writers.back()->Start();
    }
    for (int n = 0; n < kEach; ++n) {
        for (int socket = 0; socket < 2; ++socket) {
            // The first station stores 10000 to 10019 and the second 10100 to 10119, so no id is
            // stored twice.
            writers[socket]->Submit(PassAt(10'000 + 100 * socket + n, NowMs()));
        }
    }
    ASSERT_TRUE(harness::WaitFor([&] { return heard[0].Removed() + heard[1].Removed() == kOld; },
                                 std::chrono::seconds(60)));
    for (auto& writer : writers) {
        writer->Close();
    }
    // Checked again after Close, since a pass counted by both stations could push the sum past the
    // total after the wait had ended.
    EXPECT_EQ(heard[0].Removed() + heard[1].Removed(), kOld);
    Result<ResultStore> store = ResultStore::OpenReadOnly(DbPath());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(Numbers(*store).size(), 2u * kEach)
        << ::testing::PrintToString(heard[0].Lines()) << ::testing::PrintToString(heard[1].Lines());
}

}  // namespace
