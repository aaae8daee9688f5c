// The measurements' figures of the line's server from the counts it keeps (measure_counts.h).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/common/filter_sql.h"
#include "results/common/pass_rows.h"
#include "results/common/record_text.h"
#include "results/server/count_period.h"
#include "results/server/pg_connection.h"
#include "results/server/server_store.h"

namespace results {
namespace {

using End = ServerConnection::End;

// REPEATABLE READ gives every statement of the transaction the same snapshot; under READ COMMITTED
// each statement would take its own, and passes stored between two of them would show up in one
// and not the other.
constexpr const char* kSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

// A limit as a parameter that PostgreSQL reads back to the same double; NULL for none.
SqlParam Limit(std::optional<double> value) {
    if (!value) {
        // The typed empty optional picks the constructor that leaves the parameter NULL; a bare
        // std::nullopt would fit both optional constructors of SqlParam.
        return SqlParam(std::optional<std::string>());
    }
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back to the same double,
    // 0.1 as "0.1", which fits well within 32 characters. It writes no terminating zero, so the
    // string is built up to end.
    auto [end, result] = std::to_chars(text, text + sizeof text, *value);
    return SqlParam(std::string(text, result == std::errc() ? end : text));
}

std::optional<std::string> OptionalText(const ServerRows& rows, int row, int column) {
    if (rows.IsNull(row, column)) {
        return std::nullopt;
    }
    return RecordBytesOrText(rows.Text(row, column));
}

// Reads four neighbouring columns from first on: name, low, high, unit. Each query that uses it
// must select them in this order; they start at column 3 for the hours and at 0 for the bins.
MeasureGroup GroupOfRow(const ServerRows& rows, int row, int first) {
    return {RecordBytesOrText(rows.Text(row, first)), rows.OptionalReal(row, first + 1),
            rows.OptionalReal(row, first + 2), OptionalText(rows, row, first + 3)};
}

}  // namespace

Result<std::optional<MeasureCounts>> ServerStore::CountMeasures(const PassFilter& filter) {
    // The queries below narrow the counts by hour only, so these filters can't be applied to them.
    // The result is then a success holding nullopt, which callers must tell apart from an error.
    if (filter.card || filter.verdict || filter.station || filter.planSha) {
        return std::optional<MeasureCounts>();
    }
    const SplitPeriod period = Split(filter);
    std::vector<SqlParam> values;
    std::string where;
    // Placeholders are numbered from the size of values after each push, so the upper bound is $2
    // when both bounds are set and $1 when it stands alone. It is exclusive: the hour it names is
    // left out.
    if (period.counted && period.counted->sinceMs) {
        values.emplace_back(*period.counted->sinceMs / kCountHourMs);
        where += " WHERE c.hour >= $" + std::to_string(values.size());
    }
    if (period.counted && period.counted->untilMs) {
        values.emplace_back(*period.counted->untilMs / kCountHourMs);
        where += (where.empty() ? " WHERE" : " AND") + std::string(" c.hour < $") +
                 std::to_string(values.size());
    }
    MeasureCounts counts;
    // One snapshot, so that the hours and the bins count the same values.
    std::optional<StoreError> error = m_connection->InTransaction(kSnapshot, [&]() -> Result<End> {
        if (period.counted) {
            // Rows come in no particular order, as the hours are sorted after the transaction. The
            // columns are read by position below, so a change to this list must be matched there.
            Result<ServerRows> hours = m_connection->Run(
                "SELECT c.hour, c.station, c.socket, c.name, c.low, c.high, c.unit, "
                "c.valued, c.missing, c.fails, c.sum, c.sum_squares, c.min, c.max, "
                "c.range_sum, c.ranges, c.first_value, c.last_value "
                "FROM brenkor.count_measure c" +
                    where,
                values, "reading the counts of measurements");
            if (!hours) {
                return hours.error();
            }
            for (int row = 0; row < hours->Count(); ++row) {
                const ServerRows& rows = *hours;
                MeasureHour hour{rows.Int(row, 0),
                                 RecordBytesOrText(rows.Text(row, 1)),
                                 static_cast<int>(rows.Int(row, 2)),
                                 GroupOfRow(rows, row, 3),
                                 {},
                                 {},
                                 {}};
                MeasureSums& sums = hour.sums;
                sums.values = rows.Int(row, 7);
                sums.missing = rows.Int(row, 8);
                sums.fails = rows.Int(row, 9);
                // NULL sums read as 0 so they can be added up, while min, max, first and last stay
                // nullopt, so an hour without values doesn't appear to have measured 0.
                sums.sum = rows.OptionalReal(row, 10).value_or(0);
                sums.sumOfSquares = rows.OptionalReal(row, 11).value_or(0);
                sums.min = rows.OptionalReal(row, 12);
                sums.max = rows.OptionalReal(row, 13);
                sums.movingRangeSum = rows.OptionalReal(row, 14).value_or(0);
                sums.movingRanges = rows.Int(row, 15);
                hour.first = rows.OptionalReal(row, 16);
                hour.last = rows.OptionalReal(row, 17);
                // Stations and sockets share an entry per group and hour: 40 values on one socket
                // and 35 on another give 75. The check keeps operator[] from creating entries of
                // zero.
                if (sums.values > 0) {
                    counts.hourValues[hour.group][hour.hour] += sums.values;
                }
                counts.hours.push_back(std::move(hour));
            }
            // Takes the same bounds and parameters as the hours, but sums over hours, stations and
            // sockets, leaving one row per group and bin.
            Result<ServerRows> bins = m_connection->Run(
                "SELECT c.name, c.low, c.high, c.unit, c.bin, sum(c.valued) "
                "FROM brenkor.count_measure_bin c" +
                    where + " GROUP BY 1, 2, 3, 4, 5",
                values, "reading the counts of measurements");
            if (!bins) {
                return bins.error();
            }
            for (int row = 0; row < bins->Count(); ++row) {
                counts.bins[GroupOfRow(*bins, row, 0)][bins->Int(row, 4)] += bins->Int(row, 5);
            }
        }
        // The edges are tallied from the measurements themselves, inside the same transaction, so
        // they match the snapshot of the counts. Without a counted period they are the only
        // source.
        for (const PassFilter& edge : period.edges) {
            MeasureHourTally tally;
            if (std::optional<StoreError> read =
                    ReadMeasures(edge, "", {}, kInOrderTaken, [&tally](const MeasureFact& f) {
                        tally.Add(f);
                        return true;
                    })) {
                return *read;
            }
            tally.AddTo(counts);
        }
        return End::kCommit;
    });
    if (error) {
        return *error;
    }
    // In the order of their hours, so that the ranges across hours follow each socket's values.
    std::stable_sort(counts.hours.begin(), counts.hours.end(),
                     [](const MeasureHour& a, const MeasureHour& b) { return a.hour < b.hour; });
    return std::optional<MeasureCounts>(std::move(counts));
}

// Gives up to most values of one group with fromMs <= start < beforeMs, oldest first.
Result<std::vector<MeasurePoint>> ServerStore::LatestValues(const PassFilter& filter,
                                                            const MeasureGroup& group,
                                                            std::size_t most, std::int64_t fromMs,
                                                            std::int64_t beforeMs) {
    // Converted here only to learn how many parameters the filter takes; ReadMeasures is given the
    // filter itself.
    Result<FilterSql> where = FilterToSql(filter, {.numbered = true}, "", 0);
    if (!where) {
        return where.error();
    }
    // The condition's parameters follow the filter's.
    const std::size_t first = where->values.size() + 1;
    // With two filter parameters first is 3, so at(0) is "$3" and at(5) is "$8".
    auto at = [first](std::size_t i) { return "$" + std::to_string(first + i); };
    // IS NOT DISTINCT FROM lets a NULL limit or unit match a NULL column, where = would match
    // nothing. The limits can be compared exactly because Limit sends text that reads back to the
    // same double.
    const std::string condition =
        " AND c.measure_value IS NOT NULL AND c.measure_name = " + at(0) +
        " AND c.measure_low IS NOT DISTINCT FROM " + at(1) + "::double precision" +
        " AND c.measure_high IS NOT DISTINCT FROM " + at(2) + "::double precision" +
        " AND c.measure_unit IS NOT DISTINCT FROM " + at(3) +
        "::text AND p.started_at >= " + at(4) + "::bigint AND p.started_at < " + at(5) + "::bigint";
    // Newest first, so that LIMIT keeps the latest values; seq and position settle ties between
    // equal start times.
    const std::string order =
        " ORDER BY p.started_at DESC, p.seq DESC, c.position DESC LIMIT " + std::to_string(most);
    std::vector<MeasurePoint> latest;
    std::optional<StoreError> error = m_connection->InTransaction(kSnapshot, [&]() -> Result<End> {
        // The parameters must stay in the order of at(0) to at(5): name, low, high, unit, from,
        // before.
        std::optional<StoreError> read =
            ReadMeasures(filter, condition,
                         {RecordText(group.name), Limit(group.low), Limit(group.high),
                          group.unit ? SqlParam(RecordText(*group.unit))
                                     : SqlParam(std::optional<std::string>()),
                          fromMs, beforeMs},
                         order.c_str(), [&latest](const MeasureFact& fact) {
                             // The value can be dereferenced because the condition leaves out rows
                             // whose measure_value is NULL.
                             latest.push_back({fact.startedAtMs, *fact.value,
                                               std::string(fact.station), fact.socket});
                             return true;
                         });
        if (read) {
            return *read;
        }
        return End::kCommit;
    });
    if (error) {
        return *error;
    }
    // With most at 3 and values started at 10, 20, 30, 40 and 50, the query gives 50, 40, 30,
    // turned here into 30, 40, 50.
    std::reverse(latest.begin(), latest.end());
    return latest;
}

}  // namespace results
