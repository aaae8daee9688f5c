/*
 * Builds the SQL text that makes the line's pass counts, and runs none of it. On the server
 * brenkor.count_pass reads a pass already stored, finds its place among its card's passes and
 * hands the changes to brenkor.add_counts, which adds them to count_hour and, for a new pass, to
 * count_duration. brenkor.recount empties both tables and fills them from the passes by the same
 * expressions, so a change to how a row's hour, reason, loop index or bin is worked out belongs in
 * add_counts and recount alike. The bin's width is written into the text before it is returned.
 */
#include "results/server/pass_counts.h"

namespace results {
namespace {

// Counts of the passes, kept by the station interface in the transaction that stores each,
// so that the figures of a month of the line read them rather than its passes. A row counts
// the passes of one hour (of their start, UTC, counted from the epoch) with the same station,
// socket, plan, verdict, failing step (0 for none), reason (of a FAIL pass without a failing
// step, else '') and loop index (-1 outside a loop). Of them:
//   new_cards            the passes that are their card's first (an IMEI's earliest pass, by
//                        start and then by arrival);
//   new_cards_retested   of those, the ones whose card has another pass;
//   lone_passes          the passes without an IMEI;
//   first_judged         the passes that are their card's first with a verdict;
//   first_judged_passed  of those, the passed ones.
// Durations are counted by the same hour, station, socket, plan and verdict in bins of
// kDurationBinMs (bin = duration / width, rounded down).
constexpr const char* kCounts = R"sql(
CREATE TABLE brenkor.count_hour (
    hour bigint NOT NULL,
    station text NOT NULL,
    socket integer NOT NULL,
    plan integer NOT NULL,
    verdict text NOT NULL,
    failed_step integer NOT NULL,
    reason text NOT NULL,
    loop_index integer NOT NULL,
    passes bigint NOT NULL,
    new_cards bigint NOT NULL,
    new_cards_retested bigint NOT NULL,
    lone_passes bigint NOT NULL,
    first_judged bigint NOT NULL,
    first_judged_passed bigint NOT NULL
);
CREATE UNIQUE INDEX count_hour_key ON brenkor.count_hour
    (hour, md5(station), socket, plan, verdict, failed_step, md5(reason), loop_index);
CREATE TABLE brenkor.count_duration (
    hour bigint NOT NULL,
    station text NOT NULL,
    socket integer NOT NULL,
    plan integer NOT NULL,
    verdict text NOT NULL,
    bin integer NOT NULL,
    passes bigint NOT NULL
);
CREATE UNIQUE INDEX count_duration_key ON brenkor.count_duration
    (hour, md5(station), socket, plan, verdict, bin);

-- Adds to the counts of the row of a stored pass; its duration too when it adds a pass.
CREATE OR REPLACE FUNCTION brenkor.add_counts(pass_seq bigint, pass_started_at bigint,
                                              passes integer, new_cards integer,
                                              retested integer, lone integer, judged integer,
                                              judged_passed integer) RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
#variable_conflict use_column
BEGIN
    INSERT INTO brenkor.count_hour AS k
        (hour, station, socket, plan, verdict, failed_step, reason, loop_index, passes,
         new_cards, new_cards_retested, lone_passes, first_judged, first_judged_passed)
    SELECT floor(p.started_at / 3600000.0)::bigint, p.station, p.socket, p.plan, p.verdict,
           coalesce(p.failed_step, 0),
           CASE WHEN p.verdict = 'FAIL' AND p.failed_step IS NULL
                THEN coalesce(p.reason, '') ELSE '' END,
           coalesce(p.loop_index, -1), add_counts.passes, add_counts.new_cards,
           add_counts.retested, add_counts.lone, add_counts.judged, add_counts.judged_passed
    FROM brenkor.pass p
    WHERE p.seq = add_counts.pass_seq AND p.started_at = add_counts.pass_started_at
    ON CONFLICT (hour, md5(station), socket, plan, verdict, failed_step, md5(reason),
                 loop_index)
    DO UPDATE SET passes = k.passes + excluded.passes,
                  new_cards = k.new_cards + excluded.new_cards,
                  new_cards_retested = k.new_cards_retested + excluded.new_cards_retested,
                  lone_passes = k.lone_passes + excluded.lone_passes,
                  first_judged = k.first_judged + excluded.first_judged,
                  first_judged_passed = k.first_judged_passed + excluded.first_judged_passed;
    IF add_counts.passes <> 0 THEN
        INSERT INTO brenkor.count_duration AS d
            (hour, station, socket, plan, verdict, bin, passes)
        SELECT floor(p.started_at / 3600000.0)::bigint, p.station, p.socket, p.plan,
               p.verdict, floor(p.duration_ms / %BIN%.0)::integer, add_counts.passes
        FROM brenkor.pass p
        WHERE p.seq = add_counts.pass_seq AND p.started_at = add_counts.pass_started_at
        ON CONFLICT (hour, md5(station), socket, plan, verdict, bin)
        DO UPDATE SET passes = d.passes + excluded.passes;
    END IF;
END
$function$;

-- Counts a pass just stored. A card's first pass, and its first judged one, may arrive after
-- later ones (a station's backlog): the one that was first gives its marks to it. The card's
-- other passes are looked for once, and their first judged one only when that is not the
-- first.
CREATE OR REPLACE FUNCTION brenkor.count_pass(pass_seq bigint, pass_started_at bigint)
    RETURNS void LANGUAGE plpgsql SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
DECLARE
    card_of text;
    verdict_of text;
    other record;
    others integer := 0;
    first_seq bigint;
    first_started_at bigint;
    first_verdict text;
    judged_seq bigint;
    judged_started_at bigint;
    judged_verdict text;
    new_card integer := 0;
    retested integer := 0;
    judged integer := 0;
    judged_passed integer := 0;
BEGIN
    SELECT p.card, p.verdict INTO card_of, verdict_of FROM brenkor.pass p
    WHERE p.seq = pass_seq AND p.started_at = pass_started_at;
    IF card_of IS NULL THEN
        PERFORM brenkor.add_counts(pass_seq, pass_started_at, 1, 0, 0, 1, 0, 0);
        RETURN;
    END IF;
    FOR other IN SELECT p.seq, p.started_at, p.verdict FROM brenkor.pass p
                 WHERE substr(p.card, 1, 64) = substr(card_of, 1, 64) AND p.card = card_of
                   AND p.seq <> pass_seq
                 ORDER BY p.started_at, p.seq
                 LIMIT 2 LOOP
        others := others + 1;
        IF others = 1 THEN
            first_seq := other.seq;
            first_started_at := other.started_at;
            first_verdict := other.verdict;
        END IF;
    END LOOP;
    IF others = 0 THEN
        new_card := 1;
    ELSIF (pass_started_at, pass_seq) < (first_started_at, first_seq) THEN
        PERFORM brenkor.add_counts(first_seq, first_started_at, 0, -1,
                                   CASE WHEN others > 1 THEN -1 ELSE 0 END, 0, 0, 0);
        new_card := 1;
        retested := 1;
    ELSIF others = 1 THEN
        PERFORM brenkor.add_counts(first_seq, first_started_at, 0, 0, 1, 0, 0, 0);
    END IF;
    IF verdict_of <> 'NONE' THEN
        IF first_verdict <> 'NONE' THEN
            judged_seq := first_seq;
            judged_started_at := first_started_at;
            judged_verdict := first_verdict;
        ELSIF others > 0 THEN
            SELECT p.seq, p.started_at, p.verdict
            INTO judged_seq, judged_started_at, judged_verdict
            FROM brenkor.pass p
            WHERE substr(p.card, 1, 64) = substr(card_of, 1, 64) AND p.card = card_of
              AND p.seq <> pass_seq AND p.verdict <> 'NONE'
            ORDER BY p.started_at, p.seq
            LIMIT 1;
        END IF;
        IF judged_seq IS NULL THEN
            judged := 1;
        ELSIF (pass_started_at, pass_seq) < (judged_started_at, judged_seq) THEN
            PERFORM brenkor.add_counts(judged_seq, judged_started_at, 0, 0, 0, 0, -1,
                                       -(judged_verdict = 'PASS')::integer);
            judged := 1;
        END IF;
        judged_passed := judged * (verdict_of = 'PASS')::integer;
    END IF;
    PERFORM brenkor.add_counts(pass_seq, pass_started_at, 1, new_card, retested, 0, judged,
                               judged_passed);
END
$function$;

)sql";

// Made again by a later step that changes them.
constexpr const char* kFunctions = R"sql(
-- The counts of every stored pass made again from the passes, for passes stored without the
-- station interface (a server moved from version 3).
CREATE OR REPLACE FUNCTION brenkor.recount() RETURNS void
    LANGUAGE sql SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
        DELETE FROM brenkor.count_hour;
        DELETE FROM brenkor.count_duration;
        INSERT INTO brenkor.count_hour
            (hour, station, socket, plan, verdict, failed_step, reason, loop_index, passes,
             new_cards, new_cards_retested, lone_passes, first_judged, first_judged_passed)
        SELECT r.hour, r.station, r.socket, r.plan, r.verdict, r.failed_step, r.reason,
               r.loop_index, count(*),
               count(*) FILTER (WHERE r.card IS NOT NULL AND r.card_rank = 1),
               count(*) FILTER (WHERE r.card IS NOT NULL AND r.card_rank = 1
                                  AND r.card_passes > 1),
               count(*) FILTER (WHERE r.card IS NULL),
               count(*) FILTER (WHERE r.card IS NOT NULL AND r.verdict <> 'NONE'
                                  AND r.judged_rank = 1),
               count(*) FILTER (WHERE r.card IS NOT NULL AND r.verdict = 'PASS'
                                  AND r.judged_rank = 1)
        FROM (SELECT floor(p.started_at / 3600000.0)::bigint AS hour, p.station, p.socket,
                     p.plan, p.verdict, coalesce(p.failed_step, 0) AS failed_step,
                     CASE WHEN p.verdict = 'FAIL' AND p.failed_step IS NULL
                          THEN coalesce(p.reason, '') ELSE '' END AS reason,
                     coalesce(p.loop_index, -1) AS loop_index, p.card,
                     row_number() OVER (PARTITION BY p.card
                                        ORDER BY p.started_at, p.seq) AS card_rank,
                     count(*) OVER (PARTITION BY p.card) AS card_passes,
                     row_number() OVER (PARTITION BY p.card, p.verdict <> 'NONE'
                                        ORDER BY p.started_at, p.seq) AS judged_rank
              FROM brenkor.pass p) AS r
        GROUP BY r.hour, r.station, r.socket, r.plan, r.verdict, r.failed_step, r.reason,
                 r.loop_index;
        INSERT INTO brenkor.count_duration (hour, station, socket, plan, verdict, bin, passes)
        SELECT floor(p.started_at / 3600000.0)::bigint, p.station, p.socket, p.plan, p.verdict,
               floor(p.duration_ms / %BIN%.0)::integer, count(*)
        FROM brenkor.pass p
        GROUP BY 1, 2, 3, 4, 5, 6;
$function$;
)sql";

// Puts kDurationBinMs into the SQL. With a width of 100, `duration_ms / %BIN%.0` becomes
// `duration_ms / 100.0`, and a pass of 1234 ms lands in bin 12. The `.0` comes from the SQL text,
// so the width has to be a whole number, and not 0. The server's functions keep the number they
// were made with: after a change of the constant both add_counts and recount must be made again,
// and rows already counted keep the old width until brenkor.recount has run.
std::string WithBinWidth(std::string sql) {
    const std::string bin = std::to_string(kDurationBinMs);
    // Each search starts at the digits just written, which hold no `%`, so no place is replaced
    // twice and the loop ends with the first search that finds nothing. A text without the mark
    // comes back as it was.
    for (std::size_t at = sql.find("%BIN%"); at != std::string::npos; at = sql.find("%BIN%", at)) {
        // 5 is the length of `%BIN%`: with a mark of another length, part of it would stay in the
        // SQL or the text behind it would be lost.
        sql.replace(at, 5, bin);
    }
    return sql;
}

}  // namespace

// A late arrival under count_pass, for example: a card's one stored pass started at 1000 with
// PASS, and now one that started at 500 with FAIL is stored. The older pass gives up new_cards,
// then first_judged and first_judged_passed (-1 each), with passes 0, so its duration is not
// counted again. The new pass adds 1 to passes, new_cards, new_cards_retested and first_judged,
// and 0 to first_judged_passed. The pass has to be in brenkor.pass before the call: add_counts
// selects its key columns from there and adds nothing when it finds no row.
std::string PassCountsSql() {
    // `+ 1` steps over the newline that opens the raw string. kFunctions has to follow kCounts:
    // recount is a LANGUAGE sql function, whose body the server checks when it is made, so the
    // tables it names must exist by then. The tables come from a plain CREATE TABLE, so the whole
    // text fails on a server that already has them.
    return WithBinWidth(std::string(kCounts + 1) + kFunctions);
}

// Gives brenkor.recount alone; the tables, add_counts and count_pass are in kCounts and stay as
// the server has them. CREATE OR REPLACE lets it run where the function exists, and making it
// counts nothing: the figures change when recount is called. Its ranks go by start and then by
// seq, the order in which count_pass compares passes, so equal starts fall the same way in both:
// of seq 7 and 9 with one start, 7 is the first.
std::string PassCountFunctionsSql() {
    return WithBinWidth(kFunctions);
}

}  // namespace results
