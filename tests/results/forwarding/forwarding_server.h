#pragma once

// The line's server as passes are forwarded to it, over the fixture Base: the test's database
// with the results schema (unless the test wants none yet) and a login of the test's own in
// the station role, listed for the sample passes' station, whose password must never show;
// and what reached the server, read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/local/result_store.h"
#include "results/server/server_store.h"
#include "tests/common/station_login.h"
#include "tests/results/line_server.h"
#include "tests/results/sample_passes.h"

namespace harness {

template <typename Base = ::testing::Test>
class ForwardingServerTest : public LineServerTestOf<false, Base> {
    using Line = LineServerTestOf<false, Base>;

public:
    // In the station's setting only: a trusting server never asks for it.
    static constexpr const char* kPassword = "line-secret-9";

protected:
    void SetUp() override {
        Line::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
            return;
        }
        m_login = "station_" + this->m_database;
        std::optional<std::string> why = AddLogin(Server(), m_login);
        ASSERT_FALSE(why) << *why;
        if (WantsSchema()) {
            ASSERT_TRUE(MakeSchema());
        }
    }

    virtual bool WantsSchema() const { return true; }

    // This program's schema, or as far as the plan says.
    ::testing::AssertionResult MakeSchema(const results::SchemaPlan& plan = {}) {
        if (std::optional<std::string> why = MakeStationSchema(
                Server(), this->m_database, m_login, {samples::WholePass().station}, plan)) {
            return ::testing::AssertionFailure() << *why;
        }
        return ::testing::AssertionSuccess();
    }

    // The server as the previous release left it: version 1, without the station interface.
    ::testing::AssertionResult MakeVersion1Schema() {
        if (std::optional<std::string> why =
                MakeVersion1StationSchema(Server(), this->m_database, m_login)) {
            return ::testing::AssertionFailure() << *why;
        }
        return ::testing::AssertionSuccess();
    }

    // What `brenkor_results server-init` of this program does to it, and nothing else.
    ::testing::AssertionResult ServerInit() {
        if (std::optional<results::StoreError> error =
                results::ServerStore::InitSchema(this->ConnInfo())) {
            return ::testing::AssertionFailure() << error->message;
        }
        return ::testing::AssertionSuccess();
    }

    proc::PostgresServer& Server() { return *this->m_server; }

    // The server as a station is set to send to.
    std::string StationConnInfo() const {
        return this->ConnInfo(m_login) + " password=" + kPassword;
    }

    // Every pass on the server, whole, oldest first.
    results::Result<std::vector<results::PassRecord>> PassesOnServer() const {
        results::Result<results::ServerStore> reader =
            results::ServerStore::Connect(this->ConnInfo());
        if (!reader) {
            return reader.error();
        }
        std::vector<results::PassRecord> passes;
        if (std::optional<results::StoreError> error =
                reader->ForEach({}, true, [&passes](const results::PassRecord& pass) {
                    passes.insert(passes.begin(), pass);
                    return true;
                })) {
            return *error;
        }
        return passes;
    }

    // How many passes of a station's file are not yet marked as forwarded; -1, and a failure,
    // when the file cannot tell.
    static std::int64_t BacklogOf(const std::string& path) {
        results::Result<results::ResultStore> store = results::ResultStore::OpenReadOnly(path);
        if (!store) {
            ADD_FAILURE() << store.error().message;
            return -1;
        }
        results::Result<results::ResultStore::Backlog> backlog = store->ForwardBacklog();
        if (!backlog) {
            ADD_FAILURE() << backlog.error().message;
            return -1;
        }
        return backlog->passes;
    }

    std::string m_login;
};

}  // namespace harness
