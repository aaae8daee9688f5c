#include "results/server/server_schema.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "results/server/measure_counts.h"
#include "results/server/monthly_partitions.h"
#include "results/server/pg_connection.h"
#include "results/server/store_function.h"

namespace results {
namespace {

using Kind = StoreError::Kind;
using End = ServerConnection::End;

// The model of a station's file. Times are ms since the epoch, as there, so that every reader
// prints the same for either. pass.seq is the order of arrival at the server. A reply is the
// exact bytes; a command's outcome 0 PASS, 1 FAIL, 2 NONE. schema_version holds one row.
// Version 1 kept the tables in public; the next step moves them.
constexpr const char* kServerVersion1 = R"sql(
CREATE TABLE public.schema_version (version integer NOT NULL);
CREATE UNIQUE INDEX schema_version_one_row ON public.schema_version ((true));
CREATE TABLE public.plan (
    id serial PRIMARY KEY,
    path text NOT NULL,
    sha256 text NOT NULL,
    title text NOT NULL,
    disp_type integer NOT NULL,
    UNIQUE (path, sha256, title, disp_type)
);
CREATE TABLE public.step (
    id serial PRIMARY KEY,
    section text NOT NULL,
    description text NOT NULL,
    command_type integer NOT NULL,
    sent text NOT NULL,
    expected text NOT NULL,
    UNIQUE (section, description, command_type, sent, expected)
);
CREATE TABLE public.pass (
    seq bigserial PRIMARY KEY,
    id text NOT NULL UNIQUE,
    station text NOT NULL,
    socket integer NOT NULL,
    started_at bigint NOT NULL,
    ended_at bigint NOT NULL,
    duration_ms bigint NOT NULL,
    plan integer NOT NULL REFERENCES public.plan,
    loop_index integer,
    loop_total integer,
    card text,
    verdict text NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'NONE')),
    reason text,
    failed_step integer REFERENCES public.step,
    failed_position integer
);
CREATE INDEX pass_by_time ON public.pass (started_at);
CREATE INDEX pass_by_card ON public.pass (card, started_at);
CREATE INDEX pass_by_verdict ON public.pass (verdict, started_at);
CREATE INDEX pass_by_station ON public.pass (station, started_at);
CREATE TABLE public.command (
    pass bigint NOT NULL REFERENCES public.pass,
    position integer NOT NULL,
    step integer NOT NULL REFERENCES public.step,
    reply bytea NOT NULL,
    outcome smallint NOT NULL,
    attempts integer NOT NULL,
    elapsed_ms bigint NOT NULL,
    PRIMARY KEY (pass, position)
);
CREATE TABLE public.card_attribute (
    pass bigint NOT NULL REFERENCES public.pass,
    name text NOT NULL,
    value text NOT NULL,
    PRIMARY KEY (pass, name)
);
INSERT INTO public.schema_version VALUES (1);
)sql";

// The tables move into a schema of their own, where only the owner creates anything, and a
// station no longer touches them: it stores a whole pass in one call of the station interface,
// which checks the station it writes as and keeps the login that stored it (stored_by; NULL
// for the passes stored before). Every function runs with its search_path pinned, its names
// qualified, and is executable by no one but the owner until a role is granted it. Roles made
// for version 1 keep working: their station role loses its table rights and gets the
// interface, their reader role the schema.
//
// A later step adds and never takes away: a new interface version gets functions of its own
// (store_pass_v2, ...) beside the old ones and interface_versions() names them all, so that
// stations not yet upgraded go on storing; readers of an older program go on reading the
// tables and columns they know.
constexpr const char* kServerVersion2 = R"sql(
CREATE SCHEMA brenkor;
REVOKE CREATE ON SCHEMA brenkor FROM PUBLIC;
ALTER TABLE public.schema_version SET SCHEMA brenkor;
ALTER TABLE public.plan SET SCHEMA brenkor;
ALTER TABLE public.step SET SCHEMA brenkor;
ALTER TABLE public.pass SET SCHEMA brenkor;
ALTER TABLE public.command SET SCHEMA brenkor;
ALTER TABLE public.card_attribute SET SCHEMA brenkor;
ALTER TABLE brenkor.pass ADD COLUMN stored_by text;

-- Beyond the station of its own name, the stations a login may store passes of.
CREATE TABLE brenkor.station_login (
    login name NOT NULL,
    station text NOT NULL,
    PRIMARY KEY (login, station)
);

CREATE FUNCTION brenkor.interface_versions() RETURNS integer[]
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$ SELECT ARRAY[1] $function$;

-- The first of the members (name, JSON type, name, type, ...) that is missing or of another
-- type, as a complaint; a type ending in '?' may also be null or missing.
CREATE FUNCTION brenkor.shape_problem(object jsonb, members text[]) RETURNS text
    LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
SELECT format('"%s" %s', members[i],
              CASE WHEN object -> members[i] IS NULL THEN 'is missing'
                   ELSE 'must be ' ||
                        CASE rtrim(members[i + 1], '?')
                            WHEN 'object' THEN 'an object'
                            WHEN 'array' THEN 'an array'
                            ELSE 'a ' || rtrim(members[i + 1], '?')
                        END ||
                        CASE WHEN members[i + 1] LIKE '%?' THEN ' or null' ELSE '' END
              END)
FROM generate_series(1, array_length(members, 1), 2) AS i
WHERE jsonb_typeof(object -> members[i]) IS DISTINCT FROM rtrim(members[i + 1], '?')
  AND NOT (members[i + 1] LIKE '%?'
           AND coalesce(jsonb_typeof(object -> members[i]), 'null') = 'null')
ORDER BY i
LIMIT 1
$function$;

-- The pass without its replies as shown, which are not stored.
CREATE FUNCTION brenkor.without_replies(pass jsonb) RETURNS jsonb
    LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
SELECT CASE WHEN jsonb_typeof(pass -> 'commands') = 'array' THEN
           jsonb_set(pass, '{commands}', coalesce(
               (SELECT jsonb_agg(CASE WHEN jsonb_typeof(c.value) = 'object'
                                      THEN c.value - 'reply' ELSE c.value END ORDER BY c.n)
                FROM jsonb_array_elements(pass -> 'commands') WITH ORDINALITY AS c(value, n)),
               '[]'))
       ELSE pass
       END
$function$;
)sql";

// After the station interface of version 2: who may call it.
constexpr const char* kServerVersion2Rights = R"sql(
REVOKE ALL ON FUNCTION brenkor.interface_versions(), brenkor.shape_problem(jsonb, text[]),
    brenkor.without_replies(jsonb), brenkor.store_pass_v1(json) FROM PUBLIC;

DO $$
BEGIN
    IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brenkor_station') THEN
        REVOKE ALL ON ALL TABLES IN SCHEMA brenkor FROM brenkor_station;
        REVOKE ALL ON ALL SEQUENCES IN SCHEMA brenkor FROM brenkor_station;
        GRANT USAGE ON SCHEMA brenkor TO brenkor_station;
        GRANT EXECUTE ON FUNCTION brenkor.interface_versions(), brenkor.store_pass_v1(json)
            TO brenkor_station;
    END IF;
    IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brenkor_reader') THEN
        GRANT USAGE ON SCHEMA brenkor TO brenkor_reader;
    END IF;
    -- Only public's owner may; the roles' SQL repeats it for a superuser to run.
    IF pg_catalog.pg_has_role((SELECT n.nspowner FROM pg_catalog.pg_namespace n
                               WHERE n.nspname = 'public'), 'USAGE') THEN
        REVOKE CREATE ON SCHEMA public FROM PUBLIC;
    END IF;
END
$$;

UPDATE brenkor.schema_version SET version = 2;
)sql";

// A btree row holds at most about 2.7 kB, and an imported line may carry a text of any length
// (a card value of a few kB): every text that was a key is now kept whole and looked up by a
// prefix (the listings' card and station filters, which compare the whole value besides) or
// by a hash (the uniqueness of plans, steps and a pass's card attributes; the station
// interface finds a plan by its path and a step by its description, each a hash index, as it
// found them through the keys before). The station interface and the columns stay as they
// were, so stations and readers of the previous release go on storing and reading.
constexpr const char* kServerVersion3 = R"sql(
DROP INDEX brenkor.pass_by_card;
CREATE INDEX pass_by_card ON brenkor.pass (substr(card, 1, 64), started_at);
DROP INDEX brenkor.pass_by_station;
CREATE INDEX pass_by_station ON brenkor.pass (substr(station, 1, 64), started_at);
DO $$
DECLARE
    key record;
BEGIN
    FOR key IN SELECT c.conrelid::regclass AS owner, c.conname FROM pg_catalog.pg_constraint c
               WHERE c.contype = 'u'
                 AND c.conrelid IN ('brenkor.plan'::regclass, 'brenkor.step'::regclass) LOOP
        EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I', key.owner, key.conname);
    END LOOP;
END
$$;
CREATE UNIQUE INDEX plan_texts ON brenkor.plan (md5(path), md5(sha256), md5(title), disp_type);
CREATE UNIQUE INDEX step_texts ON brenkor.step
    (md5(section), md5(description), command_type, md5(sent), md5(expected));
CREATE INDEX plan_by_path ON brenkor.plan USING hash (path);
CREATE INDEX step_by_description ON brenkor.step USING hash (description);
ALTER TABLE brenkor.card_attribute DROP CONSTRAINT card_attribute_pkey;
CREATE UNIQUE INDEX card_attribute_names ON brenkor.card_attribute (pass, md5(name));
UPDATE brenkor.schema_version SET version = 3;
)sql";

// Version 5 stores a pass in a third of the time: the functions a store calls keep their
// plans, and each month's rows refer to that month's passes.
std::string StoreInAMomentStep() {
    return MonthReferencesStep() + PassCountFunctionsSql() +
           StorePassFunction(PassTables::kByMonth) +
           "UPDATE brenkor.schema_version SET version = 5;\n";
}

// Version 6 keeps what a command's measuring keys judged of its reply on the command's row,
// as a station's file does, and counts the measurements as it stores them. Columns of NULLs
// are added to the partitioned table and every month's at once, without a row rewritten. A
// station of an earlier release sends none and stores as before.
constexpr const char* kJudgedColumns = R"sql(
ALTER TABLE brenkor.command
    ADD COLUMN measure_name text,
    ADD COLUMN measure_value double precision,
    ADD COLUMN measure_low double precision,
    ADD COLUMN measure_high double precision,
    ADD COLUMN measure_unit text,
    ADD COLUMN measure_outcome smallint,
    ADD COLUMN measure_reason text,
    ADD COLUMN check_kind text,
    ADD COLUMN check_value text,
    ADD COLUMN check_outcome smallint,
    ADD COLUMN check_reason text;
)sql";

std::string JudgedCommandsStep() {
    return kJudgedColumns + MeasureCountsSql() + StorePassFunction(PassTables::kByMonthJudged) +
           "UPDATE brenkor.schema_version SET version = 6;\n";
}

// Step N takes the schema from version N to N + 1, its version row included.
std::vector<std::string> ServerSteps() {
    return {kServerVersion1,
            kServerVersion2 + StorePassFunction(PassTables::kOneTable) + kServerVersion2Rights,
            kServerVersion3,
            MonthlyPartitionsStep(),
            StoreInAMomentStep(),
            JudgedCommandsStep()};
}

// The step that moves version 3's passes into monthly partitions.
constexpr std::int64_t kPartitionStep = 3;

// Any number, as long as no other program on the server takes the same: "brenkor" in ASCII.
constexpr std::int64_t kSchemaLock = 0x6272656E6B6F72;

// A step that must wait longer than this for a table (a long report reading it) gives way, so
// that the stations' stores queued behind it are not held up.
constexpr const char* kStepLockTimeout = "1s";

constexpr const char* kRoles = R"sql(
-- The roles of brenkor_test's results, for a superuser (or the owner login, given CREATEROLE)
-- to run after `brenkor_results server-init`; running it again changes nothing.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brenkor_station') THEN
        CREATE ROLE brenkor_station NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brenkor_reader') THEN
        CREATE ROLE brenkor_reader NOLOGIN;
    END IF;
END
$$;
-- Nobody but the owner creates anything where the results' names are looked up.
REVOKE CREATE ON SCHEMA brenkor, public FROM PUBLIC;
-- A station has no right on any table: it stores whole passes through the station interface,
-- which refuses a station its login was not given, and reads, changes and deletes nothing.
REVOKE ALL ON ALL TABLES IN SCHEMA brenkor FROM brenkor_station;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA brenkor FROM brenkor_station;
GRANT USAGE ON SCHEMA brenkor TO brenkor_station;
GRANT EXECUTE ON FUNCTION brenkor.interface_versions(), brenkor.store_pass_v1(json)
    TO brenkor_station;
-- A reader reads.
GRANT USAGE ON SCHEMA brenkor TO brenkor_reader;
GRANT SELECT ON ALL TABLES IN SCHEMA brenkor TO brenkor_reader;
-- A login stores the passes of the station of its own name: give each station PC a login
-- named as its station calls itself (BRENKOR_STATION, else the PC's host name), e.g.
--   CREATE ROLE "line3-pc7" LOGIN IN ROLE brenkor_station;
-- A login that also stores for other stations (a spare PC standing in, `brenkor_results
-- import` of another PC's fallback file) gets a row for each, e.g.
--   INSERT INTO brenkor.station_login (login, station) VALUES ('line3-spare', 'line3-pc7');
-- A reader, for reports and `brenkor_results --server`:
--   CREATE ROLE quality LOGIN IN ROLE brenkor_reader;
)sql";

StoreError TooNew(const ServerConnection& connection, std::int64_t version, std::int64_t known) {
    return {Kind::kSchemaTooNew, connection.Server() +
                                     ": the results schema was made by a newer program (version " +
                                     std::to_string(version) + ", this program knows up to " +
                                     std::to_string(known) + "); it was left as it is"};
}

StoreError NoSchema(const ServerConnection& connection) {
    return {Kind::kSchemaMissing, connection.Server() +
                                      ": the server has no results schema yet (run "
                                      "`brenkor_results server-init`)"};
}

// why: "<whose>: <what the server has>".
StoreError Older(const ServerConnection& connection, const std::string& why) {
    return {Kind::kSchemaMissing,
            connection.Server() + ": the results schema on the server is older than this " + why +
                " (run `brenkor_results server-init` to bring it up to date)"};
}

// Which schemas hold a schema_version table: "brenkor", "public" (version 1 kept it there), or
// both, "brenkor" first. Read from the catalog rather than by name, which may come from a cache
// that another set-up's step has just made stale.
Result<std::vector<std::string>> VersionTables(ServerConnection& connection,
                                               std::string_view doing) {
    Result<ServerRows> tables = connection.Run(
        "SELECT n.nspname FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relname = 'schema_version' AND n.nspname IN ('brenkor', 'public') "
        "ORDER BY n.nspname",
        {}, doing);
    if (!tables) {
        return tables.error();
    }
    std::vector<std::string> schemas;
    for (int row = 0; row < tables->Count(); ++row) {
        schemas.emplace_back(tables->Text(row, 0));
    }
    return schemas;
}

// 0 when there is no schema.
Result<std::int64_t> SchemaVersion(ServerConnection& connection) {
    const char* doing = "reading the schema version";
    Result<std::vector<std::string>> schemas = VersionTables(connection, doing);
    if (!schemas) {
        return schemas.error();
    }
    if (schemas->empty()) {
        return 0;
    }
    Result<ServerRows> version =
        connection.Run("SELECT version FROM " + schemas->front() + ".schema_version", {}, doing);
    if (!version) {
        return version.error();
    }
    return version->Count() == 0 ? 0 : version->Int(0, 0);
}

StoreError TooManyToMove(const ServerConnection& connection, std::int64_t passes) {
    std::int64_t minutes = (passes / kPassesMovedASecond + 59) / 60;
    return {Kind::kOther,
            connection.Server() + ": the server keeps about " + std::to_string(passes) +
                " passes in tables made before monthly partitions. Moving them takes about " +
                std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
                ", during which every station's store waits (the stations keep their passes "
                "and send them afterwards): run `brenkor_results server-init --offline` when "
                "the line may wait"};
}

// "{1,2}", an int[] as text.
std::vector<int> Versions(std::string_view array) {
    std::vector<int> versions;
    std::size_t at = array.find_first_of("0123456789");
    while (at != std::string_view::npos) {
        int version = 0;
        auto [end, error] =
            std::from_chars(array.data() + at, array.data() + array.size(), version);
        if (error == std::errc()) {
            versions.push_back(version);
        }
        at = array.find_first_of("0123456789", static_cast<std::size_t>(end - array.data()));
    }
    return versions;
}

std::string Listed(const std::vector<int>& versions) {
    std::string text;
    for (int version : versions) {
        text += (text.empty() ? "" : ", ") + std::to_string(version);
    }
    return text.empty() ? "none" : text;
}

}  // namespace

std::optional<StoreError> CheckServerSchema(ServerConnection& connection) {
    Result<std::int64_t> version = SchemaVersion(connection);
    if (!version) {
        return version.error();
    }
    if (*version == 0) {
        return NoSchema(connection);
    }
    if (*version < kServerSchemaVersion) {
        return Older(connection, "program: it is at version " + std::to_string(*version) +
                                     ", this program reads version " +
                                     std::to_string(kServerSchemaVersion));
    }
    return std::nullopt;
}

std::optional<StoreError> CheckStationInterface(ServerConnection& connection) {
    Result<ServerRows> offered =
        connection.Run("SELECT brenkor.interface_versions()", {},
                       "asking which station interface versions the server offers");
    if (!offered) {
        if (offered.error().kind != Kind::kSchemaMissing) {
            return offered.error();
        }
        // Told apart only now, as a station may not read the schema version.
        Result<std::vector<std::string>> schemas =
            VersionTables(connection, "looking for an older results schema");
        if (!schemas) {
            return schemas.error();
        }
        if (schemas->empty()) {
            return NoSchema(connection);
        }
        return Older(connection, "station: it offers no station interface");
    }
    std::vector<int> versions = Versions(offered->Text(0, 0));
    if (std::find(versions.begin(), versions.end(), kStationInterface) != versions.end()) {
        return std::nullopt;
    }
    if (!versions.empty() &&
        *std::max_element(versions.begin(), versions.end()) < kStationInterface) {
        return Older(connection, "station: it offers station interface versions " +
                                     Listed(versions) + ", this station stores through " +
                                     std::to_string(kStationInterface));
    }
    return StoreError{Kind::kSchemaTooNew,
                      connection.Server() + ": the server offers station interface versions " +
                          Listed(versions) + ", no longer " + std::to_string(kStationInterface) +
                          ", which this station stores through: upgrade the station"};
}

std::optional<StoreError> MigrateServerSchema(ServerConnection& connection,
                                              const SchemaPlan& plan) {
    std::vector<std::string> steps = ServerSteps();
    steps.resize(static_cast<std::size_t>(std::min(plan.version, kServerSchemaVersion)));
    steps.insert(steps.end(), plan.newerSteps.begin(), plan.newerSteps.end());
    const auto target = static_cast<std::int64_t>(steps.size());
    for (std::int64_t from = 0; from < target; ++from) {
        std::optional<StoreError> error = connection.InTransaction("BEGIN", [&]() -> Result<End> {
            Result<ServerRows> locked =
                connection.Run("SELECT pg_catalog.pg_advisory_xact_lock($1)", {kSchemaLock},
                               "waiting for other set-ups");
            if (!locked) {
                return locked.error();
            }
            Result<ServerRows> timeout =
                connection.Run("SELECT pg_catalog.set_config('lock_timeout', $1, true)",
                               {kStepLockTimeout}, "setting up");
            if (!timeout) {
                return timeout.error();
            }
            Result<std::int64_t> version = SchemaVersion(connection);
            if (!version) {
                return version.error();
            }
            if (*version > target) {
                return TooNew(connection, *version, target);
            }
            if (*version != from) {
                return End::kRollBack;
            }
            if (from == kPartitionStep && !plan.offline) {
                Result<std::int64_t> passes = PassesToMove(connection);
                if (!passes) {
                    return passes.error();
                }
                if (*passes > kPassesMovedAtOnce) {
                    return TooManyToMove(connection, *passes);
                }
            }
            std::optional<StoreError> made = connection.Exec(
                steps[from], "bringing the schema to version " + std::to_string(from + 1));
            if (made) {
                return *made;
            }
            return End::kCommit;
        });
        if (error) {
            return error;
        }
    }
    if (plan.version > kPartitionStep) {
        return MakeComingMonths(connection);
    }
    return std::nullopt;
}

std::string ServerRolesSql() {
    return kRoles + 1;  // without the raw string's first line break
}

}  // namespace results
