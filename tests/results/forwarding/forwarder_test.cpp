// The forwarder against a real PostgreSQL server of the suite's own: passes reach it oldest
// first and once, an outage is told once and ends with one line, the back-off doubles to its
// bound, a server that will not take passes leaves them all in the station's file, and one
// pass the server refuses is set aside, named once, without holding up those after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "results/common/record_json.h"
#include "results/forwarding/forwarder.h"
#include "results/local/result_store.h"
#include "results/server/server_config.h"
#include "results/server/server_store.h"
#include "tests/common/gbk_names.h"
#include "tests/common/station_login.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_for.h"
#include "tests/results/forwarding/forwarding_server.h"
#include "tests/results/newer_server.h"
#include "tests/results/sample_passes.h"
#include "tests/results/set_aside_elsewhere.h"

namespace {

using harness::PrintTo;
using results::Forwarder;
using results::PassRecord;
using std::chrono::milliseconds;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// What the forwarder said, in order: "forwarded <n>" and "refused <n>" with the pass's number,
// "stopped", "resumed", "in the clear <server>"; the server and reason of the last stop, and of
// the last refusal.
class HeardFromForwarder : public results::ForwarderEvents {
public:
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    bool Has(std::size_t count) const {
        return harness::WaitFor([&] { return Lines().size() >= count; });
    }
    std::string StoppedServer() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_server;
    }
    std::string StoppedReason() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_reason;
    }
    std::string RefusedReason() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_refusedReason;
    }

private:
    void Say(std::string line) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(std::move(line));
    }
    void OnForwardingStopped(const std::string& server, const std::string& reason) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_server = server;
            m_reason = reason;
        }
        Say("stopped");
    }
    void OnForwardingResumed(const std::string&) override { Say("resumed"); }
    void OnForwardingInTheClear(const std::string& server) override {
        Say("in the clear " + server);
    }
    // The sample ids end in the pass's number.
    void OnForwarded(const std::string& passId) override {
        Say("forwarded " + std::to_string(std::stoi(passId.substr(24))));
    }
    void OnPassRefused(const std::string& server, const std::string& passId,
                       const std::string& reason) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_server = server;
            m_refusedReason = reason;
        }
        Say("refused " + std::to_string(std::stoi(passId.substr(24))));
    }

    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::string m_server;
    std::string m_reason;
    std::string m_refusedReason;
};

// Notes every wait and never waits for time: the first `free` waits return at once, every
// later one only when the forwarder is nudged or stopped.
class StepClock : public results::WorkerClock {
public:
    explicit StepClock(int free = 0) : m_free(free) {}

    std::vector<milliseconds> Waits() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_waits;
    }
    bool Waited(std::size_t count) const {
        return harness::WaitFor([&] { return Waits().size() >= count; });
    }

    void Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& hold,
              std::optional<milliseconds> wait, const std::function<bool()>& woken) override {
        if (wait) {
            std::lock_guard<std::mutex> noted(m_lock);
            m_waits.push_back(*wait);
            if (m_free > 0) {
                --m_free;
                return;
            }
        }
        wake.wait(hold, woken);
    }

private:
    mutable std::mutex m_lock;
    std::vector<milliseconds> m_waits;
    int m_free;
};

// The sample pass of this number, started that many seconds after the first.
PassRecord Pass(int number, const std::string& station = samples::WholePass().station) {
    PassRecord pass = samples::WholePassOf(number, station);
    pass.startedAtMs += number * 1000;
    pass.endedAtMs += number * 1000;
    return pass;
}

// A station's file next to the line's server.
class Forwarding : public harness::ForwardingServerTest<> {
protected:
    void Store(const std::vector<int>& numbers,
               const std::string& station = samples::WholePass().station) {
        std::vector<PassRecord> passes;
        for (int number : numbers) {
            passes.push_back(Pass(number, station));
        }
        StorePasses(passes);
    }

    void StorePasses(const std::vector<PassRecord>& passes) {
        results::Result<results::ResultStore> store = results::ResultStore::OpenForWriting(Path());
        ASSERT_TRUE(store.ok()) << store.error().message;
        for (const PassRecord& pass : passes) {
            ASSERT_FALSE(store->Insert(pass));
        }
    }

    std::vector<results::ResultStore::RefusedPass> RefusedInFile() {
        results::Result<results::ResultStore> store = results::ResultStore::OpenReadOnly(Path());
        EXPECT_TRUE(store.ok()) << store.error().message;
        if (!store) {
            return {};
        }
        results::Result<std::vector<results::ResultStore::RefusedPass>> refused =
            store->RefusedPasses();
        EXPECT_TRUE(refused.ok()) << refused.error().message;
        return refused ? *refused : std::vector<results::ResultStore::RefusedPass>();
    }

    std::int64_t Backlog() { return BacklogOf(Path()); }

    // The ids on the server, oldest first.
    std::vector<std::string> OnServer() {
        std::vector<std::string> ids;
        results::Result<std::vector<PassRecord>> passes = PassesOnServer();
        EXPECT_TRUE(passes) << passes.error().message;
        if (passes) {
            for (const PassRecord& pass : *passes) {
                ids.push_back(pass.id);
            }
        }
        return ids;
    }

    void StartForwarder(const std::string& server, int freeWaits = 0) {
        m_clock = std::make_shared<StepClock>(freeWaits);
        m_forwarder = std::make_unique<Forwarder>(Path(), server, m_heard);
        m_forwarder->SetClock(m_clock);
        m_forwarder->Start();
    }

    std::string Path() const { return m_dir.PathOf("results.db"); }

    harness::TempDir m_dir;
    HeardFromForwarder m_heard;
    std::shared_ptr<StepClock> m_clock;
    std::unique_ptr<Forwarder> m_forwarder;
};

// Passes reach the server oldest first, once each, and are not sent again
TEST_F(Forwarding, SendsEveryPassOldestFirstAndMarksIt) {
    Store({1, 2, 3});
    StartForwarder(StationConnInfo());

    ASSERT_TRUE(m_heard.Has(3));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("forwarded 1", "forwarded 2", "forwarded 3"));
    EXPECT_THAT(OnServer(), ElementsAre(samples::Uuid(1), samples::Uuid(2), samples::Uuid(3)));
    EXPECT_EQ(Backlog(), 0);

    m_forwarder->Stop();
    Store({4});
    StartForwarder(StationConnInfo());
    ASSERT_TRUE(m_heard.Has(4));
    EXPECT_THAT(m_heard.Lines(), SizeIs(4)) << "a restart sends only what is new";
    EXPECT_EQ(m_heard.Lines().back(), "forwarded 4");
    EXPECT_THAT(OnServer(), SizeIs(4));
}

TEST_F(Forwarding, PassTheServerHasAlreadyIsMarkedNotDoubled) {
    // As after an answer lost on the way back: the server committed, the file never knew.
    results::Result<results::ServerStore> server = results::ServerStore::Connect(ConnInfo());
    ASSERT_TRUE(server.ok()) << server.error().message;
    ASSERT_FALSE(server->Insert(Pass(1)));
    Store({1, 2});
    StartForwarder(StationConnInfo());

    ASSERT_TRUE(m_heard.Has(2));
    EXPECT_THAT(OnServer(), ElementsAre(samples::Uuid(1), samples::Uuid(2)));
    EXPECT_EQ(Backlog(), 0);
    results::Result<std::optional<PassRecord>> first = server->Get(samples::Uuid(1));
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->has_value());
    EXPECT_THAT((*first)->commands, SizeIs(3));
}

TEST_F(Forwarding, NudgeSendsAPassCommittedWhileIdle) {
    StartForwarder(StationConnInfo());
    ASSERT_TRUE(m_clock->Waited(1));
    Store({1});

    m_forwarder->Nudge();

    ASSERT_TRUE(m_clock->Waited(2));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("forwarded 1"));
    EXPECT_THAT(m_clock->Waits(), ElementsAre(Forwarder::kIdleLook, Forwarder::kIdleLook));
}

// An outage: told once as it starts and once as it ends, the back-off doubling to its bound
// Another socket's station set the file aside and made a new one: the forwarder sends the new
// file's passes without a restart, and marks them there.
TEST_F(Forwarding, MovesToTheFileThatTookItsFilesPlace) {
    Store({1});
    StartForwarder(StationConnInfo());
    ASSERT_TRUE(m_heard.Has(1));
    ASSERT_TRUE(m_clock->Waited(1));

    const std::string setAside = samples::SetAsideElsewhere(Path(), {Pass(2)});
    ASSERT_FALSE(setAside.empty());
    m_forwarder->Nudge();

    ASSERT_TRUE(m_heard.Has(2));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("forwarded 1", "forwarded 2"));
    EXPECT_THAT(OnServer(), ElementsAre(samples::Uuid(1), samples::Uuid(2)));
    EXPECT_EQ(Backlog(), 0);
}

TEST_F(Forwarding, OutageIsToldOnceAndItsBackOffStartsAgainAfterIt) {
    Store({1});
    StartForwarder(StationConnInfo());
    ASSERT_TRUE(m_heard.Has(1));

    Server().Stop();
    Store({2});
    m_forwarder->Nudge();
    ASSERT_TRUE(m_clock->Waited(2));
    Store({3});
    m_forwarder->Nudge();
    ASSERT_TRUE(m_clock->Waited(3));
    EXPECT_EQ(Backlog(), 2);
    ASSERT_TRUE(Server().Resume()) << Server().Error();
    m_forwarder->Nudge();
    ASSERT_TRUE(m_heard.Has(5));
    ASSERT_TRUE(m_clock->Waited(4));
    Server().Stop();
    Store({4});
    m_forwarder->Nudge();
    ASSERT_TRUE(m_clock->Waited(5));
    ASSERT_TRUE(Server().Resume()) << Server().Error();
    m_forwarder->Nudge();
    ASSERT_TRUE(m_clock->Waited(6));

    EXPECT_THAT(m_heard.Lines(), ElementsAre("forwarded 1", "stopped", "resumed", "forwarded 2",
                                             "forwarded 3", "stopped", "resumed", "forwarded 4"));
    EXPECT_THAT(m_clock->Waits(),
                ElementsAre(Forwarder::kIdleLook, milliseconds(500), milliseconds(1000),
                            Forwarder::kIdleLook, milliseconds(500), Forwarder::kIdleLook))
        << "the back-off starts from the first step after each outage";
    EXPECT_THAT(OnServer(), SizeIs(4));
}

TEST_F(Forwarding, ServerRestartedWhileIdleIsNoOutage) {
    Store({1});
    StartForwarder(StationConnInfo());
    ASSERT_TRUE(m_heard.Has(1));

    Server().Stop();
    ASSERT_TRUE(Server().Resume()) << Server().Error();
    Store({2});
    m_forwarder->Nudge();

    ASSERT_TRUE(m_clock->Waited(2));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("forwarded 1", "forwarded 2"))
        << m_heard.StoppedReason();
}

TEST_F(Forwarding, BackOffDoublesUpToItsBoundAndTheStopIsToldOnce) {
    Store({1});
    // A folder where no server listens: every try fails at once.
    StartForwarder(
        "host=" + m_dir.Path().string() + " port=5432 dbname=x user=station1 password=" + kPassword,
        9);

    ASSERT_TRUE(m_clock->Waited(10));

    EXPECT_THAT(
        m_clock->Waits(),
        ElementsAre(milliseconds(500), milliseconds(1000), milliseconds(2000), milliseconds(4000),
                    milliseconds(8000), milliseconds(16000), Forwarder::kMaxBackOff,
                    Forwarder::kMaxBackOff, Forwarder::kMaxBackOff, Forwarder::kMaxBackOff));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("stopped"));
    EXPECT_THAT(m_heard.StoppedServer(),
                AllOf(HasSubstr(m_dir.Path().string()), Not(HasSubstr(kPassword))));
    EXPECT_THAT(m_heard.StoppedReason(), Not(HasSubstr(kPassword)));
    EXPECT_EQ(Backlog(), 1);
}

// ---- Passes the server refused before -------------------------------------------------------

struct StorableRow {
    const char* name;
    std::function<void(PassRecord&)> change;
};

class OnceRefused : public Forwarding, public testing::WithParamInterface<StorableRow> {};

// Each taken as `brenkor_results import` takes a fallback line, stored between two plain
// passes: all three reach the server, and it reads back the bytes the station had.
TEST_P(OnceRefused, IsStoredAndReadsBackAsTheStationHadIt) {
    PassRecord odd = Pass(2);
    GetParam().change(odd);
    results::Result<PassRecord> imported = results::PassFromJson(results::PassToFallbackLine(odd));
    ASSERT_TRUE(imported) << imported.error().message;
    ASSERT_EQ(*imported, odd);
    StorePasses({Pass(1), *imported, Pass(3)});
    StartForwarder(StationConnInfo());

    ASSERT_TRUE(m_heard.Has(3));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("forwarded 1", "forwarded 2", "forwarded 3"))
        << m_heard.StoppedReason() << m_heard.RefusedReason();
    EXPECT_EQ(Backlog(), 0);
    results::Result<std::vector<PassRecord>> passes = PassesOnServer();
    ASSERT_TRUE(passes) << passes.error().message;
    ASSERT_THAT(*passes, SizeIs(3));
    odd.storedBy = m_login;
    EXPECT_EQ((*passes)[1], odd);

    results::Result<results::ServerStore> reader = results::ServerStore::Connect(ConnInfo());
    ASSERT_TRUE(reader) << reader.error().message;
    results::PassFilter byCard;
    byCard.card = odd.card[results::kImeiAttribute];
    results::Result<std::vector<results::PassSummary>> found = reader->List(byCard);
    ASSERT_TRUE(found) << found.error().message;
    std::size_t sameCard = 0;
    for (const PassRecord& pass : *passes) {
        sameCard += pass.card.at(results::kImeiAttribute) == *byCard.card ? 1 : 0;
    }
    ASSERT_THAT(*found, SizeIs(sameCard)) << "found by its card";
    EXPECT_TRUE(std::any_of(found->begin(), found->end(),
                            [&odd](const results::PassSummary& s) { return s.id == odd.id; }));
}

const StorableRow kStorableRows[] = {
    {"PlanPathInGbk", [](PassRecord& p) { p.plan.path = "/opt/" + harness::kCeShi + "/test.ini"; }},
    {"NulInEveryKindOfText",
     [](PassRecord& p) {
         const std::string nul("\0", 1);
         p.plan.title = "plan" + nul + "title";
         p.card["ICCID"] = "8986" + nul + "001";
         p.card[results::kImeiAttribute] = "86" + nul + "0001";
         p.reason = "why" + nul;
         p.commands[0].section = nul + "section";
         p.commands[0].sent = "AT" + nul;
         p.commands[1].reply = "OK" + nul + "\r\n";
     }},
    {"CardValueOfThreeKilobytes",
     [](PassRecord& p) { p.card[results::kImeiAttribute] = samples::Noise(3000); }},
    {"CardValueOfThreeKilobytesInGbk",
     [](PassRecord& p) {
         p.card[results::kImeiAttribute] = harness::kWangKa + samples::Noise(3000);
     }},
    {"LongTextsWhereverAKeyWas",
     [](PassRecord& p) {
         p.plan.path = "/opt/" + samples::Noise(4000) + "/test.ini";
         p.plan.title = samples::Noise(3000);
         p.card[samples::Noise(3000)] = "attribute";
         p.commands[0].section = samples::Noise(3000);
         p.commands[0].description = samples::Noise(3000);
         p.commands[0].sent = samples::Noise(3000);
         p.commands[0].expected = samples::Noise(3000);
     }},
};
INSTANTIATE_TEST_SUITE_P(Passes, OnceRefused, testing::ValuesIn(kStorableRows),
                         harness::RowName<StorableRow>);

// A pass the server still refuses (here a check of the test's own) is set aside with its
// reason, told once, and not sent again by itself; the passes after it go on.
TEST_F(Forwarding, APassTheServerRefusesIsSetAsideAndThoseAfterItGoOn) {
    ASSERT_TRUE(Psql("ALTER TABLE brenkor.pass ADD CONSTRAINT test_refuses CHECK "
                     "(reason IS DISTINCT FROM 'refused on purpose')")
                    .exitedZero);
    PassRecord unfit = Pass(2);
    unfit.reason = "refused on purpose";
    StorePasses({Pass(1), unfit, Pass(3)});
    StartForwarder(StationConnInfo());

    ASSERT_TRUE(m_heard.Has(3));
    ASSERT_TRUE(m_clock->Waited(1));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("forwarded 1", "refused 2", "forwarded 3"));
    EXPECT_THAT(
        m_heard.RefusedReason(),
        AllOf(HasSubstr(samples::Uuid(2)), HasSubstr("test_refuses"), Not(HasSubstr(kPassword))));
    EXPECT_THAT(m_heard.StoppedServer(), Not(HasSubstr(kPassword)));
    EXPECT_THAT(OnServer(), ElementsAre(samples::Uuid(1), samples::Uuid(3)));
    EXPECT_EQ(Backlog(), 0) << "a refused pass does not wait";
    std::vector<results::ResultStore::RefusedPass> refused = RefusedInFile();
    ASSERT_THAT(refused, SizeIs(1));
    EXPECT_EQ(refused[0].id, samples::Uuid(2));
    EXPECT_EQ(refused[0].reason, m_heard.RefusedReason());
    EXPECT_EQ(refused[0].startedAtMs, unfit.startedAtMs);

    // Mended on the server, it still waits to be asked for: neither sent nor told again.
    ASSERT_TRUE(Psql("ALTER TABLE brenkor.pass DROP CONSTRAINT test_refuses").exitedZero);
    Store({4});
    m_forwarder->Nudge();
    ASSERT_TRUE(m_heard.Has(4));
    ASSERT_TRUE(m_clock->Waited(2));
    EXPECT_THAT(m_heard.Lines(),
                ElementsAre("forwarded 1", "refused 2", "forwarded 3", "forwarded 4"));
    EXPECT_THAT(RefusedInFile(), SizeIs(1));
    EXPECT_THAT(OnServer(), SizeIs(3));
}

// A server that will not take passes: the reason says why, and every pass stays in the file
class ServerWithoutSchema : public Forwarding {
protected:
    bool WantsSchema() const override { return false; }
};

TEST_F(ServerWithoutSchema, SaysToInitialiseItAndSendsOnceItIs) {
    Store({1, 2});
    StartForwarder(StationConnInfo());
    ASSERT_TRUE(m_clock->Waited(1));

    EXPECT_THAT(m_heard.Lines(), ElementsAre("stopped"));
    EXPECT_THAT(m_heard.StoppedReason(), HasSubstr("brenkor_results server-init"));
    EXPECT_EQ(Backlog(), 2);

    ASSERT_TRUE(MakeSchema());
    m_forwarder->Nudge();
    ASSERT_TRUE(m_heard.Has(4));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("stopped", "resumed", "forwarded 1", "forwarded 2"));
    EXPECT_EQ(Backlog(), 0);
}

TEST_F(Forwarding, PassesOfAStationTheLoginWasNotGivenAreToldAndKept) {
    Store({1, 2}, "st07");
    StartForwarder(StationConnInfo());
    ASSERT_TRUE(m_clock->Waited(1));

    EXPECT_THAT(m_heard.Lines(), ElementsAre("stopped"));
    EXPECT_THAT(m_heard.StoppedReason(),
                AllOf(HasSubstr(m_login), HasSubstr("st07"), HasSubstr(samples::Uuid(1))));
    EXPECT_EQ(Backlog(), 2);
    EXPECT_THAT(OnServer(), SizeIs(0));
}

TEST_F(Forwarding, RefusedLoginKeepsEveryPassInTheFile) {
    Store({1, 2});
    StartForwarder(ConnInfo("no_such_station"));
    ASSERT_TRUE(m_clock->Waited(1));

    EXPECT_THAT(m_heard.Lines(), ElementsAre("stopped"));
    EXPECT_THAT(m_heard.StoppedReason(), HasSubstr("no_such_station"));
    EXPECT_EQ(Backlog(), 2);
    EXPECT_THAT(OnServer(), SizeIs(0));
}

// Servers of another version: a newer one takes this station's passes through the interface
// version it still offers; an older one leaves them in the file, told once, until server-init
// brings it up to date
class ServerOfAnotherVersion : public Forwarding {
protected:
    bool WantsSchema() const override { return false; }
};

TEST_F(ServerOfAnotherVersion, ANewerServerTakesThisStationsPasses) {
    ASSERT_TRUE(MakeSchema(harness::NewerServer()));
    Store({1, 2});
    StartForwarder(StationConnInfo());

    ASSERT_TRUE(m_heard.Has(2));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("forwarded 1", "forwarded 2"));
    EXPECT_EQ(Backlog(), 0);
    results::Result<std::vector<PassRecord>> passes = PassesOnServer();
    ASSERT_TRUE(passes) << passes.error().message;
    ASSERT_THAT(*passes, SizeIs(2));
    for (const PassRecord& pass : *passes) {
        EXPECT_EQ(pass.storedBy, m_login);
    }
}

TEST_F(ServerOfAnotherVersion, AnOlderServerKeepsThePassesLocalUntilServerInitBringsItUpToDate) {
    ASSERT_TRUE(MakeVersion1Schema());
    // The previous release listed no stations: a login writes as the station of its name.
    Store({1, 2}, m_login);
    StartForwarder(StationConnInfo());
    ASSERT_TRUE(m_clock->Waited(1));

    EXPECT_THAT(m_heard.Lines(), ElementsAre("stopped"));
    EXPECT_THAT(m_heard.StoppedReason(), AllOf(HasSubstr("older than this station"),
                                               HasSubstr("brenkor_results server-init")));
    EXPECT_EQ(Backlog(), 2);

    ASSERT_TRUE(ServerInit());
    m_forwarder->Nudge();
    ASSERT_TRUE(m_heard.Has(4));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("stopped", "resumed", "forwarded 1", "forwarded 2"));
    EXPECT_EQ(Backlog(), 0);
}

// Over TCP without encryption the forwarder says so once, however often it connects again;
// over the Unix socket it says nothing. A server of its own, listening on both.
struct TransportCase {
    std::string name;
    bool tcp;
};

class ForwardingTransport : public ::testing::TestWithParam<TransportCase> {
protected:
    static void SetUpTestSuite() {
        if (!proc::PostgresServer::Installed()) {
            return;
        }
        s_server = std::make_unique<proc::PostgresServer>(false, true);
        if (!s_server->Start()) {
            s_why = s_server->Error();
            s_server.reset();
        }
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        if (!proc::PostgresServer::Installed()) {
            GTEST_SKIP() << "PostgreSQL 15 is not installed (scripts/install-deps installs it)";
        }
        ASSERT_NE(s_server, nullptr) << s_why;
        m_database = GetParam().tcp ? "transport_tcp" : "transport_unix";
        proc::ToolRun made = s_server->Sql("CREATE DATABASE " + m_database);
        ASSERT_TRUE(made.exitedZero) << made.out;
        m_login = "station_" + m_database;
        ASSERT_EQ(harness::AddLogin(*s_server, m_login), std::nullopt);
        ASSERT_EQ(harness::MakeStationSchema(*s_server, m_database, m_login,
                                             {samples::WholePass().station}),
                  std::nullopt);
    }

    void Store(int number) {
        results::Result<results::ResultStore> store = results::ResultStore::OpenForWriting(m_path);
        ASSERT_TRUE(store.ok()) << store.error().message;
        ASSERT_FALSE(store->Insert(Pass(number)));
    }

    static inline std::unique_ptr<proc::PostgresServer> s_server;
    static inline std::string s_why;
    harness::TempDir m_dir;
    std::string m_path = m_dir.PathOf("results.db");
    std::string m_database;
    std::string m_login;
};

TEST_P(ForwardingTransport, InTheClearIsToldOnceAndOnlyOverTcp) {
    const std::string server = GetParam().tcp ? s_server->TcpConnInfo(m_login, m_database)
                                              : s_server->ConnInfo(m_login, m_database);
    Store(1);
    HeardFromForwarder heard;
    auto clock = std::make_shared<StepClock>();
    Forwarder forwarder(m_path, server, heard);
    forwarder.SetClock(clock);
    forwarder.Start();
    std::vector<std::string> expected;
    if (GetParam().tcp) {
        expected.push_back("in the clear " + results::WithoutPassword(server));
    }
    expected.push_back("forwarded 1");
    ASSERT_TRUE(heard.Has(expected.size()));
    ASSERT_TRUE(clock->Waited(1));

    // The server ends the connection; the next pass goes over a new one.
    proc::ToolRun ended = s_server->Sql(
        "SELECT pg_catalog.pg_terminate_backend(pid) FROM pg_catalog.pg_stat_activity WHERE "
        "usename = '" +
        m_login + "'");
    ASSERT_TRUE(ended.exitedZero) << ended.out;
    Store(2);
    forwarder.Nudge();
    expected.push_back("forwarded 2");
    ASSERT_TRUE(heard.Has(expected.size())) << ::testing::PrintToString(heard.Lines());
    forwarder.Stop();
    EXPECT_EQ(heard.Lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardingTransport,
                         ::testing::Values(TransportCase{"UnixSocket", false},
                                           TransportCase{"TcpLoopback", true}),
                         harness::RowName<TransportCase>);

}  // namespace
