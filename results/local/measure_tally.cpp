/*
 * Keeps sums of measured values per hour, station, socket and group, and a histogram per hour and
 * group, in step with the stored passes. Add reads a pass's measured commands and, for each, finds
 * the group's id, loads the hour's row, updates it in memory with AddTo and writes it back.
 * Recount empties whole hours and runs Add over the passes still stored there. Read loads the
 * tables into a MeasureCounts. A pass must be stored before its Add, and removed before the
 * Recount of its hour; Add does not notice a pass that it has counted before.
 */
#include "results/local/measure_tally.h"

#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace results {
namespace {

// A value's place among the values of its hour: by start, then by arrival.
using Place = std::pair<std::int64_t, std::int64_t>;

// A row of tally_measure.
struct HourRow {
    // The sums, first and last hold offsets as OffsetOf gives them, while min and max hold the
    // values themselves. The places mean something only while first and last are set, and AddTo
    // sets those two together.
    MeasureSums sums;
    std::optional<double> first;
    Place firstAt;
    std::optional<double> last;
    Place lastAt;
};

// A measured command of a stored pass.
struct Measured {
    // Copied out of the database row, so that it stays valid while other statements run.
    std::int64_t startedAtMs = 0;
    std::string station;
    std::int64_t socket = 0;
    MeasureGroup group;
    std::optional<double> value;
    bool failed = false;
};

// Into the row as the server's count_measures adds it: a value stored between the hour's first
// and last counts its range to the last.
void AddTo(HourRow& row, const MeasureGroup& group, const Measured& measured, Place at) {
    MeasureSums& sums = row.sums;
    // Counted before the test for a value, so a failed command without one adds to both fails and
    // missing.
    sums.fails += measured.failed ? 1 : 0;
    if (!measured.value) {
        ++sums.missing;
        return;
    }
    const double value = *measured.value;
    const double offset = OffsetOf(group, value);
    ++sums.values;
    sums.sum += offset;
    sums.sumOfSquares += offset * offset;
    sums.min = sums.min ? std::min(*sums.min, value) : value;
    sums.max = sums.max ? std::max(*sums.max, value) : value;
    // The first value has no neighbour, so n values give n - 1 ranges. With offsets 1.0 at start
    // 100 and 1.5 at start 200 the sum is 0.5; a late 0.7 at start 50 comes before the first and
    // adds |1.0 - 0.7| = 0.3. This must run before first and last are moved below.
    if (row.first) {
        sums.movingRangeSum +=
            at < row.firstAt ? std::fabs(*row.first - offset) : std::fabs(offset - *row.last);
        ++sums.movingRanges;
    }
    if (!row.first || at < row.firstAt) {
        row.first = offset;
        row.firstAt = at;
    }
    // With >= a second value of the same pass, whose place is equal, becomes the last, while the <
    // above leaves the first as it was. So the values of one pass count in the order of its
    // commands.
    if (!row.last || at >= row.lastAt) {
        row.last = offset;
        row.lastAt = at;
    }
}

// Takes four parameters in a row from first on, in the order name, low, high, unit that both
// statements of GroupId use.
void BindGroup(Statement& statement, int first, const MeasureGroup& group) {
    statement.Bind(first, group.name);
    statement.BindReal(first + 1, group.low);
    statement.BindReal(first + 2, group.high);
    statement.BindOptional(first + 3, group.unit);
}

}  // namespace

// Looks in memory, then in the table, and adds the group when neither has it. An id is remembered
// as long as this object lives, so the object must not be used after a rollback, which could take
// the group's row away and leave its id here.
Result<std::int64_t> MeasureTallyRows::GroupId(const MeasureGroup& group) {
    if (auto known = m_groups.find(group); known != m_groups.end()) {
        return known->second;
    }
    // IS rather than =, because low, high and unit may be null and = is never true for a null: a
    // group without a limit would not be found and would be added again each time.
    Result<Statement*> find = m_statements.Prepared(
        "SELECT id FROM tally_measure_group WHERE name = ?1 AND low IS ?2 AND high IS ?3 "
        "AND unit IS ?4");
    if (!find) {
        return find.error();
    }
    BindGroup(**find, 1, group);
    Result<bool> found = (*find)->Next();
    if (!found) {
        return found.error();
    }
    std::int64_t id = 0;
    if (*found) {
        id = (*find)->Int(0);
    } else {
        Result<Statement*> add = m_statements.Prepared(
            "INSERT INTO tally_measure_group (name, low, high, unit) VALUES (?1, ?2, ?3, ?4)");
        if (!add) {
            return add.error();
        }
        BindGroup(**add, 1, group);
        if (std::optional<StoreError> error = (*add)->Run()) {
            return *error;
        }
        // Has to be read before another insert on this connection changes it.
        id = m_db->LastInsertId();
    }
    m_groups.emplace(group, id);
    return id;
}

std::optional<StoreError> MeasureTallyRows::Add(std::int64_t seq) {
    Result<Statement*> read = m_statements.Prepared(
        "SELECT p.started_at, p.station, p.socket, c.measure_name, c.measure_value, "
        "c.measure_low, c.measure_high, c.measure_unit, c.measure_outcome "
        "FROM command c JOIN pass p ON p.seq = c.pass "
        "WHERE c.pass = ?1 AND c.measure_name IS NOT NULL ORDER BY c.position");
    if (!read) {
        return read.error();
    }
    Statement& rows = **read;
    rows.Bind(1, seq);
    // Collected in full first, so the read is over before the statements below write. A pass
    // without measured commands leaves this empty and changes nothing.
    std::vector<Measured> measured;
    if (std::optional<StoreError> error = EachRow(rows, [&measured](Statement& row) {
            measured.push_back({row.Int(0), row.Text(1), row.Int(2),
                                MeasureGroup{row.Text(3), row.OptionalReal(5), row.OptionalReal(6),
                                             row.OptionalText(7)},
                                row.OptionalReal(4), row.Int(8) == 1});
            return true;
        })) {
        return error;
    }
    // Each command goes through load, add and write by itself: two commands of a pass may fall in
    // the same row, and the second must find what the first wrote.
    for (const Measured& m : measured) {
        Result<std::int64_t> group = GroupId(m.group);
        if (!group) {
            return group.error();
        }
        const std::int64_t hour = MeasureHourOf(m.startedAtMs);
        Result<Statement*> current = m_statements.Prepared(
            "SELECT valued, missing, fails, sum, sum_squares, min, max, range_sum, ranges, "
            "first_value, first_at, first_seq, last_value, last_at, last_seq "
            "FROM tally_measure WHERE hour = ?1 AND station = ?2 AND socket = ?3 "
            "AND measure_group = ?4");
        if (!current) {
            return current.error();
        }
        Statement& now = **current;
        now.Bind(1, hour);
        now.Bind(2, m.station);
        now.Bind(3, m.socket);
        now.Bind(4, *group);
        Result<bool> found = now.Next();
        if (!found) {
            return found.error();
        }
        // Without a stored row this stays as it is, with no first or last, and the command becomes
        // the first in its hour.
        HourRow row;
        if (*found) {
            row.sums = {now.Int(0),
                        now.Int(1),
                        now.Int(2),
                        now.OptionalReal(3).value_or(0),
                        now.OptionalReal(4).value_or(0),
                        now.OptionalReal(5),
                        now.OptionalReal(6),
                        now.OptionalReal(7).value_or(0),
                        now.Int(8)};
            // A row that has only missing values so far has a null here and the places 0, 0. AddTo
            // tests first and last before it compares places, so those zeros never count as a
            // start.
            row.first = now.OptionalReal(9);
            row.firstAt = {now.Int(10), now.Int(11)};
            row.last = now.OptionalReal(12);
            row.lastAt = {now.Int(13), now.Int(14)};
        }
        AddTo(row, m.group, m, {m.startedAtMs, seq});

        // A replaced row keeps nothing of the old one, so every column has to be written,
        // including those that this command did not change.
        Result<Statement*> write = m_statements.Prepared(
            "INSERT OR REPLACE INTO tally_measure (hour, station, socket, measure_group, valued, "
            "missing, fails, sum, sum_squares, min, max, range_sum, ranges, first_value, "
            "first_at, first_seq, last_value, last_at, last_seq) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
            "?18, ?19)");
        if (!write) {
            return write.error();
        }
        Statement& put = **write;
        put.Bind(1, hour);
        put.Bind(2, m.station);
        put.Bind(3, m.socket);
        put.Bind(4, *group);
        put.Bind(5, row.sums.values);
        put.Bind(6, row.sums.missing);
        put.Bind(7, row.sums.fails);
        put.BindReal(8, row.sums.sum);
        put.BindReal(9, row.sums.sumOfSquares);
        put.BindReal(10, row.sums.min);
        put.BindReal(11, row.sums.max);
        put.BindReal(12, row.sums.movingRangeSum);
        put.Bind(13, row.sums.movingRanges);
        put.BindReal(14, row.first);
        put.Bind(15, row.firstAt.first);
        put.Bind(16, row.firstAt.second);
        put.BindReal(17, row.last);
        put.Bind(18, row.lastAt.first);
        put.Bind(19, row.lastAt.second);
        if (std::optional<StoreError> error = put.Run()) {
            return error;
        }
        // A missing value is counted in the row above but has no bin.
        if (!m.value) {
            continue;
        }
        // The first value of a bin inserts 1 and later ones add 1. Bins are not kept by station or
        // socket, unlike the rows above.
        Result<Statement*> bin = m_statements.Prepared(
            "INSERT INTO tally_measure_bin (hour, measure_group, bin, valued) "
            "VALUES (?1, ?2, ?3, 1) "
            "ON CONFLICT (hour, measure_group, bin) DO UPDATE SET valued = valued + 1");
        if (!bin) {
            return bin.error();
        }
        (*bin)->Bind(1, hour);
        (*bin)->Bind(2, *group);
        (*bin)->Bind(3, BinOf(m.group, *m.value));
        if (std::optional<StoreError> error = (*bin)->Run()) {
            return error;
        }
    }
    return std::nullopt;
}

// Counts from scratch because a minimum, a first value or a moving range cannot be taken back out
// of a sum. An hour with no passes left ends up with no rows.
std::optional<StoreError> MeasureTallyRows::Recount(const std::set<std::int64_t>& hours) {
    for (std::int64_t hour : hours) {
        // Both tables are emptied for the hour at all stations, since the passes read below are
        // those of all stations too; a row left over would be counted twice.
        for (const char* sql : {"DELETE FROM tally_measure WHERE hour = ?1",
                                "DELETE FROM tally_measure_bin WHERE hour = ?1"}) {
            Result<Statement*> clear = m_statements.Prepared(sql);
            if (!clear) {
                return clear.error();
            }
            (*clear)->Bind(1, hour);
            if (std::optional<StoreError> error = (*clear)->Run()) {
                return error;
            }
        }
        // The end is exclusive: hour 2 takes starts from 2 * kMeasureHourMs up to, but not
        // including, 3 * kMeasureHourMs. In this order each value comes after the last, so each
        // moving range is between neighbours, whatever order the passes were first stored in.
        Result<Statement*> left = m_statements.Prepared(
            "SELECT seq FROM pass WHERE started_at >= ?1 AND started_at < ?2 "
            "ORDER BY started_at, seq");
        if (!left) {
            return left.error();
        }
        (*left)->Bind(1, hour * kMeasureHourMs);
        (*left)->Bind(2, (hour + 1) * kMeasureHourMs);
        // The list is completed before Add starts to run statements of its own.
        std::vector<std::int64_t> seqs;
        if (std::optional<StoreError> error = EachRow(**left, [&seqs](Statement& row) {
                seqs.push_back(row.Int(0));
                return true;
            })) {
            return error;
        }
        for (std::int64_t seq : seqs) {
            if (std::optional<StoreError> error = Add(seq)) {
                return error;
            }
        }
    }
    return std::nullopt;
}

Result<MeasureCounts> MeasureTallyRows::Read(Database& db) {
    MeasureCounts counts;
    std::optional<StoreError> error = EachRow(
        db,
        "SELECT t.hour, t.station, t.socket, g.name, g.low, g.high, g.unit, t.valued, t.missing, "
        "t.fails, t.sum, t.sum_squares, t.min, t.max, t.range_sum, t.ranges, t.first_value, "
        "t.last_value FROM tally_measure t JOIN tally_measure_group g ON g.id = t.measure_group "
        "ORDER BY t.hour",
        [&counts](Statement& h) {
            // The sums read a null as 0, but min, max, first and last stay empty, so an hour
            // without values does not appear to have measured 0.
            MeasureHour hour{h.Int(0),
                             h.Text(1),
                             static_cast<int>(h.Int(2)),
                             {h.Text(3), h.OptionalReal(4), h.OptionalReal(5), h.OptionalText(6)},
                             {h.Int(7), h.Int(8), h.Int(9), h.OptionalReal(10).value_or(0),
                              h.OptionalReal(11).value_or(0), h.OptionalReal(12),
                              h.OptionalReal(13), h.OptionalReal(14).value_or(0), h.Int(15)},
                             h.OptionalReal(16),
                             h.OptionalReal(17)};
            // Adds up the stations and sockets: 3 values at one socket and 4 at another in the
            // same hour give 7. An hour with only missing values gets no entry. This has to come
            // before hour is moved from.
            if (hour.sums.values > 0) {
                counts.hourValues[hour.group][hour.hour] += hour.sums.values;
            }
            counts.hours.push_back(std::move(hour));
        });
    if (!error) {
        // Summed over the hours, so the histogram of a group covers the whole time that the tables
        // hold.
        error = EachRow(db,
                        "SELECT g.name, g.low, g.high, g.unit, b.bin, sum(b.valued) "
                        "FROM tally_measure_bin b JOIN tally_measure_group g "
                        "ON g.id = b.measure_group GROUP BY b.measure_group, b.bin",
                        [&counts](Statement& b) {
                            counts.bins[{b.Text(0), b.OptionalReal(1), b.OptionalReal(2),
                                         b.OptionalText(3)}][b.Int(4)] += b.Int(5);
                        });
    }
    if (error) {
        return *error;
    }
    return counts;
}

}  // namespace results
