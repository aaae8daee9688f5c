/*
 * Builds the SQL text of brenkor.store_pass_v1, a PL/pgSQL function that stores one JSON pass and
 * tells whether it was new. The text is cut into pieces that work only when joined in order: the
 * head checks the pass and the login, looks for a repeat and finds or adds plan and steps; a
 * middle part inserts the rows for one table layout; the tail returns true and handles errors. The
 * pieces share the variables declared in the head, such as doc, command_list, step_ids, started_ms
 * and new_seq, so a renamed variable must change in the middle parts too.
 */
#include "results/server/store_function.h"

namespace results {
namespace {

// Up to the rows of the pass: the pass checked, its plan and steps found or added.
constexpr const char* kHead = R"sql(
-- One whole pass, as a station's fallback line has it; true when it was stored now, false when
-- the server had it already (it is kept as it was). Texts are stored as they are, a reply from
-- its replyHex. A pass that is not such an object is refused (invalid_parameter_value), naming
-- its id; one of a station that the login was not given is refused (insufficient_privilege).
--
-- json, not jsonb: a reply as shown ("reply") may hold U+0000, which jsonb and every JSON
-- function refuse in any member. It is read with another character in its place, twice, with
-- two others: a stored text that reads otherwise the second time holds it, which text cannot.
CREATE OR REPLACE FUNCTION brenkor.store_pass_v1(pass json) RETURNS boolean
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
    started_ms bigint;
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
        -- A whole pass is told so by one look through it; what is wrong with another is then
        -- found out member by member. The look asks for every type itself, as a path's lax
        -- mode would take an array for its members.
        IF NOT jsonb_path_exists(doc, '$ ? (
                @.station.type() == "string" && @.socket.type() == "number"
                && @.startedAt.type() == "string" && @.endedAt.type() == "string"
                && @.startedAt like_regex
                   "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{1,3})?Z$"
                && @.endedAt like_regex
                   "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{1,3})?Z$"
                && @.durationMs.type() == "number"
                && @.plan.type() == "object" && @.plan.path.type() == "string"
                && @.plan.sha256.type() == "string" && @.plan.title.type() == "string"
                && @.plan.dispType.type() == "number"
                && (!exists(@.loop) || @.loop.type() == "null"
                    || (@.loop.type() == "object" && @.loop.index.type() == "number"
                        && @.loop.total.type() == "number"))
                && (!exists(@.card) || @.card.type() == "null"
                    || (@.card.type() == "object"
                        && !exists(@.card.*.type() ? (@ != "string"))))
                && @.verdict.type() == "string"
                && (@.verdict == "PASS" || @.verdict == "FAIL" || @.verdict == "NONE")
                && (!exists(@.reason) || @.reason.type() == "null"
                    || @.reason.type() == "string")
                && (!exists(@.commands) || @.commands.type() == "null"
                    || (@.commands.type() == "array"
                        && !exists(@.commands[*].type() ? (@ != "object"))
                        && !exists(@.commands[*] ? (!(
                            @.position.type() == "number" && @.section.type() == "string"
                            && @.description.type() == "string"
                            && @.commandType.type() == "number" && @.sent.type() == "string"
                            && @.expected.type() == "string" && @.replyHex.type() == "string"
                            && @.attempts.type() == "number" && @.elapsedMs.type() == "number"
                            && @.outcome.type() == "string"
                            && (@.outcome == "PASS" || @.outcome == "FAIL"
                                || @.outcome == "NONE")
                            && (!exists(@.measurement) || @.measurement.type() == "null"
                                || (@.measurement.type() == "object"
                                    && @.measurement.name.type() == "string"
                                    && !exists(@.measurement.value.type()
                                               ? (@ != "number" && @ != "null"))
                                    && !exists(@.measurement.low.type()
                                               ? (@ != "number" && @ != "null"))
                                    && !exists(@.measurement.high.type()
                                               ? (@ != "number" && @ != "null"))
                                    && !exists(@.measurement.unit.type()
                                               ? (@ != "string" && @ != "null"))
                                    && !exists(@.measurement.reason.type()
                                               ? (@ != "string" && @ != "null"))
                                    && @.measurement.outcome.type() == "string"
                                    && (@.measurement.outcome == "PASS"
                                        || @.measurement.outcome == "FAIL")))
                            && (!exists(@.check) || @.check.type() == "null"
                                || (@.check.type() == "object"
                                    && @.check.kind.type() == "string"
                                    && (@.check.kind == "IMEI" || @.check.kind == "ICCID")
                                    && !exists(@.check.value.type()
                                               ? (@ != "string" && @ != "null"))
                                    && !exists(@.check.reason.type()
                                               ? (@ != "string" && @ != "null"))
                                    && @.check.outcome.type() == "string"
                                    && (@.check.outcome == "PASS"
                                        || @.check.outcome == "FAIL")))))))))') THEN
            problem := coalesce(
                brenkor.shape_problem(doc, ARRAY[
                    'station', 'string', 'socket', 'number', 'startedAt', 'string',
                    'endedAt', 'string', 'durationMs', 'number', 'plan', 'object',
                    'loop', 'object?', 'card', 'object?', 'verdict', 'string', 'reason', 'string?',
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
                    OR c.value ->> 'outcome' NOT IN ('PASS', 'FAIL', 'NONE')
                    OR EXISTS (SELECT FROM generate_series(1, array_length(command_members, 1), 2)
                                           AS m(i)
                               WHERE jsonb_typeof(c.value -> command_members[m.i])
                                     IS DISTINCT FROM command_members[m.i + 1])
                 ORDER BY c.n
                 LIMIT 1),
                (SELECT format('"commands"[%s]: "%s"%s', c.n - 1, j.member, p.problem)
                 FROM jsonb_array_elements(command_list) WITH ORDINALITY AS c(value, n)
                 CROSS JOIN LATERAL (VALUES
                     (1, 'measurement', ARRAY['name', 'string', 'value', 'number?',
                                              'low', 'number?', 'high', 'number?',
                                              'unit', 'string?', 'outcome', 'string',
                                              'reason', 'string?']),
                     (2, 'check', ARRAY['kind', 'string', 'value', 'string?',
                                        'outcome', 'string', 'reason', 'string?']))
                     AS j(k, member, shape)
                 CROSS JOIN LATERAL (SELECT c.value -> j.member) AS o(value)
                 CROSS JOIN LATERAL (SELECT CASE
                     WHEN coalesce(jsonb_typeof(o.value), 'null') = 'null' THEN NULL
                     WHEN jsonb_typeof(o.value) <> 'object' THEN ' must be an object or null'
                     ELSE ': ' || coalesce(
                         brenkor.shape_problem(o.value, j.shape[1:2]),
                         CASE WHEN j.member = 'check' AND o.value ->> 'kind'
                                                          NOT IN ('IMEI', 'ICCID') THEN
                             format('"kind" must be IMEI or ICCID, not "%s"', o.value ->> 'kind')
                         END,
                         brenkor.shape_problem(o.value, j.shape[3:]),
                         CASE WHEN o.value ->> 'outcome' NOT IN ('PASS', 'FAIL') THEN
                             format('"outcome" must be PASS or FAIL, not "%s"',
                                    o.value ->> 'outcome')
                         END)
                     END) AS p(problem)
                 WHERE p.problem IS NOT NULL
                 ORDER BY c.n, j.k
                 LIMIT 1));
        END IF;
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

        -- By its start too, so that only the month it would be in is looked in.
        started_ms := (extract(epoch FROM (doc ->> 'startedAt')::timestamptz) * 1000)::bigint;
        IF EXISTS (SELECT FROM brenkor.pass p
                   WHERE p.id = pass_id AND p.started_at = started_ms) THEN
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

)sql";

// The rows of a pass in one table each.
constexpr const char* kRowsInOneTable = R"sql(
        INSERT INTO brenkor.pass AS p (id, station, socket, started_at, ended_at, duration_ms,
                                       plan, loop_index, loop_total, card, verdict, reason,
                                       failed_step, failed_position, stored_by)
        VALUES (pass_id, doc ->> 'station', (doc ->> 'socket')::integer,
                started_ms,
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
)sql";

// The rows of a pass in its month's partitions, which are made first when missing (or go to
// the default partitions, when they cannot be made at once).
constexpr const char* kRowsByMonth = R"sql(
        PERFORM brenkor.make_months_for(started_ms);

        FOR attempt IN 1..2 LOOP
            BEGIN
                INSERT INTO brenkor.pass AS p (id, station, socket, started_at, ended_at,
                                               duration_ms, plan, loop_index, loop_total, card,
                                               verdict, reason, failed_step, failed_position,
                                               stored_by)
                VALUES (pass_id, doc ->> 'station', (doc ->> 'socket')::integer, started_ms,
                        (extract(epoch FROM (doc ->> 'endedAt')::timestamptz) * 1000)::bigint,
                        (doc ->> 'durationMs')::bigint, plan_id,
                        (doc #>> '{loop,index}')::integer, (doc #>> '{loop,total}')::integer,
                        card_values ->> 'IMEI', doc ->> 'verdict', doc ->> 'reason',
                        first_failed_step, first_failed_position, session_user)
                ON CONFLICT (id, started_at) DO NOTHING
                RETURNING p.seq INTO new_seq;
                EXIT;
            EXCEPTION WHEN check_violation THEN
                -- Its month was made by another store while the pass waited to go into the
                -- default partition: stored again, it goes into the month.
                IF attempt = 2 THEN
                    RAISE;
                END IF;
            END;
        END LOOP;
        IF new_seq IS NULL THEN
            -- The same pass sent twice at once: the other send stored it.
            RETURN false;
        END IF;

%COMMANDS%
        INSERT INTO brenkor.card_attribute (pass, pass_started_at, name, value)
        SELECT new_seq, started_ms, a.key, a.value
        FROM jsonb_each_text(card_values) AS a
        WHERE a.key <> 'IMEI';  -- the pass row's card

        PERFORM brenkor.count_pass(new_seq, started_ms);
)sql";

// Takes the place of %COMMANDS% when judgements are not stored. It runs once new_seq is known,
// since each row points at its pass by new_seq and started_ms. WITH ORDINALITY counts from 1, as
// step_ids does, and the head filled step_ids in the same order, so step_ids[c.n] is the step of
// command n; reading the commands in another order would pair them wrongly. array_position also
// counts from 1, hence the - 1: PASS is stored as 0, FAIL as 1, NONE as 2. A replyHex of "4F4B"
// becomes two bytes, and an empty one an empty reply. An empty command list inserts nothing.
constexpr const char* kCommandsByMonth = R"sql(
        INSERT INTO brenkor.command (pass, pass_started_at, position, step, reply, outcome,
                                     attempts, elapsed_ms)
        SELECT new_seq, started_ms, (c.value ->> 'position')::integer, step_ids[c.n],
               decode(c.value ->> 'replyHex', 'hex'),
               array_position(ARRAY['PASS', 'FAIL', 'NONE'], c.value ->> 'outcome') - 1,
               (c.value ->> 'attempts')::integer, (c.value ->> 'elapsedMs')::bigint
        FROM jsonb_array_elements(command_list) WITH ORDINALITY AS c(value, n);
)sql";

// A judgement's members are read only from an object: a station before them sends none, and
// the check above let null stand for one.
constexpr const char* kCommandsJudged = R"sql(
        INSERT INTO brenkor.command (pass, pass_started_at, position, step, reply, outcome,
                                     attempts, elapsed_ms, measure_name, measure_value,
                                     measure_low, measure_high, measure_unit, measure_outcome,
                                     measure_reason, check_kind, check_value, check_outcome,
                                     check_reason)
        SELECT new_seq, started_ms, (c.value ->> 'position')::integer, step_ids[c.n],
               decode(c.value ->> 'replyHex', 'hex'),
               array_position(ARRAY['PASS', 'FAIL', 'NONE'], c.value ->> 'outcome') - 1,
               (c.value ->> 'attempts')::integer, (c.value ->> 'elapsedMs')::bigint,
               m.value ->> 'name', (m.value ->> 'value')::double precision,
               (m.value ->> 'low')::double precision, (m.value ->> 'high')::double precision,
               m.value ->> 'unit',
               array_position(ARRAY['PASS', 'FAIL'], m.value ->> 'outcome') - 1,
               m.value ->> 'reason', k.value ->> 'kind', k.value ->> 'value',
               array_position(ARRAY['PASS', 'FAIL'], k.value ->> 'outcome') - 1,
               k.value ->> 'reason'
        FROM jsonb_array_elements(command_list) WITH ORDINALITY AS c(value, n)
        CROSS JOIN LATERAL (SELECT CASE WHEN jsonb_typeof(c.value -> 'measurement') = 'object'
                                        THEN c.value -> 'measurement' END) AS m(value)
        CROSS JOIN LATERAL (SELECT CASE WHEN jsonb_typeof(c.value -> 'check') = 'object'
                                        THEN c.value -> 'check' END) AS k(value);
        PERFORM brenkor.count_measures(new_seq, started_ms);
)sql";

constexpr const char* kTail = R"sql(
        RETURN true;
    EXCEPTION WHEN data_exception OR integrity_constraint_violation THEN
        RAISE EXCEPTION 'pass %: %', pass_id, SQLERRM USING ERRCODE = SQLSTATE;
    END;
END
$function$;
)sql";

}  // namespace

// The layout must be that of the database the text is run in. PL/pgSQL does not look up tables and
// columns when a function is created, so a wrong choice shows only when a pass is stored. Head and
// tail are the same for all layouts: a malformed "measurement" or "check" is refused even where
// the command rows have no columns for it. The head also settles steps alike: commands whose five
// step members are equal share one row, so steps A, B, A give step_ids like [7, 9, 7]. A step not
// found yet leaves a NULL there, which its second round fills.
std::string StorePassFunction(PassTables tables) {
    // A copy, as the monthly text is changed below. In the one-table layout the id alone decides
    // what a repeat is: ON CONFLICT (id) needs a unique index on just that column. On a conflict
    // RETURNING gives no row, new_seq stays NULL and the function returns false before it reaches
    // the command and card inserts, which would otherwise have no pass to point at. The card's
    // IMEI goes into the pass row and its other values into card_attribute; a card without one
    // leaves the pass row's card NULL. A pass without a failed command likewise has NULL in
    // failed_step and failed_position.
    std::string rows = kRowsInOneTable;
    // Both monthly layouts share one middle part and differ just in how commands are inserted, so
    // a change to the monthly pass insert reaches both, while one to the one-table insert has to
    // be made separately. A further PassTables value would come this way too and get the plain
    // command insert. In the monthly part a conflict needs id and started_at to be equal, because
    // a unique index on a partitioned table must hold the partition key. The same id with another
    // startedAt is thus no conflict for that insert, though it is one for the one-table insert.
    if (tables != PassTables::kOneTable) {
        // The order inside this part matters. make_months_for runs before the pass insert, so that
        // the row can go into its month. The insert has a block of its own, so a check_violation
        // undoes that insert alone and the plan and steps stay for the second attempt; a second
        // violation is raised again and gets the pass id from the tail. EXIT also leaves the loop
        // after a conflict, with new_seq still NULL, and the RETURN false that follows comes
        // before count_pass, so a repeated send is not counted again. The command and card rows
        // carry started_ms as well as new_seq.
        rows = kRowsByMonth;
        // The 11 characters are the ten of %COMMANDS% and its line break. The marker must stay in
        // kRowsByMonth as it is: if find gave npos, replace would throw std::out_of_range. A plain
        // replace leaves the other % signs alone, which RAISE and format need in their messages.
        // The + 1 skips the line break that opens the raw string. The judged insert also calls
        // count_measures, ahead of the card rows and count_pass. There a command whose
        // "measurement" is null gets NULL in all its measure columns, and a judged outcome is
        // stored as 0 for PASS and 1 for FAIL.
        rows.replace(
            rows.find("%COMMANDS%\n"), 11,
            tables == PassTables::kByMonthJudged ? kCommandsJudged + 1 : kCommandsByMonth + 1);
    }
    // The + 1 drops the line break at the start of the raw string, so the text begins with the SQL
    // comment. The order is fixed by what the head leaves open: the $function$ quote and two
    // BEGINs, which the tail closes. A middle part must therefore not hold $function$ itself, and
    // must end with a line break, as its last line ends in a -- comment. Run twice with the same
    // pass, the finished function returns true, then false: the second call finds the id and start
    // time in the head and leaves before it touches plan or steps.
    return std::string(kHead + 1) + rows + kTail;
}

}  // namespace results
