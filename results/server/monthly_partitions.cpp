/*
 * Builds the SQL that moves passes, commands and card attributes into monthly partitions, and
 * looks after those months over a server connection. The step functions only join text, so their
 * order of parts is the order in which the server will create, fill and grant. The SQL functions
 * they define do the heavy work: MakeComingMonths and DropMonth call make_month and drop_month,
 * one month to a transaction and under a lock timeout, and so need a server on which the step has
 * run. ServerMonths and PassesOutsideMonths read the two halves of the result, the attached months
 * and the default partition. Nothing is remembered here between calls; the state is the server's
 * catalog and tables.
 */
#include "results/server/monthly_partitions.h"

#include <chrono>
#include <thread>

#include "results/server/pass_counts.h"
#include "results/server/pg_connection.h"
#include "results/server/store_function.h"

namespace results {
namespace {

using Kind = StoreError::Kind;
using End = ServerConnection::End;

// Passes and their rows are kept in monthly partitions by the pass's start (UTC), so that a
// month is removed by dropping its tables. A pass is unique by its id and start, as partitions
// require: the same pass sent again has both. A command's and a card attribute's row carry
// their pass's start, by which they are kept in its month. A pass whose month has no partition
// (a station's wrong clock, far from the server's) goes to the default partition rather than
// being refused.
//
// The tables of version 3 are set aside, their passes copied into the new ones and the old
// ones dropped, all in this step, which holds every store while it runs: server-init runs it
// at once only on a server with few passes (kPassesMovedAtOnce).
constexpr const char* kTables = R"sql(
CREATE SCHEMA brenkor_v3;
ALTER TABLE brenkor.card_attribute SET SCHEMA brenkor_v3;
ALTER TABLE brenkor.command SET SCHEMA brenkor_v3;
ALTER TABLE brenkor.pass SET SCHEMA brenkor_v3;

CREATE TABLE brenkor.pass (
    seq bigserial NOT NULL,
    id text NOT NULL,
    station text NOT NULL,
    socket integer NOT NULL,
    started_at bigint NOT NULL,
    ended_at bigint NOT NULL,
    duration_ms bigint NOT NULL,
    plan integer NOT NULL REFERENCES brenkor.plan,
    loop_index integer,
    loop_total integer,
    card text,
    verdict text NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'NONE')),
    reason text,
    failed_step integer REFERENCES brenkor.step,
    failed_position integer,
    stored_by text,
    PRIMARY KEY (seq, started_at),
    UNIQUE (id, started_at)
) PARTITION BY RANGE (started_at);
CREATE INDEX pass_by_time ON brenkor.pass (started_at);
CREATE INDEX pass_by_card ON brenkor.pass (substr(card, 1, 64), started_at);
CREATE INDEX pass_by_verdict ON brenkor.pass (verdict, started_at);
CREATE INDEX pass_by_station ON brenkor.pass (substr(station, 1, 64), started_at);
CREATE TABLE brenkor.command (
    pass bigint NOT NULL,
    position integer NOT NULL,
    step integer NOT NULL REFERENCES brenkor.step,
    reply bytea NOT NULL,
    outcome smallint NOT NULL,
    attempts integer NOT NULL,
    elapsed_ms bigint NOT NULL,
    pass_started_at bigint NOT NULL,
    PRIMARY KEY (pass, position, pass_started_at)
) PARTITION BY RANGE (pass_started_at);
CREATE TABLE brenkor.card_attribute (
    pass bigint NOT NULL,
    name text NOT NULL,
    value text NOT NULL,
    pass_started_at bigint NOT NULL
) PARTITION BY RANGE (pass_started_at);
CREATE UNIQUE INDEX card_attribute_names
    ON brenkor.card_attribute (pass, pass_started_at, md5(name));
CREATE TABLE brenkor.pass_default PARTITION OF brenkor.pass DEFAULT;
CREATE TABLE brenkor.command_default PARTITION OF brenkor.command DEFAULT;
CREATE TABLE brenkor.card_attribute_default PARTITION OF brenkor.card_attribute DEFAULT;
ALTER TABLE brenkor.command_default ADD FOREIGN KEY (pass, pass_started_at)
    REFERENCES brenkor.pass_default (seq, started_at);
ALTER TABLE brenkor.card_attribute_default ADD FOREIGN KEY (pass, pass_started_at)
    REFERENCES brenkor.pass_default (seq, started_at);
)sql";

// The functions of the months, made again by a later step that changes them. In plpgsql, as
// a SQL function with its own search_path is planned at every call, and a store calls them.
constexpr const char* kMonthFunctions = R"sql(
-- The start of the UTC month `later` months after the one of a time, both in ms since the
-- epoch.
CREATE OR REPLACE FUNCTION brenkor.month_start(at_ms bigint, later integer DEFAULT 0)
    RETURNS bigint LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
BEGIN
    RETURN (extract(epoch FROM date_trunc('month', to_timestamp(at_ms / 1000.0) AT TIME ZONE 'UTC')
                               + make_interval(months => later)) * 1000)::bigint;
END
$function$;

-- What the month's partitions are named after: 2026_12.
CREATE OR REPLACE FUNCTION brenkor.month_name(at_ms bigint) RETURNS text
    LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
BEGIN
    RETURN to_char(to_timestamp(at_ms / 1000.0) AT TIME ZONE 'UTC', 'YYYY_MM');
END
$function$;

-- Makes the month's partitions of the three tables, unless there, taking the month's rows out
-- of the default partitions; true when it made them. Each is made beside its table and then
-- attached, which lets stores into other months go on; only the default partitions are held,
-- while the month's rows leave them. A month's rows refer to its own passes: checking a row
-- against one table costs a store a fraction of checking it against the partitioned one.
CREATE OR REPLACE FUNCTION brenkor.make_month(at_ms bigint) RETURNS boolean
    LANGUAGE plpgsql SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
DECLARE
    first constant bigint := brenkor.month_start(at_ms);
    after constant bigint := brenkor.month_start(at_ms, 1);
    suffix constant text := brenkor.month_name(at_ms);
    -- Rows that refer to a pass first, so that its pass leaves the default partition last
    -- and is attached first.
    parts constant text[] := ARRAY['card_attribute', 'command', 'pass'];
    keys constant text[] := ARRAY['pass_started_at', 'pass_started_at', 'started_at'];
BEGIN
    PERFORM pg_advisory_xact_lock(27710327687442291);
    IF to_regclass(format('brenkor.%I', 'pass_' || suffix)) IS NOT NULL THEN
        RETURN false;
    END IF;
    LOCK TABLE brenkor.card_attribute_default, brenkor.command_default, brenkor.pass_default
        IN ACCESS EXCLUSIVE MODE;
    FOR i IN 1..3 LOOP
        EXECUTE format('CREATE TABLE brenkor.%I (LIKE brenkor.%I INCLUDING CONSTRAINTS, '
                       'CHECK (%I >= %s AND %I < %s))',
                       parts[i] || '_' || suffix, parts[i], keys[i], first, keys[i], after);
        EXECUTE format('WITH moved AS (DELETE FROM brenkor.%I WHERE %I >= %s AND %I < %s '
                       'RETURNING *) INSERT INTO brenkor.%I SELECT * FROM moved',
                       parts[i] || '_default', keys[i], first, keys[i], after,
                       parts[i] || '_' || suffix);
    END LOOP;
    FOR i IN REVERSE 3..1 LOOP
        EXECUTE format('ALTER TABLE brenkor.%I ATTACH PARTITION brenkor.%I '
                       'FOR VALUES FROM (%s) TO (%s)',
                       parts[i], parts[i] || '_' || suffix, first, after);
    END LOOP;
    -- Once attached, when the passes' key is there to refer to.
    FOR i IN 1..2 LOOP
        EXECUTE format('ALTER TABLE brenkor.%I ADD FOREIGN KEY (pass, pass_started_at) '
                       'REFERENCES brenkor.%I (seq, started_at)',
                       parts[i] || '_' || suffix, 'pass_' || suffix);
    END LOOP;
    RETURN true;
END
$function$;

-- For a store: makes the month of a pass that started at started_ms and the month after the
-- server's when they have no partitions yet, waiting for nothing that is held longer than a
-- moment. A pass more than a year before the server's clock or after its next month is a
-- wrong clock's: its month is not made, and the pass goes to the default partition. So does a
-- pass whose month could not be made at once; a later store makes it.
CREATE OR REPLACE FUNCTION brenkor.make_months_for(started_ms bigint) RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
DECLARE
    now_ms constant bigint := (extract(epoch FROM now()) * 1000)::bigint;
    month bigint;
    lock_wait text;
BEGIN
    FOREACH month IN ARRAY ARRAY[brenkor.month_start(started_ms), brenkor.month_start(now_ms, 1)]
    LOOP
        CONTINUE WHEN to_regclass(format('brenkor.%I', 'pass_' || brenkor.month_name(month)))
                      IS NOT NULL;
        CONTINUE WHEN month < brenkor.month_start(now_ms, -12)
                   OR month > brenkor.month_start(now_ms, 1);
        lock_wait := current_setting('lock_timeout');
        BEGIN
            PERFORM set_config('lock_timeout', '100ms', true);
            PERFORM brenkor.make_month(month);
            PERFORM set_config('lock_timeout', lock_wait, true);
        EXCEPTION WHEN lock_not_available OR deadlock_detected OR check_violation THEN
            -- Undone to where the block began, the setting included.
            NULL;
        END;
    END LOOP;
END
$function$;

)sql";

// Made again by the step that adds counts of measurements, which go with their month too.
constexpr const char* kDropMonth = R"sql(
-- Drops a month's partitions, and the counts of its hours; the number of passes they held.
CREATE OR REPLACE FUNCTION brenkor.drop_month(at_ms bigint) RETURNS bigint
    LANGUAGE plpgsql SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
DECLARE
    suffix constant text := brenkor.month_name(at_ms);
    at_ms_first constant bigint := brenkor.month_start(at_ms);
    at_ms_after constant bigint := brenkor.month_start(at_ms, 1);
    passes bigint;
BEGIN
    IF to_regclass(format('brenkor.%I', 'pass_' || suffix)) IS NULL THEN
        RETURN 0;
    END IF;
    EXECUTE format('SELECT count(*) FROM brenkor.%I', 'pass_' || suffix) INTO passes;
    EXECUTE format('DROP TABLE brenkor.%I, brenkor.%I',
                   'card_attribute_' || suffix, 'command_' || suffix);
    -- A partition that others refer to leaves its table before it is dropped.
    EXECUTE format('ALTER TABLE brenkor.pass DETACH PARTITION brenkor.%I', 'pass_' || suffix);
    EXECUTE format('DROP TABLE brenkor.%I', 'pass_' || suffix);
    DELETE FROM brenkor.count_hour
    WHERE hour >= at_ms_first / 3600000 AND hour < at_ms_after / 3600000;
    DELETE FROM brenkor.count_duration
    WHERE hour >= at_ms_first / 3600000 AND hour < at_ms_after / 3600000;
%MEASURES%
    RETURN passes;
END
$function$;
)sql";

// Put in place of %MEASURES% inside drop_month, so it leans on that function's at_ms_first and
// at_ms_after and cannot run alone. Month starts fall on whole hours, so the divisions are exact:
// January 1970 runs from 0 to 2678400000 ms, which gives hours 0 to 743, with 744 left to
// February. plpgsql looks up the tables only when a statement runs, so a drop_month holding this
// on a server without the measure tables would be created without complaint and fail when a month
// is dropped.
constexpr const char* kDropMonthsMeasures = R"sql(
    DELETE FROM brenkor.count_measure
    WHERE hour >= at_ms_first / 3600000 AND hour < at_ms_after / 3600000;
    DELETE FROM brenkor.count_measure_bin
    WHERE hour >= at_ms_first / 3600000 AND hour < at_ms_after / 3600000;
)sql";

// The passes of version 3 moved: a month made for every month that has passes, except those
// after the server's next month (a wrong clock's, which go to the default partition), and
// the order of arrival kept.
constexpr const char* kMove = R"sql(
SELECT brenkor.make_month(m.month)
FROM (SELECT DISTINCT brenkor.month_start(started_at) AS month FROM brenkor_v3.pass) AS m
WHERE m.month <= brenkor.month_start((extract(epoch FROM now()) * 1000)::bigint, 1)
ORDER BY m.month;
INSERT INTO brenkor.pass (seq, id, station, socket, started_at, ended_at, duration_ms, plan,
                          loop_index, loop_total, card, verdict, reason, failed_step,
                          failed_position, stored_by)
SELECT seq, id, station, socket, started_at, ended_at, duration_ms, plan, loop_index,
       loop_total, card, verdict, reason, failed_step, failed_position, stored_by
FROM brenkor_v3.pass;
INSERT INTO brenkor.command (pass, position, step, reply, outcome, attempts, elapsed_ms,
                             pass_started_at)
SELECT c.pass, c.position, c.step, c.reply, c.outcome, c.attempts, c.elapsed_ms, p.started_at
FROM brenkor_v3.command c JOIN brenkor_v3.pass p ON p.seq = c.pass;
INSERT INTO brenkor.card_attribute (pass, name, value, pass_started_at)
SELECT a.pass, a.name, a.value, p.started_at
FROM brenkor_v3.card_attribute a JOIN brenkor_v3.pass p ON p.seq = a.pass;
SELECT setval('brenkor.pass_seq_seq', s.last_value, s.is_called)
FROM brenkor_v3.pass_seq_seq s;
SELECT brenkor.recount();
SET LOCAL client_min_messages = warning;  -- not the notice of each table dropped
DROP SCHEMA brenkor_v3 CASCADE;
)sql";

// Runs after everything it names exists, as REVOKE and GRANT fail on a missing function or table.
// PostgreSQL lets PUBLIC execute a new function, hence the REVOKE; a later CREATE OR REPLACE with
// the same arguments keeps these rights, but one with changed arguments makes a new function that
// needs its own. The new tables do not take over grants given on the old ones, so the reader role
// gets them again if it exists. A grant on brenkor.pass does not cover queries that name
// pass_default directly, which is why that is listed too. The version is written last.
constexpr const char* kRights = R"sql(
REVOKE ALL ON FUNCTION brenkor.month_start(bigint, integer), brenkor.month_name(bigint),
    brenkor.make_month(bigint), brenkor.make_months_for(bigint), brenkor.drop_month(bigint),
    brenkor.add_counts(bigint, bigint, integer, integer, integer, integer, integer, integer),
    brenkor.count_pass(bigint, bigint), brenkor.recount() FROM PUBLIC;
DO $$
BEGIN
    IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brenkor_reader') THEN
        GRANT SELECT ON brenkor.pass, brenkor.command, brenkor.card_attribute,
            brenkor.pass_default, brenkor.count_hour, brenkor.count_duration TO brenkor_reader;
    END IF;
END
$$;
UPDATE brenkor.schema_version SET version = 4;
)sql";

// A server of the first version 4 had its rows refer to the partitioned pass table. Their
// references move to each month's own passes. The rows there were checked by the references
// they had, so the new ones are not checked against them again (NOT VALID, which a 20-million
// pass month would take minutes for, holding stores); they check every row stored from now.
constexpr const char* kMonthReferences = R"sql(
SET LOCAL client_min_messages = warning;  -- not that a server made since has none to drop
ALTER TABLE brenkor.command DROP CONSTRAINT IF EXISTS command_pass_pass_started_at_fkey;
ALTER TABLE brenkor.card_attribute
    DROP CONSTRAINT IF EXISTS card_attribute_pass_pass_started_at_fkey;
DO $$
DECLARE
    month text;
    part text;
BEGIN
    FOR month IN SELECT substr(c.relname, 6) FROM pg_catalog.pg_inherits i
                 JOIN pg_catalog.pg_class c ON c.oid = i.inhrelid
                 WHERE i.inhparent = 'brenkor.pass'::regclass LOOP
        FOREACH part IN ARRAY ARRAY['command', 'card_attribute'] LOOP
            CONTINUE WHEN EXISTS (
                SELECT FROM pg_catalog.pg_constraint k
                WHERE k.contype = 'f'
                  AND k.conrelid = format('brenkor.%I', part || '_' || month)::regclass
                  AND k.confrelid = format('brenkor.%I', 'pass_' || month)::regclass);
            EXECUTE format('ALTER TABLE brenkor.%I ADD FOREIGN KEY (pass, pass_started_at) '
                           'REFERENCES brenkor.%I (seq, started_at) NOT VALID',
                           part || '_' || month, 'pass_' || month);
        END LOOP;
    END LOOP;
END
$$;
)sql";

// Each month's bounds, oldest first, from the catalog's bounds of the pass table's partitions.
constexpr const char* kMonthBounds =
    "SELECT (regexp_match(b.bound, 'FROM \\(''?(-?\\d+)''?\\)'))[1]::bigint, "
    "(regexp_match(b.bound, 'TO \\(''?(-?\\d+)''?\\)'))[1]::bigint "
    "FROM (SELECT pg_catalog.pg_get_expr(c.relpartbound, c.oid) AS bound "
    "FROM pg_catalog.pg_inherits i JOIN pg_catalog.pg_class c ON c.oid = i.inhrelid "
    "WHERE i.inhparent = 'brenkor.pass'::regclass) AS b "
    "WHERE b.bound <> 'DEFAULT' ORDER BY 1";

// A month's tables that are in use are waited for this long, so that the stores queued behind
// the drop do not wait longer.
constexpr const char* kDropLockWait = "1s";

// The server's months to come: this one and the next two.
constexpr int kComingMonths = 3;

}  // namespace

// Gives the text of drop_month, with or without the deletion of the measurement counts. As the
// text is CREATE OR REPLACE, the definition run last wins: MeasureCountsSql passes true, and a
// step passing false that ran after it would leave a month's rows in count_measure and
// count_measure_bin when the month is dropped.
std::string DropMonthFunction(bool measures) {
    // The + 1 skips the newline that follows the opening of the raw string.
    std::string sql = kDropMonth + 1;
    // The 11 is the length of the marker's 10 characters and its newline. The replacement brings
    // its own final newline, so RETURN stays on a line of its own, and an empty one leaves no
    // blank line. The marker has to stay in kDropMonth exactly once and at a line's end: if find
    // misses it, replace throws std::out_of_range.
    sql.replace(sql.find("%MEASURES%\n"), 11, measures ? kDropMonthsMeasures + 1 : "");
    return sql;
}

// The whole change from version 3 to version 4 as one text. It must run inside a single
// transaction: between its first and last statements the passes are in brenkor_v3 and not yet in
// brenkor.pass, and its SET LOCAL has an effect only within a transaction.
std::string MonthlyPartitionsStep() {
    // The order matters. kTables moves the old tables out of the way, freeing their names for the
    // partitioned ones. The functions come before kMove, which calls make_month for each month
    // with passes, so that the copied rows land in their month and not in the default partition,
    // and then calls recount. kMove ends by dropping the old schema, so nothing after it may read
    // version 3's tables.
    return std::string(kTables + 1) + kMonthFunctions + DropMonthFunction(false) + PassCountsSql() +
           StorePassFunction(PassTables::kByMonth) + kMove + kRights;
}

// Can be run again without harm: the functions are replaced, the old constraints are dropped only
// if present, and a partition that already refers to its month's passes is skipped. The month is
// cut from the partition's name from its sixth character, so pass_2026_12 gives 2026_12 and
// pass_default gives default, which means the default partitions are treated like a month. A pass
// partition named otherwise would break the lookup of its command and card_attribute tables.
std::string MonthReferencesStep() {
    // The functions come first, so that a month made from then on gets its own references from
    // make_month. The measurement counts are left out of drop_month here, as a later step adds
    // them.
    return std::string(kMonthFunctions) + DropMonthFunction(false) + kMonthReferences;
}

// Tells how many passes the move would copy, exactly up to kPassesMovedAtOnce and as an estimate
// above it. An estimate is never at or below that limit, so a caller can compare the result with
// kPassesMovedAtOnce whichever way it was found.
Result<std::int64_t> PassesToMove(ServerConnection& connection) {
    // The LIMIT stops the count one row past the threshold, so a table of millions costs no more
    // than a small one. Were the threshold 1000, a table of 400 passes would give 400, and one of
    // 5000 would give 1001, which says only that there are more than 1000.
    Result<ServerRows> passes = connection.Run(
        "SELECT count(*) FROM (SELECT FROM brenkor.pass LIMIT $1) AS p",
        {static_cast<std::int64_t>(kPassesMovedAtOnce + 1)}, "counting the passes to move");
    if (!passes) {
        return passes.error();
    }
    if (passes->Int(0, 0) <= kPassesMovedAtOnce) {
        return passes->Int(0, 0);
    }
    // reltuples is the planner's figure from the last vacuum or analyze, read without touching the
    // passes. It can be out of date, and is 0 or -1 for a table not yet analyzed; greatest lifts
    // such values to one above the threshold, in keeping with what the count has just shown.
    Result<ServerRows> estimate = connection.Run(
        "SELECT greatest(c.reltuples, $1)::bigint FROM pg_catalog.pg_class c "
        "WHERE c.oid = 'brenkor.pass'::regclass",
        {static_cast<std::int64_t>(kPassesMovedAtOnce + 1)}, "counting the passes to move");
    if (!estimate) {
        return estimate.error();
    }
    return estimate->Int(0, 0);
}

// Makes the partitions of the current month and the next two ahead of need, so that stores find
// them there. Run in December 2026 it asks for 2026_12, 2027_01 and 2027_02. Repeating it is
// cheap: make_month returns false for a month that exists before it locks the default partitions.
std::optional<StoreError> MakeComingMonths(ServerConnection& connection) {
    for (int later = 0; later < kComingMonths; ++later) {
        // Each month has a transaction of its own, so the locks on the default partitions are let
        // go between months, and months already committed stay if a later one fails.
        std::optional<StoreError> error =
            connection.InTransaction("BEGIN", [&connection, later]() -> Result<End> {
                // The true makes the timeout local to this transaction, so the connection's own
                // setting comes back afterwards. Without a timeout, a wait for the default
                // partitions' exclusive lock would hold up every store queued behind it.
                Result<ServerRows> made = connection.Run(
                    "SELECT pg_catalog.set_config('lock_timeout', '1s', true), "
                    "brenkor.make_month(brenkor.month_start("
                    "(extract(epoch FROM now()) * 1000)::bigint, $1))",
                    {static_cast<std::int64_t>(later)}, "making the coming months' partitions");
                // A false from make_month means the month was there already and is not an error,
                // so the value is not looked at.
                if (!made) {
                    return made.error();
                }
                return End::kCommit;
            });
        if (error) {
            return error;
        }
    }
    return std::nullopt;
}

// Lists the attached months, oldest first, with the passes in each. The bounds come from the
// catalog and not from the passes, so an empty month is listed with 0. The default partition has
// no bounds and is left out; PassesOutsideMonths covers it.
Result<std::vector<ServerMonth>> ServerMonths(ServerConnection& connection) {
    Result<ServerRows> bounds = connection.Run(kMonthBounds, {}, "reading the months");
    if (!bounds) {
        return bounds.error();
    }
    std::vector<ServerMonth> months;
    for (int row = 0; row < bounds->Count(); ++row) {
        // The start is included and the end is not, as in the partition's own bounds: a pass that
        // starts exactly at endMs belongs to the next month.
        ServerMonth month{bounds->Int(row, 0), bounds->Int(row, 1), 0};
        // Of one partition only, which the bounds pick out.
        Result<ServerRows> passes = connection.Run(
            "SELECT count(*) FROM brenkor.pass WHERE started_at >= $1 AND started_at < $2",
            {month.startMs, month.endMs}, "counting a month's passes");
        if (!passes) {
            return passes.error();
        }
        month.passes = passes->Int(0, 0);
        months.push_back(month);
    }
    return months;
}

// Sums up the default partition by station, with the count and the earliest and latest start,
// which show how far off a station's clock was. A pass can also be here because its month could
// not be made at once when it was stored; it leaves when make_month makes that month. No rows give
// an empty list.
Result<std::vector<StrayPasses>> PassesOutsideMonths(ServerConnection& connection) {
    Result<ServerRows> rows = connection.Run(
        "SELECT station, count(*), min(started_at), max(started_at) FROM brenkor.pass_default "
        "GROUP BY station ORDER BY station",
        {}, "reading the passes outside every month");
    if (!rows) {
        return rows.error();
    }
    std::vector<StrayPasses> strays;
    for (int row = 0; row < rows->Count(); ++row) {
        // The order follows the columns of the query: station, count, earliest start, latest
        // start.
        strays.push_back({std::string(rows->Text(row, 0)), rows->Int(row, 1), rows->Int(row, 2),
                          rows->Int(row, 3)});
    }
    return strays;
}

std::optional<StoreError> DropMonth(ServerConnection& connection, ServerMonth& month,
                                    const DropPatience& patience) {
    std::optional<StoreError> error;
    for (int attempt = 1; attempt <= patience.attempts; ++attempt) {
        // The pause falls between attempts only, so 3 attempts make at most 2 pauses. It is taken
        // outside the transaction, which leaves the stores that queued behind the last attempt
        // time to get through.
        if (attempt > 1) {
            std::this_thread::sleep_for(patience.pause);
        }
        // Each attempt is a fresh transaction, because PostgreSQL refuses further statements in
        // one where a lock wait has timed out. The timeout applies to each lock separately, so an
        // attempt that takes several can last longer than kDropLockWait.
        error = connection.InTransaction("BEGIN", [&connection, &month]() -> Result<End> {
            Result<ServerRows> dropped = connection.Run(
                "SELECT pg_catalog.set_config('lock_timeout', $1, true), "
                "brenkor.drop_month($2)",
                {kDropLockWait, month.startMs}, "dropping a month");
            if (!dropped) {
                return dropped.error();
            }
            // Column 0 is the text that set_config returns; the number of passes is column 1.
            month.passes = dropped->Int(0, 1);
            return End::kCommit;
        });
        // Only a busy server is worth another try. Success and every other kind of error end the
        // loop at once.
        if (!error || error->kind != Kind::kBusy) {
            return error;
        }
    }
    // Reached when every attempt found the tables busy, and returns the last of those errors.
    return error;
}

}  // namespace results
