#pragma once

// A station's login on a test's PostgreSQL server, and the results schema it sends to, made
// as `brenkor_results server-init` and the administrator's roles script make them.
#include <optional>
#include <string>
#include <vector>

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

// As AddLogin, taking a login that is there already, as on a benchmark's kept server.
inline std::optional<std::string> AddLoginIfMissing(const proc::PostgresServer& server,
                                                    const std::string& login) {
    proc::ToolRun made =
        server.Sql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = '" +
                   login + "') THEN CREATE ROLE " + login + " LOGIN; END IF; END $$");
    if (!made.exitedZero) {
        return made.out;
    }
    return std::nullopt;
}

// The schema (as far as the plan says) and the roles in the database, the login in the station
// role, and listed for `stations` beside the station of its own name, as the line's IT does;
// why not, when that failed.
inline std::optional<std::string> MakeStationSchema(const proc::PostgresServer& server,
                                                    const std::string& database,
                                                    const std::string& login,
                                                    const std::vector<std::string>& stations = {},
                                                    const results::SchemaPlan& plan = {}) {
    if (std::optional<results::StoreError> error =
            results::ServerStore::InitSchema(server.ConnInfo("postgres", database), plan)) {
        return error->message;
    }
    std::string sql =
        results::ServerStore::RolesSql() + "\nGRANT brenkor_station TO " + login + ";";
    for (const std::string& station : stations) {
        sql += "\nINSERT INTO brenkor.station_login (login, station) VALUES ('" + login + "', '" +
               station + "') ON CONFLICT DO NOTHING;";
    }
    proc::ToolRun roles = server.Sql(sql, database);
    if (!roles.exitedZero) {
        return roles.out;
    }
    return std::nullopt;
}

// The server as the previous release set it up: schema version 1, its tables in public, and
// the login in a station role that inserts into them; why not, when that failed.
inline std::optional<std::string> MakeVersion1StationSchema(const proc::PostgresServer& server,
                                                            const std::string& database,
                                                            const std::string& login) {
    if (std::optional<results::StoreError> error = results::ServerStore::InitSchema(
            server.ConnInfo("postgres", database), {.version = 1, .newerSteps = {}})) {
        return error->message;
    }
    proc::ToolRun roles = server.Sql(
        "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brenkor_station') THEN "
        "CREATE ROLE brenkor_station NOLOGIN; END IF; END $$;"
        "GRANT SELECT ON public.schema_version, public.plan, public.step TO brenkor_station;"
        "GRANT SELECT (id) ON public.pass TO brenkor_station;"
        "GRANT INSERT ON public.plan, public.step, public.pass, public.command, "
        "public.card_attribute TO brenkor_station;"
        "GRANT USAGE ON SEQUENCE public.plan_id_seq, public.step_id_seq, public.pass_seq_seq "
        "TO brenkor_station;"
        "GRANT brenkor_station TO " +
            login + ";",
        database);
    if (!roles.exitedZero) {
        return roles.out;
    }
    return std::nullopt;
}

}  // namespace harness
