#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "results/common/measure_stats.h"
#include "results/common/pass_query.h"
#include "results/common/pass_record.h"
#include "results/common/pass_stats.h"

// How both stores read a pass back: the same columns in the same order, decoded in one place.
// A new column goes into the schemas and here, nowhere else.
//
// A Row is one row of a result, read by column from 0: IsNull, Int, Text (a copy), TextView
// and OptionalText (nullopt for NULL, a view and a copy), OptionalReal, Blob (a column's bytes).
namespace results {

// Where a store keeps its tables: a station's file names them bare; the line's server keeps
// them in a schema of its own, and with each pass the login that stored it.
struct StoreTables {
    std::string_view schema;  // put before every table name: "" or "<schema>."
    bool storedBy = false;    // whether the pass table has stored_by
    // The characters of a card that its index holds; 0 for the whole card.
    int cardKeyPrefix = 0;
    // Whether a command's row carries its pass's start, by which it is kept in its month.
    bool rowsCarryStart = false;
};

inline std::string Table(const StoreTables& tables, std::string_view name) {
    return std::string(tables.schema) + std::string(name);
}

// A pass's own columns, from seq on; its card attributes and commands are read after it by seq.
inline std::string PassColumns(const StoreTables& tables) {
    return "SELECT p.seq, p.id, p.station, p.socket, p.started_at, p.ended_at, p.duration_ms, "
           "pl.path, pl.sha256, pl.title, pl.disp_type, p.loop_index, p.loop_total, p.card, "
           "p.verdict, p.reason, " +
           std::string(tables.storedBy ? "p.stored_by" : "NULL") + " FROM " +
           Table(tables, "pass") + " p JOIN " + Table(tables, "plan") + " pl ON pl.id = p.plan";
}
// A line of a listing.
inline std::string SummaryColumns(const StoreTables& tables) {
    return "SELECT p.id, p.station, p.socket, p.started_at, p.card, p.verdict, p.reason, s.sent "
           "FROM " +
           Table(tables, "pass") + " p LEFT JOIN " + Table(tables, "step") +
           " s ON s.id = p.failed_step";
}
// What the statistics and the report need of a pass, with its place among the passes of its
// card that the store holds: whether it is the card's first (by start, then by order of
// storing), its first with a verdict, and whether the card has another pass. Each is a look-up
// of the card's index.
inline std::string FactColumns(const StoreTables& tables) {
    const std::string sameCard =
        "SELECT 1 FROM " + Table(tables, "pass") + " q WHERE " +
        (tables.cardKeyPrefix > 0
             ? "substr(q.card, 1, " + std::to_string(tables.cardKeyPrefix) +
                   ") = substr(p.card, 1, " + std::to_string(tables.cardKeyPrefix) + ") AND "
             : std::string()) +
        "q.card = p.card AND ";
    const std::string earlier =
        "(q.started_at < p.started_at OR (q.started_at = p.started_at AND q.seq < p.seq))";
    return "SELECT p.seq, p.started_at, p.duration_ms, p.card, p.verdict, p.reason, p.failed_step, "
           "p.station, p.socket, p.loop_index, "
           "CASE WHEN p.card IS NOT NULL AND NOT EXISTS (" +
           sameCard + earlier +
           ") THEN 1 ELSE 0 END, "
           "CASE WHEN p.card IS NOT NULL AND p.verdict <> 'NONE' AND NOT EXISTS (" +
           sameCard + "q.verdict <> 'NONE' AND " + earlier +
           ") THEN 1 ELSE 0 END, "
           "CASE WHEN EXISTS (" +
           sameCard + "q.seq <> p.seq) THEN 1 ELSE 0 END FROM " + Table(tables, "pass") + " p";
}
// A measurement of a command with the time and place of its pass; the caller adds the filter's
// WHERE with kMeasuredOnly, and kInOrderTaken.
inline std::string MeasureColumns(const StoreTables& tables) {
    return "SELECT p.started_at, p.seq, p.station, p.socket, p.card, c.measure_name, "
           "c.measure_value, c.measure_low, c.measure_high, c.measure_unit, c.measure_outcome "
           "FROM " +
           Table(tables, "pass") + " p JOIN " + Table(tables, "command") + " c ON c.pass = p.seq" +
           (tables.rowsCarryStart ? " AND c.pass_started_at = p.started_at" : "");
}
inline constexpr const char* kMeasuredOnly = "c.measure_name IS NOT NULL";
inline constexpr const char* kInOrderTaken = " ORDER BY p.started_at, p.seq, c.position";
inline constexpr const char* kNewestFirst = " ORDER BY p.started_at DESC, p.seq DESC";
// A command's columns, c the command and s its step; a caller that reads the commands of many
// passes at once puts c.pass before them. A station's file of an earlier release, read as it
// is, has no columns of what measuring keys judged: NULLs stand for them.
inline std::string CommandColumns(bool judged = true) {
    return std::string(
               "c.position, s.section, s.description, s.command_type, s.sent, s.expected, "
               "c.reply, c.outcome, c.attempts, c.elapsed_ms, ") +
           (judged ? "c.measure_name, c.measure_value, c.measure_low, c.measure_high, "
                     "c.measure_unit, c.measure_outcome, c.measure_reason, c.check_kind, "
                     "c.check_value, c.check_outcome, c.check_reason"
                   : "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL");
}

// A stored outcome code; one that is no outcome reads as none.
inline Outcome StoredOutcome(std::int64_t code) {
    return code >= 0 && code <= 2 ? static_cast<Outcome>(code) : Outcome::kNone;
}

// A row of PassColumns.
template <typename Row>
PassRecord PassFromRow(const Row& row) {
    PassRecord record;
    record.id = row.Text(1);
    record.station = row.Text(2);
    record.socket = static_cast<int>(row.Int(3));
    record.startedAtMs = row.Int(4);
    record.endedAtMs = row.Int(5);
    record.durationMs = row.Int(6);
    record.plan = {row.Text(7), row.Text(8), row.Text(9), static_cast<int>(row.Int(10))};
    if (!row.IsNull(11)) {
        record.loop = LoopPosition{static_cast<int>(row.Int(11)), static_cast<int>(row.Int(12))};
    }
    if (std::optional<std::string> imei = row.OptionalText(13)) {
        record.card[kImeiAttribute] = *imei;
    }
    record.verdict = StoredVerdict(row.TextView(14).value_or(""));
    record.reason = row.OptionalText(15);
    record.storedBy = row.OptionalText(16);
    return record;
}

// A row of SummaryColumns.
template <typename Row>
PassSummary SummaryFromRow(const Row& row) {
    return {row.Text(0),         row.Text(1),         static_cast<int>(row.Int(2)),
            row.Int(3),          row.OptionalText(4), StoredVerdict(row.TextView(5).value_or("")),
            row.OptionalText(6), row.OptionalText(7)};
}

// A row of FactColumns; its texts are views into the row.
template <typename Row>
PassFacts FactsFromRow(const Row& row) {
    return {row.Int(0),
            row.Int(1),
            row.Int(2),
            row.TextView(3),
            StoredVerdict(row.TextView(4).value_or("")),
            row.TextView(5),
            row.IsNull(6) ? std::nullopt : std::optional(row.Int(6)),
            row.TextView(7).value_or(""),
            static_cast<int>(row.Int(8)),
            row.IsNull(9) ? std::nullopt : std::optional(static_cast<int>(row.Int(9))),
            row.Int(10) != 0,
            row.Int(11) != 0,
            row.Int(12) != 0};
}

// A stored judgement's outcome, which is never none.
inline Outcome JudgedOutcome(std::int64_t code) {
    return code == 0 ? Outcome::kPass : Outcome::kFail;
}

// A row of MeasureColumns; its texts are views into the row.
template <typename Row>
MeasureFact MeasureFromRow(const Row& row) {
    return {row.Int(0),
            row.Int(1),
            row.TextView(2).value_or(""),
            static_cast<int>(row.Int(3)),
            row.TextView(4),
            row.TextView(5).value_or(""),
            row.OptionalReal(6),
            row.OptionalReal(7),
            row.OptionalReal(8),
            row.TextView(9),
            JudgedOutcome(row.Int(10))};
}

// CommandColumns, starting at column `first` of the row.
template <typename Row>
CommandResult CommandFromRow(const Row& row, int first = 0) {
    CommandResult command{static_cast<int>(row.Int(first)),
                          row.Text(first + 1),
                          row.Text(first + 2),
                          static_cast<int>(row.Int(first + 3)),
                          row.Text(first + 4),
                          row.Text(first + 5),
                          row.Blob(first + 6),
                          StoredOutcome(row.Int(first + 7)),
                          static_cast<int>(row.Int(first + 8)),
                          row.Int(first + 9)};
    if (!row.IsNull(first + 10)) {
        command.measurement =
            MeasurementResult{row.Text(first + 10),         row.OptionalReal(first + 11),
                              row.OptionalReal(first + 12), row.OptionalReal(first + 13),
                              row.OptionalText(first + 14), JudgedOutcome(row.Int(first + 15)),
                              row.OptionalText(first + 16)};
    }
    if (!row.IsNull(first + 17)) {
        command.check =
            CheckResult{row.Text(first + 17), row.OptionalText(first + 18),
                        JudgedOutcome(row.Int(first + 19)), row.OptionalText(first + 20)};
    }
    return command;
}

}  // namespace results
