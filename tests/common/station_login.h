#pragma once

// A station's login on a test's PostgreSQL server, and the results schema it sends to, made
// as `brenkor_results server-init` and the administrator's roles script make them.
#include <optional>
#include <string>

#include "results/server/server_store.h"
#include "tests/common/postgres_server.h"

namespace harness {

// A login of its own, not yet in any role; why not, when it could not be made.
inline std::optional<std::string> AddLogin(const proc::PostgresServer& server,
                                           const std::string& login) {
    proc::ToolRun made = server.Sql("CREATE ROLE " + login + " LOGIN");
    if (!made.exitedZero) {
        return made.out;
    }
    return std::nullopt;
}

// The schema and the roles in the database, and the login in the station role; why not, when
// that failed.
inline std::optional<std::string> MakeStationSchema(const proc::PostgresServer& server,
                                                    const std::string& database,
                                                    const std::string& login) {
    if (std::optional<results::StoreError> error =
            results::ServerStore::InitSchema(server.ConnInfo("postgres", database))) {
        return error->message;
    }
    proc::ToolRun roles = server.Sql(
        results::ServerStore::RolesSql() + "\nGRANT brenkor_station TO " + login + ";", database);
    if (!roles.exitedZero) {
        return roles.out;
    }
    return std::nullopt;
}

}  // namespace harness
