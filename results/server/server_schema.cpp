#include "results/server/server_schema.h"

#include <cstdint>
#include <iterator>

#include "results/server/pg_connection.h"

namespace results {
namespace {

using Kind = StoreError::Kind;
using End = ServerConnection::End;

// The model of a station's file. Times are ms since the epoch, as there, so that every reader
// prints the same for either. pass.seq is the order of arrival at the server. A reply is the
// exact bytes; a command's outcome 0 PASS, 1 FAIL, 2 NONE. schema_version holds one row.
constexpr const char* kServerVersion1 = R"sql(
CREATE TABLE schema_version (version integer NOT NULL);
CREATE UNIQUE INDEX schema_version_one_row ON schema_version ((true));
CREATE TABLE plan (
    id serial PRIMARY KEY,
    path text NOT NULL,
    sha256 text NOT NULL,
    title text NOT NULL,
    disp_type integer NOT NULL,
    UNIQUE (path, sha256, title, disp_type)
);
CREATE TABLE step (
    id serial PRIMARY KEY,
    section text NOT NULL,
    description text NOT NULL,
    command_type integer NOT NULL,
    sent text NOT NULL,
    expected text NOT NULL,
    UNIQUE (section, description, command_type, sent, expected)
);
CREATE TABLE pass (
    seq bigserial PRIMARY KEY,
    id text NOT NULL UNIQUE,
    station text NOT NULL,
    socket integer NOT NULL,
    started_at bigint NOT NULL,
    ended_at bigint NOT NULL,
    duration_ms bigint NOT NULL,
    plan integer NOT NULL REFERENCES plan,
    loop_index integer,
    loop_total integer,
    card text,
    verdict text NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'NONE')),
    reason text,
    failed_step integer REFERENCES step,
    failed_position integer
);
CREATE INDEX pass_by_time ON pass (started_at);
CREATE INDEX pass_by_card ON pass (card, started_at);
CREATE INDEX pass_by_verdict ON pass (verdict, started_at);
CREATE INDEX pass_by_station ON pass (station, started_at);
CREATE TABLE command (
    pass bigint NOT NULL REFERENCES pass,
    position integer NOT NULL,
    step integer NOT NULL REFERENCES step,
    reply bytea NOT NULL,
    outcome smallint NOT NULL,
    attempts integer NOT NULL,
    elapsed_ms bigint NOT NULL,
    PRIMARY KEY (pass, position)
);
CREATE TABLE card_attribute (
    pass bigint NOT NULL REFERENCES pass,
    name text NOT NULL,
    value text NOT NULL,
    PRIMARY KEY (pass, name)
);
INSERT INTO schema_version VALUES (1);
)sql";

// Step N takes the schema from version N to N + 1, its version row included.
constexpr const char* kServerSteps[] = {kServerVersion1};
static_assert(std::size(kServerSteps) == kServerSchemaVersion);

// Any number, as long as no other program on the server takes the same: "brenkor" in ASCII.
constexpr std::int64_t kSchemaLock = 0x6272656E6B6F72;

constexpr const char* kRoles = R"sql(
-- The roles of brenkor_test's results, for the owner of the tables to run after
-- `brenkor_results server-init`; running it again changes nothing. Logins join a role, e.g.
-- CREATE ROLE station07 LOGIN IN ROLE brenkor_station; how they log in is the IT's choice.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brenkor_station') THEN
        CREATE ROLE brenkor_station NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brenkor_reader') THEN
        CREATE ROLE brenkor_reader NOLOGIN;
    END IF;
END
$$;
-- A station adds passes and nothing else: it reads the schema's version, the plan and step
-- rows whose ids it refers to, and pass ids, which a resent pass is checked against.
GRANT SELECT ON schema_version, plan, step TO brenkor_station;
GRANT SELECT (id) ON pass TO brenkor_station;
GRANT INSERT ON plan, step, pass, command, card_attribute TO brenkor_station;
GRANT USAGE ON SEQUENCE plan_id_seq, step_id_seq, pass_seq_seq TO brenkor_station;
-- A reader reads.
GRANT SELECT ON schema_version, plan, step, pass, command, card_attribute TO brenkor_reader;
)sql";

StoreError TooNew(const ServerConnection& connection, std::int64_t version) {
    return {Kind::kSchemaTooNew,
            connection.Server() + ": the results schema was made by a newer program (version " +
                std::to_string(version) + ", this program knows up to " +
                std::to_string(kServerSchemaVersion) + "); it was left as it is"};
}

// 0 when there is no schema.
Result<std::int64_t> SchemaVersion(ServerConnection& connection) {
    const char* doing = "reading the schema version";
    Result<ServerRows> table =
        connection.Run("SELECT to_regclass('schema_version') IS NOT NULL", {}, doing);
    if (!table) {
        return table.error();
    }
    if (table->Text(0, 0) != "t") {
        return 0;
    }
    Result<ServerRows> version = connection.Run("SELECT version FROM schema_version", {}, doing);
    if (!version) {
        return version.error();
    }
    return version->Count() == 0 ? 0 : version->Int(0, 0);
}

}  // namespace

std::optional<StoreError> CheckServerSchema(ServerConnection& connection) {
    Result<std::int64_t> version = SchemaVersion(connection);
    if (!version) {
        return version.error();
    }
    if (*version > kServerSchemaVersion) {
        return TooNew(connection, *version);
    }
    if (*version == 0) {
        return StoreError{Kind::kSchemaMissing,
                          connection.Server() +
                              ": the server has no results schema yet (run `brenkor_results "
                              "server-init`)"};
    }
    if (*version < kServerSchemaVersion) {
        return StoreError{Kind::kSchemaMissing,
                          connection.Server() + ": the results schema is at version " +
                              std::to_string(*version) + ", this program needs " +
                              std::to_string(kServerSchemaVersion) +
                              " (run `brenkor_results server-init`)"};
    }
    return std::nullopt;
}

std::optional<StoreError> MigrateServerSchema(ServerConnection& connection) {
    for (int from = 0; from < kServerSchemaVersion; ++from) {
        std::optional<StoreError> error =
            connection.InTransaction("BEGIN", [&connection, from]() -> Result<End> {
                Result<ServerRows> locked = connection.Run(
                    "SELECT pg_advisory_xact_lock($1)", {kSchemaLock}, "waiting for other set-ups");
                if (!locked) {
                    return locked.error();
                }
                Result<std::int64_t> version = SchemaVersion(connection);
                if (!version) {
                    return version.error();
                }
                if (*version > kServerSchemaVersion) {
                    return TooNew(connection, *version);
                }
                if (*version != from) {
                    return End::kRollBack;
                }
                std::optional<StoreError> made =
                    connection.Exec(kServerSteps[from],
                                    "bringing the schema to version " + std::to_string(from + 1));
                if (made) {
                    return *made;
                }
                return End::kCommit;
            });
        if (error) {
            return error;
        }
    }
    return std::nullopt;
}

std::string ServerRolesSql() {
    return kRoles + 1;  // without the raw string's first line break
}

}  // namespace results
