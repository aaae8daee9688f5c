#include "results/server/measure_counts.h"

#include "results/server/monthly_partitions.h"

namespace results {
namespace {

// Counts of the measurements, kept by the station interface as it stores each pass, so that the
// figures of a month read them rather than its commands. A row counts the values of a group
// (name, limits, unit) on one station's socket in one hour (of the pass's start, UTC, from the
// epoch) as MeasureSums does: sums of the values less the group's centre (at most 1e100 either
// way, OffsetOf), the FAILs and the replies without a number, and the moving ranges within the
// hour; with the first and last value of the hour less the centre, by start and then by
// arrival, from which the ranges across hours follow. A value
// stored between the first and the last of its hour (a backlog sent out of order) counts its
// range to the last. The bins count the values of a group in an hour by BinOf.
//
// Keys are NULL where a group has no limit or unit: they compare as equal.
constexpr const char* kMeasureCounts = R"sql(
CREATE TABLE brenkor.count_measure (
    hour bigint NOT NULL,
    station text NOT NULL,
    socket integer NOT NULL,
    name text NOT NULL,
    low double precision,
    high double precision,
    unit text,
    valued bigint NOT NULL,
    missing bigint NOT NULL,
    fails bigint NOT NULL,
    sum double precision NOT NULL,
    sum_squares double precision NOT NULL,
    min double precision,
    max double precision,
    range_sum double precision NOT NULL,
    ranges bigint NOT NULL,
    first_value double precision,
    first_at bigint,
    first_seq bigint,
    last_value double precision,
    last_at bigint,
    last_seq bigint
);
CREATE UNIQUE INDEX count_measure_key ON brenkor.count_measure
    (hour, md5(station), socket, md5(name), low, high, md5(unit)) NULLS NOT DISTINCT;
CREATE TABLE brenkor.count_measure_bin (
    hour bigint NOT NULL,
    name text NOT NULL,
    low double precision,
    high double precision,
    unit text,
    bin bigint NOT NULL,
    valued bigint NOT NULL
);
CREATE UNIQUE INDEX count_measure_bin_key ON brenkor.count_measure_bin
    (hour, md5(name), low, high, md5(unit), bin) NULLS NOT DISTINCT;

-- Counts the measurements of a pass just stored, one at a time, so that a plan that measures a
-- name twice counts both.
CREATE OR REPLACE FUNCTION brenkor.count_measures(pass_seq bigint, pass_started_at bigint)
    RETURNS void LANGUAGE plpgsql SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
#variable_conflict use_column
DECLARE
    m record;
BEGIN
    FOR m IN
        SELECT floor(p.started_at / 3600000.0)::bigint AS hour, p.station, p.socket,
               c.measure_name AS name, c.measure_low AS low, c.measure_high AS high,
               c.measure_unit AS unit, c.measure_value AS value,
               (c.measure_outcome = 1)::integer AS failed,
               greatest(-1e100::double precision, least(1e100::double precision, c.measure_value - CASE
                   WHEN c.measure_low IS NOT NULL AND c.measure_high IS NOT NULL
                   THEN (c.measure_low + c.measure_high) / 2
                   ELSE coalesce(c.measure_low, c.measure_high, 0) END)) AS offset_value,
               CASE WHEN c.measure_low IS NOT NULL AND c.measure_high IS NOT NULL
                         AND c.measure_high > c.measure_low
                    THEN (c.measure_high - c.measure_low) / 40
                    WHEN c.measure_low IS NOT NULL OR c.measure_high IS NOT NULL
                    THEN greatest(1, abs(coalesce(c.measure_low, c.measure_high))) / 40
                    ELSE 1 END AS bin_width
        FROM brenkor.command c JOIN brenkor.pass p
            ON p.seq = c.pass AND p.started_at = c.pass_started_at
        WHERE c.pass = pass_seq AND c.pass_started_at = pass_started_at
          AND c.measure_name IS NOT NULL
        ORDER BY c.position
    LOOP
        INSERT INTO brenkor.count_measure AS k
            (hour, station, socket, name, low, high, unit, valued, missing, fails, sum,
             sum_squares, min, max, range_sum, ranges, first_value, first_at, first_seq,
             last_value, last_at, last_seq)
        VALUES (m.hour, m.station, m.socket, m.name, m.low, m.high, m.unit,
                (m.value IS NOT NULL)::integer, (m.value IS NULL)::integer, m.failed,
                coalesce(m.offset_value, 0), coalesce(m.offset_value * m.offset_value, 0),
                m.value, m.value, 0, 0, m.offset_value,
                CASE WHEN m.value IS NOT NULL THEN pass_started_at END,
                CASE WHEN m.value IS NOT NULL THEN pass_seq END, m.offset_value,
                CASE WHEN m.value IS NOT NULL THEN pass_started_at END,
                CASE WHEN m.value IS NOT NULL THEN pass_seq END)
        ON CONFLICT (hour, md5(station), socket, md5(name), low, high, md5(unit))
        DO UPDATE SET
            valued = k.valued + excluded.valued,
            missing = k.missing + excluded.missing,
            fails = k.fails + excluded.fails,
            sum = k.sum + excluded.sum,
            sum_squares = k.sum_squares + excluded.sum_squares,
            min = least(k.min, excluded.min),
            max = greatest(k.max, excluded.max),
            range_sum = k.range_sum + CASE
                WHEN excluded.first_value IS NULL OR k.first_value IS NULL THEN 0
                WHEN (excluded.first_at, excluded.first_seq) < (k.first_at, k.first_seq)
                THEN abs(k.first_value - excluded.first_value)
                ELSE abs(excluded.first_value - k.last_value) END,
            ranges = k.ranges
                + (excluded.first_value IS NOT NULL AND k.first_value IS NOT NULL)::integer,
            first_value = CASE WHEN excluded.first_value IS NOT NULL
                                    AND (k.first_value IS NULL
                                         OR (excluded.first_at, excluded.first_seq)
                                            < (k.first_at, k.first_seq))
                               THEN excluded.first_value ELSE k.first_value END,
            first_at = CASE WHEN excluded.first_value IS NOT NULL
                                 AND (k.first_value IS NULL
                                      OR (excluded.first_at, excluded.first_seq)
                                         < (k.first_at, k.first_seq))
                            THEN excluded.first_at ELSE k.first_at END,
            first_seq = CASE WHEN excluded.first_value IS NOT NULL
                                  AND (k.first_value IS NULL
                                       OR (excluded.first_at, excluded.first_seq)
                                          < (k.first_at, k.first_seq))
                             THEN excluded.first_seq ELSE k.first_seq END,
            last_value = CASE WHEN excluded.last_value IS NOT NULL
                                   AND (k.last_value IS NULL
                                        OR (excluded.last_at, excluded.last_seq)
                                           >= (k.last_at, k.last_seq))
                              THEN excluded.last_value ELSE k.last_value END,
            last_at = CASE WHEN excluded.last_value IS NOT NULL
                                AND (k.last_value IS NULL
                                     OR (excluded.last_at, excluded.last_seq)
                                        >= (k.last_at, k.last_seq))
                           THEN excluded.last_at ELSE k.last_at END,
            last_seq = CASE WHEN excluded.last_value IS NOT NULL
                                 AND (k.last_value IS NULL
                                      OR (excluded.last_at, excluded.last_seq)
                                         >= (k.last_at, k.last_seq))
                            THEN excluded.last_seq ELSE k.last_seq END;
        IF m.value IS NOT NULL THEN
            INSERT INTO brenkor.count_measure_bin AS b
                (hour, name, low, high, unit, bin, valued)
            VALUES (m.hour, m.name, m.low, m.high, m.unit,
                    floor(greatest(-1e15::double precision,
                                   least(1e15::double precision, m.offset_value / m.bin_width)))::bigint,
                    1)
            ON CONFLICT (hour, md5(name), low, high, md5(unit), bin)
            DO UPDATE SET valued = b.valued + 1;
        END IF;
    END LOOP;
END
$function$;

REVOKE ALL ON FUNCTION brenkor.count_measures(bigint, bigint) FROM PUBLIC;
DO $$
BEGIN
    IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brenkor_reader') THEN
        GRANT SELECT ON brenkor.count_measure, brenkor.count_measure_bin TO brenkor_reader;
    END IF;
END
$$;
)sql";

}  // namespace

std::string MeasureCountsSql() {
    return std::string(kMeasureCounts + 1) + DropMonthFunction(true);
}

}  // namespace results
