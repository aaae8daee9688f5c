// Statistics and reports of the line's server from the counts it keeps (pass_counts.h).
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "results/common/filter_sql.h"
#include "results/common/record_text.h"
#include "results/server/count_period.h"
#include "results/server/pass_counts.h"
#include "results/server/pg_connection.h"
#include "results/server/server_store.h"

namespace results {
namespace {

using End = ServerConnection::End;

constexpr std::size_t kWholeSha = 64;

// Any name but PASS and FAIL becomes kNone, so an unknown text in a count row is counted as a pass
// without a verdict and raises no error.
Verdict CountedVerdict(std::string_view name) {
    return name == "PASS" ? Verdict::kPass : name == "FAIL" ? Verdict::kFail : Verdict::kNone;
}

// A filter of whole hours as a condition on the count tables, with its values.
struct CountFilter {
    // Either empty or starting with " WHERE ", so it can be put straight after a table aliased c;
    // empty means every row of that table.
    std::string where;
    // In the order of the placeholders: $1 is values[0]. A query using where must pass these
    // values unchanged, and any placeholder of its own would have to be numbered after them.
    std::vector<SqlParam> values;
};

// Expects since and until to fall on whole hours: the divisions below drop any remainder, so a
// bound inside an hour would take in or leave out that hour's passes as a block. Split provides
// such a filter. The card is not looked at here, as Sums turns such filters away first.
CountFilter CountFilterOf(const PassFilter& filter) {
    CountFilter counts;
    // The value is pushed before the text is built, so the size of the list is already its
    // placeholder number. With a station and a verdict only, this gives " WHERE c.station = $1 AND
    // c.verdict = $2".
    auto add = [&counts](const std::string& term, SqlParam value) {
        counts.values.push_back(std::move(value));
        counts.where += (counts.where.empty() ? " WHERE " : " AND ") + term + "$" +
                        std::to_string(counts.values.size());
    };
    // The period is half open: with since at 10 and until at 12 times kCountHourMs, hours 10 and
    // 11 are taken and hour 12 is not.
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
        // The plans whose hash starts so, as the passes' filter takes them.
        std::string sha = *filter.planSha;
        // SQL compares text by case, so a start typed in capitals is lowered first. The cast to
        // unsigned char is needed because tolower is undefined for negative char values.
        for (char& c : sha) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // The length is pushed by hand, not through add, because it is no condition of its own,
        // only an argument of substr. For "AB12" as the only filter the values are 4 and "ab12",
        // compared as substr(pl.sha256, 1, $1) = $2.
        counts.values.emplace_back(static_cast<std::int64_t>(sha.size()));
        const std::string length = "$" + std::to_string(counts.values.size());
        add("c.plan IN (SELECT pl.id FROM brenkor.plan pl WHERE substr(pl.sha256, 1, " + length +
                ") = ",
            sha);
        // Closes the subselect opened in the term above; it has to follow add, which puts the last
        // placeholder at the end of the text.
        counts.where += ")";
    }
    return counts;
}

// The sums of passes read one by one, as the counts keep them.
class FactSums {
public:
    // Call once for each pass. Whether a pass is the first of its card, or the first judged, is
    // taken from its facts and not worked out from the passes added, so the order of calls does
    // not matter.
    void Add(const PassFacts& pass) {
        // The hour's number, not its start in milliseconds: the same unit as c.hour, so that hours
        // from passes and from counts can stand in one list.
        const std::int64_t hour = HourFloor(pass.startedAtMs) / kCountHourMs;
        m_hours[{hour, std::string(pass.station), pass.socket, pass.verdict}] += 1;
        // A pass without a card counts as a card of its own here, matching new_cards + lone_passes
        // in the counts. Two passes of one new card and one pass without a card in the same hour
        // make 2.
        if (!pass.card || pass.firstOfCard) {
            m_hourCards[hour] += 1;
        }
        // Only passes with a card count from here on, as with new_cards alone. A card belongs to
        // the station and socket of its first pass, so a retest elsewhere does not count it again.
        if (pass.card && pass.firstOfCard) {
            m_socketCards[{std::string(pass.station), pass.socket}] += 1;
            m_cards += 1;
            m_cardsRetested += pass.cardRetested ? 1 : 0;
        }
        if (pass.card && pass.firstJudgedOfCard) {
            m_judgedCards += 1;
            m_passedFirstCards += pass.verdict == Verdict::kPass ? 1 : 0;
        }
        m_durations[{pass.durationMs / kDurationBinMs, pass.verdict}] += 1;
        if (pass.loopIndex) {
            m_loops[{*pass.loopIndex, pass.verdict}] += 1;
        }
        // Each failure goes under its step or, without one, under its reason, never both, so the
        // failures add up to the failed passes. One with neither is kept under the empty reason.
        if (pass.verdict == Verdict::kFail) {
            if (pass.failedStep) {
                m_failedSteps[*pass.failedStep] += 1;
            } else {
                m_failedReasons[std::string(pass.reason.value_or(""))] += 1;
            }
        }
    }

    // Into the sums and the failures by step and reason that the counts gave.
    void AddTo(PassSums& sums, std::map<std::pair<std::int64_t, Verdict>, std::int64_t>& bins,
               std::map<std::pair<int, Verdict>, std::int64_t>& loops,
               std::map<std::int64_t, std::int64_t>& failedSteps,
               std::map<std::string, std::int64_t>& failedReasons) const {
        // Hours are appended while the other figures are added up, so a key given twice would
        // stand twice in sums.hours. The passes read one by one lie in parts of an hour that the
        // counts were not asked for.
        for (const auto& [key, passes] : m_hours) {
            const auto& [hour, station, socket, verdict] = key;
            sums.hours.push_back({hour, station, socket, verdict, passes});
        }
        for (const auto& [hour, cards] : m_hourCards) {
            sums.hourCards[hour] += cards;
        }
        for (const auto& [socket, cards] : m_socketCards) {
            sums.socketCards[socket] += cards;
        }
        sums.cards += m_cards;
        sums.cardsRetested += m_cardsRetested;
        sums.judgedCards += m_judgedCards;
        sums.passedFirstCards += m_passedFirstCards;
        for (const auto& [bin, passes] : m_durations) {
            bins[bin] += passes;
        }
        for (const auto& [loop, passes] : m_loops) {
            loops[loop] += passes;
        }
        for (const auto& [step, passes] : m_failedSteps) {
            failedSteps[step] += passes;
        }
        for (const auto& [reason, passes] : m_failedReasons) {
            failedReasons[reason] += passes;
        }
    }

private:
    std::map<std::tuple<std::int64_t, std::string, int, Verdict>, std::int64_t> m_hours;
    std::map<std::int64_t, std::int64_t> m_hourCards;
    std::map<std::pair<std::string, int>, std::int64_t> m_socketCards;
    std::int64_t m_cards = 0;
    std::int64_t m_cardsRetested = 0;
    std::int64_t m_judgedCards = 0;
    std::int64_t m_passedFirstCards = 0;
    // Keyed by the bin's index, not by milliseconds; Sums turns the index into a duration at the
    // end.
    std::map<std::pair<std::int64_t, Verdict>, std::int64_t> m_durations;
    std::map<std::pair<int, Verdict>, std::int64_t> m_loops;
    std::map<std::int64_t, std::int64_t> m_failedSteps;
    std::map<std::string, std::int64_t> m_failedReasons;
};

// Runs a query of the counts, each row through read.
std::optional<StoreError> EachCountRow(ServerConnection& server, const std::string& sql,
                                       const std::vector<SqlParam>& values,
                                       const std::function<void(const ServerRows&, int)>& read) {
    // The whole result is fetched before the first row is handed on, so on an error read is never
    // called and nothing half counted reaches the sums.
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
    // The count tables are not filtered by card, so the answer is an empty optional, which is not
    // an error: the caller can still read the passes themselves.
    if (filter.card) {
        return std::optional<PassSums>();
    }
    // The SQL of the whole, unsplit filter, needed only for the first and last start further down.
    // Made before the transaction, so a filter that cannot be turned into SQL costs no round trip.
    Result<FilterSql> passes =
        FilterToSql(filter, {.numbered = true}, kServerTables.schema, kServerKeyPrefix);
    if (!passes) {
        return passes.error();
    }
    std::vector<SqlParam> passValues;
    for (const auto& value : passes->values) {
        std::visit([&passValues](const auto& v) { passValues.emplace_back(v); }, value);
    }
    const SplitPeriod period = Split(filter);
    // Without a whole hour in the period this is an unused, empty filter; count below then runs no
    // query, which matters because an empty condition would take in every hour kept.
    const CountFilter counts = CountFilterOf(period.counted.value_or(PassFilter{}));
    const std::string& where = counts.where;
    const std::vector<SqlParam>& values = counts.values;
    PassSums sums;
    sums.durationBinMs = kDurationBinMs;
    std::map<std::pair<std::int64_t, Verdict>, std::int64_t> bins;
    std::map<std::pair<int, Verdict>, std::int64_t> loops;
    std::map<std::int64_t, std::int64_t> failedSteps;
    std::map<std::string, std::int64_t> failedReasons;
    // One snapshot, so that every figure counts the same passes.
    std::optional<StoreError> error = m_connection->InTransaction(
        "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", [&]() -> Result<End> {
            // A month of a line has some 170,000 hours of sockets, which then group in memory
            // rather than being sorted on disk.
            std::optional<StoreError> read =
                m_connection->Exec("SET LOCAL work_mem = '64MB'", "setting up the reading");
            // The first error stays in read and turns every later step into a no-op, so the steps
            // can follow one another without a check after each.
            auto count = [&](const std::string& sql, const std::vector<SqlParam>& with,
                             const std::function<void(const ServerRows&, int)>& each) {
                if (!read && period.counted) {
                    read = EachCountRow(*m_connection, sql, with, each);
                }
            };
            count(
                "SELECT c.hour, c.station, c.socket, c.verdict, sum(c.passes) "
                "FROM brenkor.count_hour c" +
                    where + " GROUP BY 1, 2, 3, 4",
                values, [&sums](const ServerRows& rows, int row) {
                    sums.hours.push_back({rows.Int(row, 0), RecordBytesOrText(rows.Text(row, 1)),
                                          static_cast<int>(rows.Int(row, 2)),
                                          CountedVerdict(rows.Text(row, 3)), rows.Int(row, 4)});
                });
            // The rest of the hours' counts in one reading of them, a grouping set for each
            // figure, told apart by the columns it groups by (their bits in g are 0).
            count(
                "SELECT GROUPING(c.hour, c.station, c.socket, c.loop_index, c.verdict, "
                "c.failed_step, c.reason) AS g, c.hour, c.station, c.socket, c.loop_index, "
                "c.verdict, c.failed_step, c.reason, sum(c.passes), "
                "sum(c.new_cards + c.lone_passes), sum(c.new_cards), "
                "sum(c.new_cards_retested), sum(c.first_judged), sum(c.first_judged_passed) "
                "FROM brenkor.count_hour c" +
                    where +
                    " GROUP BY GROUPING SETS ((c.hour), (c.station, c.socket), "
                    "(c.loop_index, c.verdict), (c.verdict, c.failed_step, c.reason), ())",
                values, [&](const ServerRows& rows, int row) {
                    // GROUPING gives its first argument the highest bit and sets a bit for each
                    // column not grouped by. For the set (c.hour) g is 63, so by becomes 127 & ~63
                    // = 64, which is kHour; for () g is 127 and by is 0. The order here must
                    // follow the arguments in the query.
                    enum : std::int64_t {
                        kHour = 1 << 6,
                        kStation = 1 << 5,
                        kSocket = 1 << 4,
                        kLoop = 1 << 3,
                        kVerdict = 1 << 2,
                        kFailedStep = 1 << 1,
                        kReason = 1 << 0,
                        kAll = (1 << 7) - 1,
                    };
                    const std::int64_t by = kAll & ~rows.Int(row, 0);
                    // The sum is null in the row of the empty set (), which comes even when no
                    // count matches.
                    const std::int64_t passes = rows.IsNull(row, 8) ? 0 : rows.Int(row, 8);
                    // Hours without a new card are left out, as FactSums also makes no entry for
                    // them.
                    if (by == kHour && rows.Int(row, 9) > 0) {
                        sums.hourCards[rows.Int(row, 1)] = rows.Int(row, 9);
                    } else if (by == (kStation | kSocket) && rows.Int(row, 10) > 0) {
                        sums.socketCards[{RecordBytesOrText(rows.Text(row, 2)),
                                          static_cast<int>(rows.Int(row, 3))}] = rows.Int(row, 10);
                    } else if (by == (kLoop | kVerdict) && rows.Int(row, 4) >= 0) {
                        loops[{static_cast<int>(rows.Int(row, 4)),
                               CountedVerdict(rows.Text(row, 5))}] = passes;
                    } else if (by == (kVerdict | kFailedStep | kReason) &&
                               rows.Text(row, 5) == "FAIL") {
                        // Step 0 means that no step failed, and the reason counts instead. The set
                        // also groups by reason, so one step can come in several rows and has to
                        // be added up: step 7 with 3 and 2 passes under two reasons makes 5.
                        if (rows.Int(row, 6) != 0) {
                            failedSteps[rows.Int(row, 6)] += passes;
                        } else {
                            failedReasons[RecordBytesOrText(rows.Text(row, 7))] += passes;
                        }
                    } else if (by == 0 && !rows.IsNull(row, 8)) {
                        // Assigned, not added, so this has to run before the edges below add their
                        // cards to the same totals.
                        sums.cards = rows.Int(row, 10);
                        sums.cardsRetested = rows.Int(row, 11);
                        sums.judgedCards = rows.Int(row, 12);
                        sums.passedFirstCards = rows.Int(row, 13);
                    }
                });
            count(
                "SELECT c.bin, c.verdict, sum(c.passes) FROM brenkor.count_duration c" + where +
                    " GROUP BY 1, 2",
                values, [&bins](const ServerRows& rows, int row) {
                    bins[{rows.Int(row, 0), CountedVerdict(rows.Text(row, 1))}] = rows.Int(row, 2);
                });
            // ReadFacts is used because the transaction is already open, which keeps these passes
            // in the same snapshot as the counts. The visitor returns true to go on to the last
            // pass. After a failed read the partly filled sums are dropped with the error.
            for (const PassFilter& edge : period.edges) {
                if (!read) {
                    FactSums edgeSums;
                    read = ReadFacts(edge, [&edgeSums](const PassFacts& pass) {
                        edgeSums.Add(pass);
                        return true;
                    });
                    edgeSums.AddTo(sums, bins, loops, failedSteps, failedReasons);
                }
            }
            // Builds a PostgreSQL array literal for one parameter, so all steps are looked up in
            // one query: ids 7 and 12 give "{7,12" here and the closing brace in the call. Done
            // after the edges, whose failed steps need their texts too.
            if (!read && !failedSteps.empty()) {
                std::string ids;
                for (const auto& [id, passes] : failedSteps) {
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
                // The first and last start, from the passes' index of their start.
                read =
                    EachCountRow(*m_connection,
                                 "SELECT min(p.started_at), max(p.started_at) FROM brenkor.pass p" +
                                     passes->where,
                                 passValues, [&sums](const ServerRows& rows, int row) {
                                     // min and max over no passes still give one row, of nulls;
                                     // the two starts then keep their initial values.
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
    // Reasons go under an empty section, next to the steps with their section and description.
    for (const auto& [reason, count] : failedReasons) {
        sums.failures[{std::string(), reason}] += count;
    }
    // The middle of its bin stands for every duration in it; shortest first.
    for (const auto& [bin, passes] : bins) {
        // With bins of 100 ms, bin 3 would give 350.
        sums.durations.push_back(
            {bin.first * kDurationBinMs + kDurationBinMs / 2, bin.second, passes});
    }
    for (const auto& [loop, passes] : loops) {
        sums.loops.push_back({loop.first, loop.second, passes});
    }
    return std::optional<PassSums>(std::move(sums));
}

// Reading the passes is handed over as a function, so that it costs nothing when the sums answer
// the filter.
Result<PassStats> ServerStore::Stats(const PassFilter& filter) {
    return StatsOfSumsOr(Sums(filter), [this, &filter] { return StatsOfPasses(filter); });
}

}  // namespace results
