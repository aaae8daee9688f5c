// The station with a line server set: every pass reaches the server once and in order, through
// the station interface under a login named as the station, through a stopped server, a server
// killed in the middle of a pass, a server without its schema and one the previous release set
// up; the journal says so once each way, never with the password. A pass the server refuses is
// told once and set aside, and the passes after it go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "results/common/pass_identity.h"
#include "results/forwarding/forwarder.h"
#include "results/local/result_store.h"
#include "results/local/result_writer.h"
#include "results/server/server_store.h"
#include "tests/app/station_run.h"
#include "tests/common/postgres_server.h"
#include "tests/common/station_login.h"
#include "tests/results/forwarding/forwarding_server.h"

namespace station_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// Long enough for the forwarder's longest back-off and a round after it.
constexpr auto kServerDeadline = results::Forwarder::kMaxBackOff + std::chrono::seconds(10);

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The first line of text that starts with start; empty when there is none.
std::string LineOf(const std::string& text, const std::string& start) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, start.size(), start) == 0) {
            return text.substr(at, end - at);
        }
        at = end + 1;
    }
    return {};
}

// Standard output and standard error of the whole process while it lives.
class CapturedOutput {
public:
    CapturedOutput() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    ~CapturedOutput() { Take(); }

    // What was printed; ends the capture.
    void Take() {
        if (!m_taken) {
            m_taken = true;
            out = ::testing::internal::GetCapturedStdout();
            err = ::testing::internal::GetCapturedStderr();
        }
    }

    std::string out;
    std::string err;

private:
    bool m_taken = false;
};

// The station set to send to the line's server.
class ForwardingStation : public harness::ForwardingServerTest<StationRun> {
protected:
    void SetUp() override {
        ForwardingServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_serverEnv.Set(StationConnInfo().c_str());
        m_stationName.Set(m_login.c_str());
    }

    // A psql query as the superuser in the test's database: whether its output holds mark.
    bool SqlShows(const std::string& sql, const std::string& mark) {
        proc::ToolRun run = Server().Sql(sql, m_database);
        return run.exitedZero && run.out.find(mark) != std::string::npos;
    }

    // The passes on the server, oldest first, once there are count of them; fewer when they
    // do not come.
    std::vector<results::PassRecord> ServerPasses(std::size_t count) {
        std::vector<results::PassRecord> passes;
        window_test::RunEventsUntil(
            [&] {
                results::Result<std::vector<results::PassRecord>> read = PassesOnServer();
                passes = read ? *read : std::vector<results::PassRecord>();
                return passes.size() >= count;
            },
            kServerDeadline);
        return passes;
    }

    std::int64_t Backlog() { return BacklogOf(ResultsPath()); }

    std::int64_t Refused() {
        results::Result<results::ResultStore> store =
            results::ResultStore::OpenReadOnly(ResultsPath());
        if (!store) {
            return -1;
        }
        results::Result<results::ResultStore::Backlog> backlog = store->ForwardBacklog();
        return backlog ? backlog->refused : -1;
    }

    // One more pass of the card that stays plugged in.
    void TestCardAgain() {
        ASSERT_TRUE(RunPass());
        EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
    }

    // The server has exactly the station's passes, each once, in the order they were tested.
    void ExpectServerHasTheStationsPasses(std::size_t count) {
        std::vector<results::PassRecord> local = StoredPasses(count);
        std::vector<results::PassRecord> remote = ServerPasses(count);
        ASSERT_THAT(local, SizeIs(count));
        ASSERT_THAT(remote, SizeIs(count)) << "lost or doubled on the way";
        std::sort(remote.begin(), remote.end(),
                  [](const auto& a, const auto& b) { return a.startedAtMs < b.startedAtMs; });
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(remote[i].id, local[i].id) << "pass " << i + 1;
            EXPECT_EQ(remote[i].commands, local[i].commands) << "pass " << i + 1 << " whole";
            EXPECT_EQ(remote[i].storedBy, m_login) << "pass " << i + 1;
        }
        // Marked in the file just after the server's commit.
        EXPECT_TRUE(window_test::RunEventsUntil([&] { return Backlog() == 0; }))
            << Backlog() << " passes not marked as forwarded";
    }

    harness::ScopedEnv m_serverEnv{"BRENKOR_RESULTS_SERVER", nullptr};
    // As the guide advises: the station's login is named as the station.
    harness::ScopedEnv m_stationName{"BRENKOR_STATION", nullptr};
};

// Passes reach the server once each, in order, with no trouble told
TEST_F(ForwardingStation, ThreePassesReachTheServerOnceEach) {
    ASSERT_TRUE(StartCard());
    CapturedOutput output;
    OpenStation(OneCommandPlan("AT", 1, 1000));

    StartAndRunOnePass();
    TestCardAgain();
    TestCardAgain();

    ExpectServerHasTheStationsPasses(3);
    Dialog().OnClose();
    output.Take();
    EXPECT_THAT(LineOf(output.out, "results\tforward-to\t"),
                HasSubstr("host=" + Server().SocketDir()));
    EXPECT_THAT(output.out, Not(HasSubstr("forward-stopped")));
    EXPECT_THAT(output.out, Not(HasSubstr("results\tunencrypted"))) << "a Unix socket";
    EXPECT_THAT(output.out + output.err, Not(HasSubstr(kPassword)));
}

// Passes the server confirmed long ago go once the station is idle after a pass; those it has
// not confirmed stay, and the journal says the rule and what went.
TEST_F(ForwardingStation, OldConfirmedPassesAreRemovedOnceIdleAndTheJournalSaysSo) {
    constexpr int kOld = 3;
    harness::ScopedEnv retain("BRENKOR_RESULTS_RETAIN_DAYS", "30");
    {
        results::Result<results::ResultStore> store =
            results::ResultStore::OpenForWriting(ResultsPath());
        ASSERT_TRUE(store) << store.error().message;
        const std::int64_t longAgo =
            std::chrono::duration_cast<std::chrono::milliseconds>(
                (std::chrono::system_clock::now() - std::chrono::hours(24 * 40)).time_since_epoch())
                .count();
        for (int n = 0; n < kOld; ++n) {
            results::PassRecord pass;
            pass.id = results::NewPassId();
            pass.station = m_login;
            pass.startedAtMs = longAgo + n;
            pass.endedAtMs = longAgo + n + 900;
            pass.durationMs = 900;
            pass.verdict = results::Verdict::kPass;
            ASSERT_FALSE(store->Insert(pass).has_value());
            ASSERT_FALSE(store->MarkForwarded(pass.id).has_value());
        }
    }
    ASSERT_TRUE(StartCard());
    CapturedOutput output;
    OpenStation(OneCommandPlan("AT", 1, 1000));

    StartAndRunOnePass();
    EXPECT_THAT(ServerPasses(1), SizeIs(1));
    auto storedPasses = [&] {
        results::Result<results::ResultStore> store =
            results::ResultStore::OpenReadOnly(ResultsPath());
        results::Result<std::vector<results::PassSummary>> listed =
            store ? store->List({})
                  : results::Result<std::vector<results::PassSummary>>(results::StoreError{});
        return listed ? listed->size() : 0;
    };
    EXPECT_TRUE(window_test::RunEventsUntil(
        [&] { return storedPasses() == 1; },
        results::ResultWriter::kIdleBeforeRemoval + std::chrono::seconds(15)))
        << storedPasses() << " passes in the file";
    Dialog().OnClose();
    output.Take();
    EXPECT_EQ(LineOf(output.out, "results\tretain\t"),
              "results\tretain\tpasses the server has confirmed removed after 30 days");
    EXPECT_THAT(LineOf(output.out, "results\tremoved\t"),
                HasSubstr("results\tremoved\t3\tstarted before "));
}

// A pass the server refuses (a check of the test's own): one journal line naming it and why,
// no outage, and the next pass reaches the server
TEST_F(ForwardingStation, APassTheServerRefusesIsToldOnceAndTheNextGoesOn) {
    ASSERT_TRUE(
        Server()
            .Sql("ALTER TABLE brenkor.pass ADD CONSTRAINT test_refuses CHECK (false)", m_database)
            .exitedZero);
    ASSERT_TRUE(StartCard());
    CapturedOutput output;
    OpenStation(OneCommandPlan("AT", 1, 1000));
    StartAndRunOnePass();
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return Refused() == 1; }, kServerDeadline));
    ASSERT_TRUE(Server()
                    .Sql("ALTER TABLE brenkor.pass DROP CONSTRAINT test_refuses", m_database)
                    .exitedZero);

    TestCardAgain();
    std::vector<results::PassRecord> local = StoredPasses(2);
    std::vector<results::PassRecord> remote = ServerPasses(1);
    ASSERT_THAT(local, SizeIs(2));
    ASSERT_THAT(remote, SizeIs(1));
    EXPECT_EQ(remote[0].id, local[1].id);
    EXPECT_TRUE(window_test::RunEventsUntil([&] { return Backlog() == 0; }));
    EXPECT_EQ(Refused(), 1) << "not sent again by itself";
    Dialog().OnClose();
    output.Take();
    EXPECT_EQ(Count(output.out, "results\tforward-refused\t"), 1) << output.out;
    EXPECT_EQ(Count(output.err, "results\tforward-refused\t"), 1) << output.err;
    EXPECT_THAT(LineOf(output.out, "results\tforward-refused\t"),
                testing::AllOf(HasSubstr("host=" + Server().SocketDir()),
                               HasSubstr("\t" + local[0].id + "\t"), HasSubstr("test_refuses")));
    EXPECT_THAT(output.out, Not(HasSubstr("forward-stopped")));
    EXPECT_THAT(output.out + output.err, Not(HasSubstr(kPassword)));
}

// Outages: passes go on being tested and recorded, and arrive whole once the server is back
TEST_F(ForwardingStation, ServerStoppedForTwoPassesGetsAllThreeInOrder) {
    ASSERT_TRUE(StartCard());
    CapturedOutput output;
    OpenStation(OneCommandPlan("AT", 1, 1000));
    StartAndRunOnePass();
    ASSERT_THAT(ServerPasses(1), SizeIs(1));

    Server().Stop();
    TestCardAgain();
    TestCardAgain();
    EXPECT_THAT(StoredPasses(3), SizeIs(3));
    ASSERT_TRUE(Server().Resume()) << Server().Error();

    ExpectServerHasTheStationsPasses(3);
    Dialog().OnClose();
    output.Take();
    EXPECT_EQ(Count(output.out, "results\tforward-stopped\t"), 1) << output.out;
    EXPECT_EQ(Count(output.out, "results\tforward-resumed\t"), 1) << output.out;
    EXPECT_EQ(Count(output.err, "results\tforward-stopped\t"), 1) << output.err;
    EXPECT_EQ(Count(output.err, "results\tforward-resumed\t"), 1) << output.err;
    EXPECT_THAT(LineOf(output.out, "results\tforward-stopped\t"),
                HasSubstr("host=" + Server().SocketDir()));
    EXPECT_THAT(output.out + output.err, Not(HasSubstr(kPassword)));
}

TEST_F(ForwardingStation, ServerKilledMidPassLeavesNoHalfOfItAndGetsItWhole) {
    ASSERT_TRUE(StartCard());
    OpenStation(OneCommandPlan("AT", 1, 1000));
    StartAndRunOnePass();
    ASSERT_THAT(ServerPasses(1), SizeIs(1));

    // The forwarder's insert of the next pass waits on this lock until the server dies.
    proc::Child locker;
    ASSERT_TRUE(locker.Start({"psql", "-X", "-d", ConnInfo(), "-c",
                              "BEGIN; LOCK TABLE brenkor.command IN ACCESS EXCLUSIVE MODE; "
                              "SELECT pg_sleep(60)"},
                             Server().SuperEnv(), m_dir.PathOf("locker.out")));
    ASSERT_TRUE(window_test::RunEventsUntil([&] {
        return SqlShows(
            "SELECT 'lock-' || 'held' FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
            "WHERE c.relname = 'command' AND l.mode = 'AccessExclusiveLock' AND l.granted",
            "lock-held");
    })) << "the lock was not taken";
    TestCardAgain();
    ASSERT_TRUE(window_test::RunEventsUntil([&] {
        return SqlShows(
            "SELECT 'insert-' || 'waits' FROM pg_locks l JOIN pg_stat_activity a "
            "ON a.pid = l.pid WHERE NOT l.granted AND a.usename = '" +
                m_login + "'",
            "insert-waits");
    })) << "the forwarder never reached the locked table";

    Server().Kill();
    ASSERT_TRUE(Server().Resume()) << Server().Error();

    // Half a pass left by the kill would stay half: the resend finds its id there.
    ExpectServerHasTheStationsPasses(2);
}

// A server without the schema: the station says what to run and keeps its records
class StationBeforeServerInit : public ForwardingStation {
protected:
    bool WantsSchema() const override { return false; }
};

TEST_F(StationBeforeServerInit, ServerWithoutSchemaKeepsPassesLocalUntilItIsMade) {
    ASSERT_TRUE(StartCard());
    CapturedOutput output;
    OpenStation(OneCommandPlan("AT", 1, 1000));
    StartAndRunOnePass();
    EXPECT_THAT(StoredPasses(1), SizeIs(1));
    EXPECT_EQ(Backlog(), 1);

    ASSERT_TRUE(MakeSchema());
    TestCardAgain();

    ExpectServerHasTheStationsPasses(2);
    Dialog().OnClose();
    output.Take();
    EXPECT_EQ(Count(output.out, "results\tforward-stopped\t"), 1) << output.out;
    EXPECT_THAT(output.out, HasSubstr("brenkor_results server-init"));
    EXPECT_THAT(output.err, HasSubstr("brenkor_results server-init"));
    EXPECT_THAT(output.out + output.err, Not(HasSubstr(kPassword)));
}

// A server the previous release set up: one line, the records kept, sent once server-init has
// brought it up to date
class StationBeforeServerUpgrade : public ForwardingStation {
protected:
    bool WantsSchema() const override { return false; }
    void SetUp() override {
        ForwardingStation::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(MakeVersion1Schema());
    }
};

TEST_F(StationBeforeServerUpgrade, OlderServerKeepsPassesLocalUntilServerInitUpgradesIt) {
    ASSERT_TRUE(StartCard());
    CapturedOutput output;
    OpenStation(OneCommandPlan("AT", 1, 1000));
    StartAndRunOnePass();
    TestCardAgain();
    EXPECT_THAT(StoredPasses(2), SizeIs(2));
    EXPECT_EQ(Backlog(), 2);

    ASSERT_TRUE(ServerInit());
    TestCardAgain();

    ExpectServerHasTheStationsPasses(3);
    Dialog().OnClose();
    output.Take();
    EXPECT_EQ(Count(output.out, "results\tforward-stopped\t"), 1) << output.out;
    EXPECT_THAT(LineOf(output.out, "results\tforward-stopped\t"),
                testing::AllOf(HasSubstr("older than this station"),
                               HasSubstr("brenkor_results server-init")));
    EXPECT_EQ(Count(output.out, "results\tforward-resumed\t"), 1) << output.out;
    EXPECT_THAT(output.out + output.err, Not(HasSubstr(kPassword)));
}

// A server reached over TCP without TLS, of its own as the line's test servers listen on a Unix
// socket only: one journal line says so and what to set, never with the password
class StationOverTcp : public StationRun {
protected:
    static constexpr const char* kPassword = "tcp-secret-4";
    static constexpr const char* kDatabase = "station_tcp";
    static constexpr const char* kLogin = "station_tcp_pc";

    static void SetUpTestSuite() {
        if (!proc::PostgresServer::Installed()) {
            return;
        }
        s_server = std::make_unique<proc::PostgresServer>(false, true);
        if (!s_server->Start()) {
            s_why = s_server->Error();
            s_server.reset();
            return;
        }
        proc::ToolRun made = s_server->Sql(std::string("CREATE DATABASE ") + kDatabase);
        std::optional<std::string> why =
            made.exitedZero ? harness::AddLogin(*s_server, kLogin) : std::optional(made.out);
        if (!why) {
            why = harness::MakeStationSchema(*s_server, kDatabase, kLogin);
        }
        if (why) {
            s_why = *why;
            s_server.reset();
        }
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        if (!proc::PostgresServer::Installed()) {
            GTEST_SKIP() << "PostgreSQL 15 is not installed (scripts/install-deps installs it)";
        }
        ASSERT_NE(s_server, nullptr) << s_why;
        m_serverEnv.Set(
            (s_server->TcpConnInfo(kLogin, kDatabase) + " password=" + kPassword).c_str());
    }

    std::size_t PassesOnServer() {
        results::Result<results::ServerStore> reader =
            results::ServerStore::Connect(s_server->ConnInfo("postgres", kDatabase));
        std::size_t passes = 0;
        if (reader) {
            reader->ForEach({}, false, [&passes](const results::PassRecord&) {
                ++passes;
                return true;
            });
        }
        return passes;
    }

    static inline std::unique_ptr<proc::PostgresServer> s_server;
    static inline std::string s_why;
    harness::ScopedEnv m_serverEnv{"BRENKOR_RESULTS_SERVER", nullptr};
    harness::ScopedEnv m_stationName{"BRENKOR_STATION", kLogin};
};

TEST_F(StationOverTcp, ToldOnceInTheJournalThatTheConnectionIsNotEncrypted) {
    ASSERT_TRUE(StartCard());
    CapturedOutput output;
    OpenStation(OneCommandPlan("AT", 1, 1000));
    StartAndRunOnePass();
    ASSERT_TRUE(RunPass());
    ASSERT_TRUE(
        window_test::RunEventsUntil([&] { return PassesOnServer() == 2; }, kServerDeadline));
    Dialog().OnClose();
    output.Take();
    EXPECT_EQ(Count(output.out, "results\tunencrypted\t"), 1) << output.out;
    EXPECT_EQ(Count(output.err, "results\tunencrypted\t"), 1) << output.err;
    EXPECT_THAT(LineOf(output.out, "results\tunencrypted\t"),
                testing::AllOf(HasSubstr("host=127.0.0.1"), HasSubstr("sslmode=verify-full")));
    EXPECT_THAT(output.out + output.err, Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace station_test
