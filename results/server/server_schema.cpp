#include "results/server/server_schema.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "results/server/pg_connection.h"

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

-- One whole pass, as a station's fallback line has it; true when it was stored now, false when
-- the server had it already (it is kept as it was). Texts are stored as they are, a reply from
-- its replyHex. A pass that is not such an object is refused (invalid_parameter_value), naming
-- its id; one of a station that the login was not given is refused (insufficient_privilege).
--
-- json, not jsonb: a reply as shown ("reply") may hold U+0000, which jsonb and every JSON
-- function refuse in any member. It is read with another character in its place, twice, with
-- two others: a stored text that reads otherwise the second time holds it, which text cannot.
CREATE FUNCTION brenkor.store_pass_v1(pass json) RETURNS boolean
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, brenkor, pg_temp SET standard_conforming_strings = on
    AS $function$
DECLARE
    command_members constant text[] := ARRAY[
        'position', 'number', 'section', 'string', 'description', 'string',
        'commandType', 'number', 'sent', 'string', 'expected', 'string', 'replyHex', 'string',
        'outcome', 'string', 'attempts', 'number', 'elapsedMs', 'number'];
    -- JSON text holds no control character of its own, so chr(1) stands for an escaped
    -- backslash while the escapes of U+0000 are replaced.
    escaped text := replace(pass::text, '\\', chr(1));
    doc jsonb;
    pass_id text;
    card_values jsonb;
    command_list jsonb;
    problem text;
    plan_id integer;
    step_ids integer[];
    first_failed_step integer;
    first_failed_position integer;
    new_seq bigint;
BEGIN
    IF json_typeof(pass) IS DISTINCT FROM 'object' THEN
        RAISE EXCEPTION 'a pass must be a JSON object' USING ERRCODE = 'invalid_parameter_value';
    END IF;
    doc := replace(replace(escaped, '\u0000', '\u0001'), chr(1), '\\')::jsonb;
    pass_id := doc ->> 'id';
    IF jsonb_typeof(doc -> 'id') IS DISTINCT FROM 'string' OR pass_id = '' THEN
        RAISE EXCEPTION 'a pass without an id cannot be stored'
            USING ERRCODE = 'invalid_parameter_value';
    END IF;
    IF strpos(escaped, '\u0000') > 0
       AND brenkor.without_replies(doc) <> brenkor.without_replies(
           replace(replace(escaped, '\u0000', '\u0002'), chr(1), '\\')::jsonb) THEN
        RAISE EXCEPTION 'pass %: a text holds a NUL character, which the server cannot keep',
            pass_id USING ERRCODE = 'untranslatable_character';
    END IF;
    card_values := CASE WHEN jsonb_typeof(doc -> 'card') = 'object'
                        THEN doc -> 'card' ELSE '{}' END;
    command_list := CASE WHEN jsonb_typeof(doc -> 'commands') = 'array'
                         THEN doc -> 'commands' ELSE '[]' END;
    BEGIN
        problem := coalesce(
            brenkor.shape_problem(doc, ARRAY[
                'station', 'string', 'socket', 'number', 'startedAt', 'string',
                'endedAt', 'string', 'durationMs', 'number', 'plan', 'object', 'loop', 'object?',
                'card', 'object?', 'verdict', 'string', 'reason', 'string?',
                'commands', 'array?']),
            '"plan": ' || brenkor.shape_problem(doc -> 'plan', ARRAY[
                'path', 'string', 'sha256', 'string', 'title', 'string', 'dispType', 'number']),
            CASE WHEN jsonb_typeof(doc -> 'loop') = 'object' THEN
                '"loop": ' || brenkor.shape_problem(doc -> 'loop', ARRAY[
                    'index', 'number', 'total', 'number'])
            END,
            (SELECT format('"%s" must be a UTC time like 2026-12-15T09:30:00.123Z, not "%s"',
                           t.name, doc ->> t.name)
             FROM unnest(ARRAY['startedAt', 'endedAt']) WITH ORDINALITY AS t(name, n)
             WHERE doc ->> t.name !~ '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z$'
             ORDER BY t.n
             LIMIT 1),
            CASE WHEN doc ->> 'verdict' NOT IN ('PASS', 'FAIL', 'NONE') THEN
                format('"verdict" must be PASS, FAIL or NONE, not "%s"', doc ->> 'verdict')
            END,
            (SELECT format('"card": values must be strings ("%s" is not)', a.key)
             FROM jsonb_each(card_values) AS a
             WHERE jsonb_typeof(a.value) <> 'string'
             ORDER BY a.key
             LIMIT 1),
            (SELECT format('"commands"[%s]: %s', c.n - 1,
                           CASE WHEN jsonb_typeof(c.value) <> 'object' THEN 'must be an object'
                                ELSE coalesce(brenkor.shape_problem(c.value, command_members),
                                              format('"outcome" must be PASS, FAIL or NONE, '
                                                     'not "%s"', c.value ->> 'outcome'))
                           END)
             FROM jsonb_array_elements(command_list) WITH ORDINALITY AS c(value, n)
             WHERE jsonb_typeof(c.value) <> 'object'
                OR brenkor.shape_problem(c.value, command_members) IS NOT NULL
                OR c.value ->> 'outcome' NOT IN ('PASS', 'FAIL', 'NONE')
             ORDER BY c.n
             LIMIT 1));
        IF problem IS NOT NULL THEN
            RAISE EXCEPTION '%', problem USING ERRCODE = 'invalid_parameter_value';
        END IF;

        -- Whoever may write the table anyway (its owner, a superuser) stores any station's.
        IF NOT (doc ->> 'station' = session_user::text
                OR EXISTS (SELECT FROM brenkor.station_login l
                           WHERE l.login = session_user AND l.station = doc ->> 'station')
                OR has_table_privilege(session_user, 'brenkor.pass', 'INSERT')) THEN
            RAISE EXCEPTION 'pass %: the login % may not store passes of station %',
                pass_id, session_user, doc ->> 'station'
                USING ERRCODE = 'insufficient_privilege',
                      HINT = 'A login stores the passes of the station of its own name and of '
                             'the stations brenkor.station_login lists for it.';
        END IF;

        IF EXISTS (SELECT FROM brenkor.pass p WHERE p.id = pass_id) THEN
            RETURN false;
        END IF;

        -- Found, else added; a row another station adds meanwhile is waited for and found.
        FOR attempt IN 1..2 LOOP
            SELECT pl.id INTO plan_id FROM brenkor.plan pl
            WHERE pl.path = doc #>> '{plan,path}' AND pl.sha256 = doc #>> '{plan,sha256}'
              AND pl.title = doc #>> '{plan,title}'
              AND pl.disp_type = (doc #>> '{plan,dispType}')::integer;
            EXIT WHEN plan_id IS NOT NULL;
            INSERT INTO brenkor.plan (path, sha256, title, disp_type)
            VALUES (doc #>> '{plan,path}', doc #>> '{plan,sha256}', doc #>> '{plan,title}',
                    (doc #>> '{plan,dispType}')::integer)
            ON CONFLICT DO NOTHING;
        END LOOP;
        IF plan_id IS NULL THEN
            RAISE EXCEPTION 'pass %: its plan was added but not found', pass_id;
        END IF;

        -- The step of every command, in order; added in one order by every station, so that
        -- two adding the same steps never wait on each other both ways.
        FOR attempt IN 1..2 LOOP
            SELECT array_agg(s.id ORDER BY c.n) INTO step_ids
            FROM jsonb_array_elements(command_list) WITH ORDINALITY AS c(value, n)
            LEFT JOIN brenkor.step s
                ON s.section = c.value ->> 'section'
               AND s.description = c.value ->> 'description'
               AND s.command_type = (c.value ->> 'commandType')::integer
               AND s.sent = c.value ->> 'sent' AND s.expected = c.value ->> 'expected';
            EXIT WHEN array_position(step_ids, NULL) IS NULL;
            INSERT INTO brenkor.step (section, description, command_type, sent, expected)
            SELECT DISTINCT c.value ->> 'section', c.value ->> 'description',
                   (c.value ->> 'commandType')::integer, c.value ->> 'sent',
                   c.value ->> 'expected'
            FROM jsonb_array_elements(command_list) WITH ORDINALITY AS c(value, n)
            WHERE step_ids[c.n] IS NULL
            ORDER BY 1, 2, 3, 4, 5
            ON CONFLICT DO NOTHING;
        END LOOP;
        IF array_position(step_ids, NULL) IS NOT NULL THEN
            RAISE EXCEPTION 'pass %: its steps were added but not found', pass_id;
        END IF;

        SELECT step_ids[c.n], (c.value ->> 'position')::integer
        INTO first_failed_step, first_failed_position
        FROM jsonb_array_elements(command_list) WITH ORDINALITY AS c(value, n)
        WHERE c.value ->> 'outcome' = 'FAIL'
        ORDER BY c.n
        LIMIT 1;

        INSERT INTO brenkor.pass AS p (id, station, socket, started_at, ended_at, duration_ms,
                                       plan, loop_index, loop_total, card, verdict, reason,
                                       failed_step, failed_position, stored_by)
        VALUES (pass_id, doc ->> 'station', (doc ->> 'socket')::integer,
                (extract(epoch FROM (doc ->> 'startedAt')::timestamptz) * 1000)::bigint,
                (extract(epoch FROM (doc ->> 'endedAt')::timestamptz) * 1000)::bigint,
                (doc ->> 'durationMs')::bigint, plan_id,
                (doc #>> '{loop,index}')::integer, (doc #>> '{loop,total}')::integer,
                card_values ->> 'IMEI', doc ->> 'verdict', doc ->> 'reason',
                first_failed_step, first_failed_position, session_user)
        ON CONFLICT (id) DO NOTHING
        RETURNING p.seq INTO new_seq;
        IF new_seq IS NULL THEN
            -- The same pass sent twice at once: the other send stored it.
            RETURN false;
        END IF;

        INSERT INTO brenkor.command (pass, position, step, reply, outcome, attempts, elapsed_ms)
        SELECT new_seq, (c.value ->> 'position')::integer, step_ids[c.n],
               decode(c.value ->> 'replyHex', 'hex'),
               array_position(ARRAY['PASS', 'FAIL', 'NONE'], c.value ->> 'outcome') - 1,
               (c.value ->> 'attempts')::integer, (c.value ->> 'elapsedMs')::bigint
        FROM jsonb_array_elements(command_list) WITH ORDINALITY AS c(value, n);

        INSERT INTO brenkor.card_attribute (pass, name, value)
        SELECT new_seq, a.key, a.value
        FROM jsonb_each_text(card_values) AS a
        WHERE a.key <> 'IMEI';  -- the pass row's card
        RETURN true;
    EXCEPTION WHEN data_exception OR integrity_constraint_violation THEN
        RAISE EXCEPTION 'pass %: %', pass_id, SQLERRM USING ERRCODE = SQLSTATE;
    END;
END
$function$;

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

// Step N takes the schema from version N to N + 1, its version row included.
constexpr const char* kServerSteps[] = {kServerVersion1, kServerVersion2, kServerVersion3};
static_assert(std::size(kServerSteps) == kServerSchemaVersion);

// Any number, as long as no other program on the server takes the same: "brenkor" in ASCII.
constexpr std::int64_t kSchemaLock = 0x6272656E6B6F72;

// A step that must wait longer than this for a table (a long report reading it) gives way, so
// that the stations' stores queued behind it are not held up.
constexpr const char* kStepLockTimeout = "5s";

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
    std::vector<std::string> steps(
        std::begin(kServerSteps),
        std::begin(kServerSteps) + std::min(plan.version, kServerSchemaVersion));
    steps.insert(steps.end(), plan.newerSteps.begin(), plan.newerSteps.end());
    const auto target = static_cast<std::int64_t>(steps.size());
    for (std::int64_t from = 0; from < target; ++from) {
        std::optional<StoreError> error =
            connection.InTransaction("BEGIN", [&connection, &steps, from, target]() -> Result<End> {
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
    return std::nullopt;
}

std::string ServerRolesSql() {
    return kRoles + 1;  // without the raw string's first line break
}

}  // namespace results
