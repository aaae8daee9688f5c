// The server's months: a pass and its rows are kept in the month of its start (UTC), whatever
// side of a month's edge it lies; a wrong clock's pass is kept apart and shown, never refused;
// a month made later takes its passes from there; a dropped month takes its passes and nothing
// else; the previous release's server is moved into months with nothing lost, and a large one
// only when the line may wait; a server of the first version 4 has its rows refer to their own
// month's passes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "results/server/monthly_partitions.h"
#include "results/server/server_store.h"
#include "tests/common/table_rows.h"
#include "tests/results/line_server.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

using Kind = StoreError::Kind;

class MonthsTest : public harness::LineServerTest {
protected:
    void SetUp() override {
        harness::LineServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
        Connect();
    }

    void Connect() {
        Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
        ASSERT_TRUE(station) << station.error().message;
        m_station.emplace(std::move(*station));
    }

    // A reader reads the schema of this program only: connected at first use.
    ServerStore& Reader() {
        if (!m_reader) {
            Result<ServerStore> reader = ServerStore::Connect(ConnInfo());
            EXPECT_TRUE(reader) << reader.error().message;
            if (reader) {
                m_reader.emplace(std::move(*reader));
            }
        }
        return *m_reader;
    }

    // The start of the server's month `later` months on.
    std::int64_t MonthStart(int later) const {
        return std::stoll(
            Value("SELECT (extract(epoch FROM date_trunc('month', now() AT TIME "
                  "ZONE 'UTC') + make_interval(months => " +
                  std::to_string(later) + ")) * 1000)::bigint"));
    }

    // "pass_2026_12" of the month of a time, and "pass_default" for nullopt.
    std::string Table(const std::string& kind, std::optional<std::int64_t> month) const {
        return month ? kind + "_" +
                           Value("SELECT to_char(to_timestamp(" + std::to_string(*month) +
                                 " / 1000.0) AT TIME ZONE 'UTC', 'YYYY_MM')")
                     : kind + "_default";
    }

    // Where the pass and its rows are: the three tables, or what lies where it should not.
    std::string TablesOf(const PassRecord& pass) const {
        return Value(
            "SELECT string_agg(DISTINCT t.name, ',' ORDER BY t.name) FROM ("
            "SELECT p.tableoid::regclass::text AS name FROM brenkor.pass p WHERE p.id = '" +
            pass.id +
            "' UNION ALL SELECT c.tableoid::regclass::text FROM brenkor.command c "
            "JOIN brenkor.pass p ON p.seq = c.pass WHERE p.id = '" +
            pass.id +
            "' UNION ALL SELECT a.tableoid::regclass::text FROM brenkor.card_attribute a "
            "JOIN brenkor.pass p ON p.seq = a.pass WHERE p.id = '" +
            pass.id + "') AS t");
    }

    std::string ExpectedTables(std::optional<std::int64_t> month) const {
        return "brenkor." + Table("card_attribute", month) + ",brenkor." + Table("command", month) +
               ",brenkor." + Table("pass", month);
    }

    static PassRecord PassAt(int number, std::int64_t startMs) {
        PassRecord pass = samples::WholePass(number);
        pass.startedAtMs = startMs;
        pass.endedAtMs = startMs + pass.durationMs;
        return pass;
    }

    void Store(const PassRecord& pass) {
        std::optional<StoreError> error = m_station->Insert(pass);
        ASSERT_FALSE(error) << error->message;
    }

    // The pass reads back as it was stored.
    void ExpectKept(PassRecord pass) {
        Result<std::optional<PassRecord>> read = Reader().Get(pass.id);
        ASSERT_TRUE(read) << read.error().message;
        ASSERT_TRUE(*read) << pass.id;
        pass.storedBy = "postgres";
        EXPECT_EQ(**read, pass);
    }

    std::optional<ServerStore> m_station;
    std::optional<ServerStore> m_reader;
};

// ---- Where a pass is kept ------------------------------------------------------------------

struct PlaceRow {
    const char* name;
    // The pass's start: the start of the server's month this many months on, plus ms.
    int month;
    std::int64_t plusMs;
    bool inItsMonth;  // else in the default partition
};

const PlaceRow kPlaceRows[] = {
    {"LastMsOfLastMonth", 0, -1, true},
    {"FirstMsOfThisMonth", 0, 0, true},
    {"LastMsOfTheNextMonth", 2, -1, true},
    // Not made by server-init: the store makes it.
    {"ElevenMonthsBack", -11, 5000, true},
    {"ABacklogOfAYearAgo", -12, 0, true},
    // A wrong clock.
    {"ThirteenMonthsBack", -13, 0, false},
    {"ThreeMonthsAhead", 3, 0, false},
    {"YearsAhead", 120, 0, false},
};

class WhereAPassIsKept : public MonthsTest, public testing::WithParamInterface<PlaceRow> {};

TEST_P(WhereAPassIsKept, WithItsRowsInItsMonthOrApart) {
    const PlaceRow& row = GetParam();
    std::int64_t startMs = MonthStart(row.month) + row.plusMs;
    PassRecord pass = PassAt(1, startMs);
    Store(pass);
    std::optional<std::int64_t> month;
    if (row.inItsMonth) {
        month = startMs;
    }
    EXPECT_EQ(TablesOf(pass), ExpectedTables(month));
    ExpectKept(pass);

    // Sent again, as a station does when the answer was lost: stored once.
    Store(pass);
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor.pass"), "1");

    Result<std::vector<StrayPasses>> strays = Reader().PassesOutsideMonths();
    ASSERT_TRUE(strays) << strays.error().message;
    if (row.inItsMonth) {
        EXPECT_TRUE(strays->empty());
    } else {
        ASSERT_EQ(strays->size(), 1u);
        EXPECT_EQ(strays->front().station, pass.station);
        EXPECT_EQ(strays->front().passes, 1);
        EXPECT_EQ(strays->front().firstStartMs, startMs);
        EXPECT_EQ(strays->front().lastStartMs, startMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, WhereAPassIsKept, testing::ValuesIn(kPlaceRows),
                         harness::RowName<PlaceRow>);

TEST_F(MonthsTest, APeriodAcrossAMonthsEdgeReadsBothMonths) {
    const std::int64_t edge = MonthStart(0);
    const PassRecord before = PassAt(1, edge - 1);
    const PassRecord after = PassAt(2, edge);
    Store(before);
    Store(after);
    auto ids = [this](std::optional<std::int64_t> since, std::optional<std::int64_t> until) {
        PassFilter filter;
        filter.sinceMs = since;
        filter.untilMs = until;
        std::vector<std::string> listed;
        Result<std::vector<PassSummary>> found = Reader().List(filter);
        EXPECT_TRUE(found) << found.error().message;
        if (found) {
            for (const PassSummary& summary : *found) {
                listed.push_back(summary.id);
            }
        }
        return listed;
    };
    EXPECT_EQ(ids(edge - 1, edge + 1), (std::vector<std::string>{after.id, before.id}));
    EXPECT_EQ(ids(edge, std::nullopt), (std::vector<std::string>{after.id}));
    EXPECT_EQ(ids(std::nullopt, edge), (std::vector<std::string>{before.id}));
    Result<PassStats> stats = Reader().Stats({});
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->passes, 2);
}

// ---- A month made later, a month dropped ---------------------------------------------------

TEST_F(MonthsTest, AMonthMadeLaterTakesItsPassesOutOfTheDefaultPartition) {
    const std::int64_t later = MonthStart(4) + 7000;
    const PassRecord early = PassAt(1, later);
    Store(early);
    ASSERT_EQ(TablesOf(early), ExpectedTables(std::nullopt));

    // As when its month comes: made by server-init or by a store of that month.
    EXPECT_EQ(Value("SELECT brenkor.make_month(" + std::to_string(later) + ")"), "t");
    EXPECT_EQ(Value("SELECT brenkor.make_month(" + std::to_string(later) + ")"), "f");
    EXPECT_EQ(TablesOf(early), ExpectedTables(later));
    ExpectKept(early);
    Result<std::vector<StrayPasses>> strays = Reader().PassesOutsideMonths();
    ASSERT_TRUE(strays) << strays.error().message;
    EXPECT_TRUE(strays->empty());
}

TEST_F(MonthsTest, ADroppedMonthTakesItsPassesAndTheirRowsAndNothingElse) {
    const std::int64_t lastMonth = MonthStart(-1);
    const PassRecord old1 = PassAt(1, lastMonth + 10);
    const PassRecord old2 = PassAt(2, MonthStart(0) - 10);
    const PassRecord kept = PassAt(3, MonthStart(0) + 10);
    for (const PassRecord& pass : {old1, old2, kept}) {
        Store(pass);
    }
    Result<std::vector<ServerMonth>> months = Reader().Months();
    ASSERT_TRUE(months) << months.error().message;
    ASSERT_EQ(months->size(), 4u);  // last month, this one and the two made ahead
    EXPECT_EQ(months->front().startMs, lastMonth);
    EXPECT_EQ(months->front().endMs, MonthStart(0));
    EXPECT_EQ(months->front().passes, 2);
    EXPECT_EQ((*months)[1].passes, 1);

    ServerMonth dropped = months->front();
    dropped.passes = 0;
    std::optional<StoreError> error = m_station->DropMonth(dropped);
    ASSERT_FALSE(error) << error->message;
    EXPECT_EQ(dropped.passes, 2);

    for (const PassRecord& pass : {old1, old2}) {
        Result<std::optional<PassRecord>> read = Reader().Get(pass.id);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_FALSE(*read) << pass.id;
    }
    ExpectKept(kept);
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor.command"), std::to_string(kept.commands.size()));
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor.card_attribute"), "1");
    EXPECT_EQ(Value("SELECT sum(passes) FROM brenkor.count_hour"), "1");
    EXPECT_EQ(Value("SELECT sum(passes) FROM brenkor.count_duration"), "1");
    // Each pass measured RSSI (a value) and VBAT (none): the kept pass's two are left.
    EXPECT_EQ(Value("SELECT sum(valued + missing) FROM brenkor.count_measure"), "2");
    EXPECT_EQ(Value("SELECT sum(valued) FROM brenkor.count_measure_bin"), "1");
    months = Reader().Months();
    ASSERT_TRUE(months) << months.error().message;
    EXPECT_EQ(months->front().startMs, MonthStart(0));
}

TEST_F(MonthsTest, AMonthInUseIsLeftAsItIsAfterAFewTries) {
    const std::int64_t lastMonth = MonthStart(-1);
    Store(PassAt(1, lastMonth));
    // A report reading the month for longer than the drop waits, on a connection of its own.
    std::thread report([this] {
        proc::RunTool({"psql", "-X", "-q", "-d", ConnInfo(), "-c",
                       "BEGIN; SELECT count(*) FROM brenkor.pass; SELECT pg_sleep(6); COMMIT;"},
                      m_server->SuperEnv(), m_scratch.PathOf("report.out"),
                      std::chrono::seconds(30));
    });
    for (int wait = 0; wait < 200 && Value("SELECT count(*) FROM pg_stat_activity "
                                           "WHERE query LIKE '%pg_sleep(6)%' "
                                           "AND pid <> pg_backend_pid()") != "1";
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ServerMonth month{lastMonth, MonthStart(0), 0};
    std::optional<StoreError> error =
        m_station->DropMonth(month, {.attempts = 2, .pause = std::chrono::milliseconds(0)});
    report.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::kBusy) << error->message;
    ExpectKept(PassAt(1, lastMonth));
}

// ---- The previous release's server ---------------------------------------------------------

class MovedServerTest : public MonthsTest {
protected:
    void SetUp() override {
        harness::LineServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(
            ServerStore::InitSchema(ConnInfo(), SchemaPlan{.version = 3, .newerSteps = {}}));
        Connect();
    }
};

TEST_F(MovedServerTest, ItsPassesMoveIntoTheirMonthsWithNothingLostAndStoresGoOn) {
    std::vector<PassRecord> passes = {
        PassAt(1, MonthStart(-20) + 5),  // an old month: made for the passes it holds
        PassAt(2, MonthStart(-1) + 5),  PassAt(3, MonthStart(0) - 1),
        PassAt(4, MonthStart(0)),       PassAt(5, MonthStart(30)),  // a wrong clock's, ahead
    };
    for (const PassRecord& pass : passes) {
        Store(pass);
    }
    // Every pass in the order of its arrival.
    const char* kArrivals =
        "SELECT string_agg(id || ' ' || started_at, ',' ORDER BY seq) "
        "FROM brenkor.pass";
    const std::string arrivedBefore = Value(kArrivals);

    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    EXPECT_EQ(Value("SELECT version FROM brenkor.schema_version"),
              std::to_string(kServerSchemaVersion));
    // Stored before the server kept what measuring keys judged.
    for (std::size_t i = 0; i + 1 < passes.size(); ++i) {
        EXPECT_EQ(TablesOf(passes[i]), ExpectedTables(passes[i].startedAtMs)) << i;
        ExpectKept(samples::WithoutJudgements(passes[i]));
    }
    EXPECT_EQ(TablesOf(passes.back()), ExpectedTables(std::nullopt));
    ExpectKept(samples::WithoutJudgements(passes.back()));
    EXPECT_EQ(Value("SELECT sum(passes) FROM brenkor.count_hour"), std::to_string(passes.size()));
    EXPECT_EQ(Value(kArrivals), arrivedBefore);

    // The station connected before goes on: a pass sent again is not stored twice, a new one
    // comes after every moved one.
    Store(passes[2]);
    PassRecord next = PassAt(6, MonthStart(0) + 100);
    Store(next);
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor.pass"), "6");
    EXPECT_EQ(Value("SELECT id FROM brenkor.pass ORDER BY seq DESC LIMIT 1"), next.id);
    EXPECT_EQ(Value("SELECT count(*) FROM pg_namespace WHERE nspname = 'brenkor_v3'"), "0");
}

TEST_F(MovedServerTest, ALargeOneMovesOnlyWhenTheLineMayWait) {
    const std::int64_t passes = kPassesMovedAtOnce + 1;
    const std::int64_t start = MonthStart(-1);
    ASSERT_TRUE(
        Psql("INSERT INTO brenkor.plan (path, sha256, title, disp_type) VALUES ('p', 'aa', 't', 1);"
             "INSERT INTO brenkor.step (section, description, command_type, sent, expected) "
             "VALUES ('s', 'd', 1, 'AT', 'OK');"
             "INSERT INTO brenkor.pass (id, station, socket, started_at, ended_at, duration_ms, "
             "plan, verdict) SELECT 'pass-' || n, 'line-3', 1, " +
             std::to_string(start) + " + n * 1000, " + std::to_string(start) +
             " + n * 1000 + 500, 500, 1, 'PASS' FROM generate_series(1, " + std::to_string(passes) +
             ") n;"
             "INSERT INTO brenkor.command SELECT seq, 1, 1, 'OK', 0, 1, 5 FROM brenkor.pass;")
            .exitedZero);

    std::optional<StoreError> refused = ServerStore::InitSchema(ConnInfo());
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->message.find("about " + std::to_string(passes) + " passes"),
              std::string::npos)
        << refused->message;
    EXPECT_NE(refused->message.find("server-init --offline"), std::string::npos)
        << refused->message;
    EXPECT_EQ(Value("SELECT version FROM brenkor.schema_version"), "3");
    // Stations store as before meanwhile.
    Store(PassAt(1, MonthStart(0)));

    SchemaPlan offline;
    offline.offline = true;
    std::optional<StoreError> moved = ServerStore::InitSchema(ConnInfo(), offline);
    ASSERT_FALSE(moved) << moved->message;
    EXPECT_EQ(Value("SELECT version FROM brenkor.schema_version"),
              std::to_string(kServerSchemaVersion));
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor." + Table("pass", start)),
              std::to_string(passes));
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor." + Table("command", start)),
              std::to_string(passes));
    ExpectKept(samples::WithoutJudgements(PassAt(1, MonthStart(0))));
}

// ---- Many stations at a month none has made ------------------------------------------------

TEST_F(MonthsTest, StationsStoringAtOnceIntoAMonthWithoutPartitionsAllArriveInIt) {
    constexpr int kStations = 4;
    constexpr int kPassesEach = 15;
    const std::int64_t month = MonthStart(-5);
    std::vector<std::thread> stations;
    std::vector<std::optional<StoreError>> errors(kStations);
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([this, s, month, &errors] {
            Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
            if (!station) {
                errors[static_cast<std::size_t>(s)] = station.error();
                return;
            }
            for (int n = 0; n < kPassesEach; ++n) {
                PassRecord pass = PassAt(s * 100 + n, month + s * 100 + n);
                // A store that gave way to another is sent again, as a station's forwarder does.
                std::optional<StoreError> error = station->Insert(pass);
                for (int again = 0; again < 3 && error && error->kind == Kind::kBusy; ++again) {
                    error = station->Insert(pass);
                }
                if (error) {
                    errors[static_cast<std::size_t>(s)] = error;
                    return;
                }
            }
        });
    }
    for (std::thread& station : stations) {
        station.join();
    }
    for (const std::optional<StoreError>& error : errors) {
        EXPECT_FALSE(error) << error->message;
    }
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor." + Table("pass", month)),
              std::to_string(kStations * kPassesEach));
    EXPECT_EQ(Value("SELECT count(*) FROM brenkor.pass_default"), "0");
}

// ---- The first version 4: rows referring to the partitioned pass table --------------------

class FirstVersion4Test : public MonthsTest {
protected:
    // Every reference to the passes: "referring table>referred table", sorted.
    static constexpr const char* kReferences =
        "SELECT string_agg(r, ',' ORDER BY r) FROM (SELECT k.conrelid::regclass::text || '>' || "
        "k.confrelid::regclass::text AS r FROM pg_constraint k WHERE k.contype = 'f' AND "
        "k.confrelid IN (SELECT 'brenkor.pass'::regclass UNION ALL SELECT i.inhrelid FROM "
        "pg_inherits i WHERE i.inhparent = 'brenkor.pass'::regclass)) AS s";
    // Each month's rows referring to that month's passes, and nothing else.
    static constexpr const char* kEachMonthsOwn =
        "SELECT string_agg(r, ',' ORDER BY r) FROM (SELECT 'brenkor.' || t || "
        "substr(c.relname, 5) || '>brenkor.' || c.relname AS r FROM pg_inherits i "
        "JOIN pg_class c ON c.oid = i.inhrelid CROSS JOIN unnest(ARRAY['command', "
        "'card_attribute']) AS t WHERE i.inhparent = 'brenkor.pass'::regclass) AS s";

    void SetUp() override {
        harness::LineServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(
            ServerStore::InitSchema(ConnInfo(), SchemaPlan{.version = 4, .newerSteps = {}}));
        // As the first version 4 made them.
        ASSERT_TRUE(
            Psql("DO $$ DECLARE k record; BEGIN FOR k IN SELECT conrelid::regclass AS t, conname "
                 "FROM pg_constraint WHERE contype = 'f' AND confrelid IN (SELECT inhrelid FROM "
                 "pg_inherits WHERE inhparent = 'brenkor.pass'::regclass) LOOP EXECUTE "
                 "format('ALTER TABLE %s DROP CONSTRAINT %I', k.t, k.conname); END LOOP; END $$;"
                 "ALTER TABLE brenkor.command ADD FOREIGN KEY (pass, pass_started_at) "
                 "REFERENCES brenkor.pass (seq, started_at);"
                 "ALTER TABLE brenkor.card_attribute ADD FOREIGN KEY (pass, pass_started_at) "
                 "REFERENCES brenkor.pass (seq, started_at);")
                .exitedZero);
        Connect();
    }
};

TEST_F(FirstVersion4Test, ItsRowsComeToReferToTheirOwnMonthsPassesAndStillMustHaveOne) {
    PassRecord before = PassAt(1, MonthStart(-1) + 5);
    Store(before);
    ASSERT_NE(Value(kReferences), Value(kEachMonthsOwn));

    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    EXPECT_EQ(Value("SELECT version FROM brenkor.schema_version"),
              std::to_string(kServerSchemaVersion));
    EXPECT_EQ(Value(kReferences), Value(kEachMonthsOwn));
    ExpectKept(samples::WithoutJudgements(before));
    PassRecord after = PassAt(2, MonthStart(0) + 5);
    Store(after);
    ExpectKept(after);

    // A row of no pass is refused in a month and outside every month.
    for (std::int64_t at : {MonthStart(0) + 7, MonthStart(40)}) {
        EXPECT_FALSE(Psql("INSERT INTO brenkor.command VALUES (999999, 1, 1, 'OK', 0, 1, 5, " +
                          std::to_string(at) + ")")
                         .exitedZero)
            << at;
    }
}

}  // namespace
}  // namespace results
