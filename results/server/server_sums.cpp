// Statistics and reports of the line's server from the counts it keeps (pass_counts.h).
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "results/common/filter_sql.h"
#include "results/common/record_text.h"
#include "results/server/pass_counts.h"
#include "results/server/pg_connection.h"
#include "results/server/server_store.h"

namespace results {
namespace {

using End = ServerConnection::End;

constexpr std::int64_t kCountHourMs = 3'600'000;
constexpr std::size_t kWholeSha = 64;

Verdict CountedVerdict(std::string_view name) {
    return name == "PASS" ? Verdict::kPass : name == "FAIL" ? Verdict::kFail : Verdict::kNone;
}

// The filter as a condition on the count tables, with its values; nullopt when the counts
// cannot answer it: a card, a period that does not start and end on whole hours (UTC), or the
// start of a plan's hash.
struct CountFilter {
    std::string where;
    std::vector<SqlParam> values;
};

std::optional<CountFilter> CountFilterOf(const PassFilter& filter) {
    auto wholeHour = [](const std::optional<std::int64_t>& ms) {
        return !ms || *ms % kCountHourMs == 0;
    };
    if (filter.card || !wholeHour(filter.sinceMs) || !wholeHour(filter.untilMs) ||
        (filter.planSha && filter.planSha->size() != kWholeSha)) {
        return std::nullopt;
    }
    CountFilter counts;
    auto add = [&counts](const std::string& term, SqlParam value) {
        counts.values.push_back(std::move(value));
        counts.where += (counts.where.empty() ? " WHERE " : " AND ") + term + "$" +
                        std::to_string(counts.values.size());
    };
    if (filter.sinceMs) {
        add("c.hour >= ", *filter.sinceMs / kCountHourMs);
    }
    if (filter.untilMs) {
        add("c.hour < ", *filter.untilMs / kCountHourMs);
    }
    if (filter.station) {
        add("c.station = ", RecordText(*filter.station));
    }
    if (filter.verdict) {
        add("c.verdict = ", std::string(VerdictName(*filter.verdict)));
    }
    if (filter.planSha) {
        std::string sha = *filter.planSha;
        for (char& c : sha) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        add("c.plan IN (SELECT pl.id FROM brenkor.plan pl WHERE lower(pl.sha256) = ", sha);
        counts.where += ")";
    }
    return counts;
}

// Runs a query of the counts, each row through read.
std::optional<StoreError> EachCountRow(ServerConnection& server, const std::string& sql,
                                       const std::vector<SqlParam>& values,
                                       const std::function<void(const ServerRows&, int)>& read) {
    Result<ServerRows> rows = server.Run(sql, values, "reading the counts");
    if (!rows) {
        return rows.error();
    }
    for (int row = 0; row < rows->Count(); ++row) {
        read(*rows, row);
    }
    return std::nullopt;
}

}  // namespace

Result<std::optional<PassSums>> ServerStore::Sums(const PassFilter& filter) {
    std::optional<CountFilter> counts = CountFilterOf(filter);
    if (!counts) {
        return std::optional<PassSums>();
    }
    Result<FilterSql> passes =
        FilterToSql(filter, {.numbered = true}, kServerTables.schema, kServerKeyPrefix);
    if (!passes) {
        return passes.error();
    }
    std::vector<SqlParam> passValues;
    for (const auto& value : passes->values) {
        std::visit([&passValues](const auto& v) { passValues.emplace_back(v); }, value);
    }
    const std::string& where = counts->where;
    const std::vector<SqlParam>& values = counts->values;
    auto also = [&where](const char* term) {
        return where + (where.empty() ? " WHERE " : " AND ") + term;
    };
    PassSums sums;
    sums.durationBinMs = kDurationBinMs;
    std::map<std::int64_t, std::int64_t> failedSteps;
    std::map<std::string, std::int64_t> failedReasons;
    // One snapshot, so that every figure counts the same passes.
    std::optional<StoreError> error = m_connection->InTransaction(
        "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", [&]() -> Result<End> {
            // A month of a line has some 170,000 hours of sockets, which then group in memory
            // rather than being sorted on disk.
            std::optional<StoreError> read =
                m_connection->Exec("SET LOCAL work_mem = '64MB'", "setting up the reading");
            if (!read) {
                read = EachCountRow(*m_connection,
                                    "SELECT c.hour, c.station, c.socket, c.verdict, sum(c.passes) "
                                    "FROM brenkor.count_hour c" +
                                        where + " GROUP BY 1, 2, 3, 4",
                                    values, [&sums](const ServerRows& rows, int row) {
                                        sums.hours.push_back(
                                            {rows.Int(row, 0), RecordBytesOrText(rows.Text(row, 1)),
                                             static_cast<int>(rows.Int(row, 2)),
                                             CountedVerdict(rows.Text(row, 3)), rows.Int(row, 4)});
                                    });
            }
            if (!read) {
                read = EachCountRow(*m_connection,
                                    "SELECT c.hour, sum(c.new_cards + c.lone_passes) "
                                    "FROM brenkor.count_hour c" +
                                        where +
                                        " GROUP BY 1 HAVING sum(c.new_cards + c.lone_passes) > 0",
                                    values, [&sums](const ServerRows& rows, int row) {
                                        sums.hourCards[rows.Int(row, 0)] = rows.Int(row, 1);
                                    });
            }
            if (!read) {
                read = EachCountRow(
                    *m_connection,
                    "SELECT c.station, c.socket, sum(c.new_cards) FROM brenkor.count_hour c" +
                        where + " GROUP BY 1, 2 HAVING sum(c.new_cards) > 0",
                    values, [&sums](const ServerRows& rows, int row) {
                        sums.socketCards[{RecordBytesOrText(rows.Text(row, 0)),
                                          static_cast<int>(rows.Int(row, 1))}] = rows.Int(row, 2);
                    });
            }
            if (!read) {
                read = EachCountRow(
                    *m_connection,
                    "SELECT c.bin, c.verdict, sum(c.passes) FROM brenkor.count_duration c" + where +
                        " GROUP BY 1, 2 ORDER BY 1, 2",
                    values, [&sums](const ServerRows& rows, int row) {
                        // The middle of its bin stands for every duration in it.
                        sums.durations.push_back(
                            {rows.Int(row, 0) * kDurationBinMs + kDurationBinMs / 2,
                             CountedVerdict(rows.Text(row, 1)), rows.Int(row, 2)});
                    });
            }
            if (!read) {
                read = EachCountRow(
                    *m_connection,
                    "SELECT c.loop_index, c.verdict, sum(c.passes) FROM brenkor.count_hour c" +
                        also("c.loop_index >= 0") + " GROUP BY 1, 2 ORDER BY 1, 2",
                    values, [&sums](const ServerRows& rows, int row) {
                        sums.loops.push_back({static_cast<int>(rows.Int(row, 0)),
                                              CountedVerdict(rows.Text(row, 1)), rows.Int(row, 2)});
                    });
            }
            if (!read) {
                read = EachCountRow(
                    *m_connection,
                    "SELECT c.failed_step, c.reason, sum(c.passes) FROM brenkor.count_hour c" +
                        also("c.verdict = 'FAIL'") + " GROUP BY 1, 2",
                    values, [&](const ServerRows& rows, int row) {
                        if (rows.Int(row, 0) != 0) {
                            failedSteps[rows.Int(row, 0)] += rows.Int(row, 2);
                        } else {
                            failedReasons[RecordBytesOrText(rows.Text(row, 1))] += rows.Int(row, 2);
                        }
                    });
            }
            if (!read && !failedSteps.empty()) {
                std::string ids;
                for (const auto& [id, count] : failedSteps) {
                    ids += (ids.empty() ? "{" : ",") + std::to_string(id);
                }
                read = EachCountRow(*m_connection,
                                    "SELECT s.id, s.section, s.description FROM brenkor.step s "
                                    "WHERE s.id = ANY($1::integer[])",
                                    {ids + "}"}, [&](const ServerRows& rows, int row) {
                                        // Steps of different plans that read the same are one
                                        // failure.
                                        sums.failures[{RecordBytesOrText(rows.Text(row, 1)),
                                                       RecordBytesOrText(rows.Text(row, 2))}] +=
                                            failedSteps[rows.Int(row, 0)];
                                    });
            }
            if (!read) {
                read = EachCountRow(
                    *m_connection,
                    "SELECT coalesce(sum(c.new_cards), 0), coalesce(sum(c.new_cards_retested), 0), "
                    "coalesce(sum(c.first_judged), 0), coalesce(sum(c.first_judged_passed), 0) "
                    "FROM brenkor.count_hour c" +
                        where,
                    values, [&sums](const ServerRows& rows, int row) {
                        sums.cards = rows.Int(row, 0);
                        sums.cardsRetested = rows.Int(row, 1);
                        sums.judgedCards = rows.Int(row, 2);
                        sums.passedFirstCards = rows.Int(row, 3);
                    });
            }
            if (!read) {
                // The first and last start, from the passes' index of their start.
                read =
                    EachCountRow(*m_connection,
                                 "SELECT min(p.started_at), max(p.started_at) FROM brenkor.pass p" +
                                     passes->where,
                                 passValues, [&sums](const ServerRows& rows, int row) {
                                     if (!rows.IsNull(row, 0)) {
                                         sums.firstStartMs = rows.Int(row, 0);
                                         sums.lastStartMs = rows.Int(row, 1);
                                     }
                                 });
            }
            if (read) {
                return *read;
            }
            return End::kCommit;
        });
    if (error) {
        return *error;
    }
    for (const auto& [reason, count] : failedReasons) {
        sums.failures[{std::string(), reason}] += count;
    }
    return std::optional<PassSums>(std::move(sums));
}

Result<PassStats> ServerStore::Stats(const PassFilter& filter) {
    return StatsOfSumsOr(Sums(filter), [this, &filter] { return StatsOfPasses(filter); });
}

}  // namespace results
