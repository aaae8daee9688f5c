/*
 * Decides where a command reads its results and opens that place. OpenSource takes the server when
 * one was given and the local database otherwise, and hands back either as a PassSource, so that
 * callers need not know which it is. Server names pass through ServerConnInfo, which looks up the
 * configured server only when asked for it. Failures travel as StoreError until CannotRead or
 * CannotWrite makes them a message.
 */
#include "tools/results/store_access.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "results/local/results_path.h"
#include "results/server/server_config.h"
#include "results/server/server_store.h"
#include "tools/console/console.h"

std::string DatabasePathFor(const Invocation& invocation) {
    return invocation.databasePath ? *invocation.databasePath : results::ResultsDatabasePath();
}

results::Result<results::ResultStore> OpenForReading(const std::string& path) {
    // With an error_code, exists() reports a failed lookup here instead of throwing, and the
    // message can tell a path that could not be examined from one where no file lies.
    std::error_code error;
    bool there = std::filesystem::exists(path, error);
    if (error || !there) {
        return results::StoreError{
            results::StoreError::Kind::kCannotOpen,
            error ? path + ": " + error.message() : "no results database at " + path};
    }
    return results::ResultStore::OpenReadOnly(path);
}

std::optional<std::string> ConfiguredServer() {
    // Once, though a report reads on three threads.
    static std::once_flag warned;
    // The first call does the check, and other threads arriving meanwhile wait for it. The result
    // of Complain is dropped, so the warning does not change the exit code.
    std::call_once(warned, [] {
        if (std::optional<std::string> exposed = results::ExposedSecretWarning()) {
            Complain("warning: " + *exposed);
        }
    });
    return results::ResultsServer();
}

results::Result<std::string> ServerConnInfo(const std::string& server) {
    // Other text is passed on unchecked; a malformed connection string shows up only on
    // connecting.
    if (server != kConfiguredServer) {
        return server;
    }
    if (std::optional<std::string> configured = ConfiguredServer()) {
        return *configured;
    }
    return results::StoreError{results::StoreError::Kind::kCannotOpen,
                               std::string("no results server is configured: set "
                                           "BRENKOR_RESULTS_SERVER, or server = ... in ") +
                                   results::kResultsConfigFile};
}

results::Result<std::unique_ptr<results::PassSource>> OpenSource(const Invocation& invocation) {
    // A server wins over a database path: when both are set, the path is not looked at.
    if (invocation.server) {
        results::Result<std::string> conninfo = ServerConnInfo(*invocation.server);
        if (!conninfo) {
            return conninfo.error();
        }
        results::Result<results::ServerStore> server = results::ServerStore::Connect(*conninfo);
        if (!server) {
            return server.error();
        }
        return std::unique_ptr<results::PassSource>(
            std::make_unique<results::ServerStore>(std::move(*server)));
    }
    results::Result<results::ResultStore> file = OpenForReading(DatabasePathFor(invocation));
    if (!file) {
        return file.error();
    }
    return std::unique_ptr<results::PassSource>(
        std::make_unique<results::ResultStore>(std::move(*file)));
}

namespace {

std::string WithAdvice(std::string message, const results::StoreError& error) {
    // Advice is added only for a missing schema, and not when the message already mentions
    // server-init, so that the reader is not told twice.
    if (error.kind == results::StoreError::Kind::kSchemaMissing &&
        message.find("server-init") == std::string::npos) {
        message += " (set it up with brenkor_results server-init, as the server's owner)";
    }
    return message;
}

}  // namespace

std::string CannotRead(const results::StoreError& error) {
    return WithAdvice("cannot read the results: " + error.message, error);
}

std::string CannotWrite(const results::StoreError& error) {
    return WithAdvice("cannot write the results: " + error.message, error);
}
