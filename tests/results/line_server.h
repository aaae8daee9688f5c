#pragma once

// A real PostgreSQL server for the results tests, started at its first use and stopped when the
// program ends, so a program pays for one start (a few seconds); every test gets a database of
// its own on it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/postgres_server.h"
#include "tests/common/temp_dir.h"

namespace harness {

class LineServers : public ::testing::Environment {
public:
    // The server of this program (one trusting every local login, one asking for passwords);
    // nullptr when it did not start, with the reason in Error().
    static proc::PostgresServer* Get(bool passwords) {
        std::unique_ptr<proc::PostgresServer>& server = Slot(passwords);
        if (!server) {
            server = std::make_unique<proc::PostgresServer>(passwords);
            if (!server->Start()) {
                Error() = server->Error();
                server.reset();
            }
        }
        return server.get();
    }
    static std::string& Error() {
        static std::string error;
        return error;
    }
    // Unique in the program, whatever fixture asks.
    static std::string NewDatabaseName() {
        static int databases = 0;
        return "results_" + std::to_string(++databases);
    }

    void TearDown() override {
        Slot(false).reset();
        Slot(true).reset();
    }

private:
    static std::unique_ptr<proc::PostgresServer>& Slot(bool passwords) {
        static std::unique_ptr<proc::PostgresServer> servers[2];
        return servers[passwords ? 1 : 0];
    }
};

inline ::testing::Environment* const kLineServers =
    ::testing::AddGlobalTestEnvironment(new LineServers);

// A test with a fresh database of its own on the program's server, over the fixture Base.
template <bool kPasswords, typename Base = ::testing::Test>
class LineServerTestOf : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
            return;
        }
        if (!proc::PostgresServer::Installed()) {
            GTEST_SKIP() << "PostgreSQL 15 is not installed (scripts/install-deps installs it)";
        }
        m_server = LineServers::Get(kPasswords);
        ASSERT_NE(m_server, nullptr) << LineServers::Error();
        // A test that stops the server and fails before it resumes it leaves it down.
        if (!m_server->Sql("SELECT 1").exitedZero) {
            ASSERT_TRUE(m_server->Resume()) << "left down by a test before: " << m_server->Error();
        }
        m_database = LineServers::NewDatabaseName();
        proc::ToolRun made = m_server->Sql("CREATE DATABASE " + m_database);
        ASSERT_TRUE(made.exitedZero) << made.out;
    }

    // The test's database as `user`.
    std::string ConnInfo(const std::string& user = "postgres") const {
        return m_server->ConnInfo(user, m_database);
    }

    // psql's unaligned output of `sql` run on the test's database as `user` (the superuser
    // by default), the last line break removed.
    proc::ToolRun Psql(const std::string& sql, const std::string& user = "postgres",
                       std::vector<std::string> env = {}) const {
        if (user == "postgres") {
            std::vector<std::string> super = m_server->SuperEnv();
            env.insert(env.end(), super.begin(), super.end());
        }
        proc::ToolRun run =
            proc::RunTool({"psql", "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-d",
                           ConnInfo(user), "-c", sql},
                          env, m_scratch.PathOf("psql.out"), std::chrono::seconds(30));
        if (!run.out.empty() && run.out.back() == '\n') {
            run.out.pop_back();
        }
        return run;
    }

    // The single value `sql` gives, as text; a failure when psql fails.
    std::string Value(const std::string& sql) const {
        proc::ToolRun run = Psql(sql);
        EXPECT_TRUE(run.exitedZero) << sql << ": " << run.out;
        return run.out;
    }

    proc::PostgresServer* m_server = nullptr;
    std::string m_database;
    TempDir m_scratch{"line_server"};
};

using LineServerTest = LineServerTestOf<false>;
using PasswordServerTest = LineServerTestOf<true>;

}  // namespace harness
