/*
 * Lays out one pass record as readable text: an aligned block of its fields, a count of commands,
 * then a block per command. PassDetailsText drives it, taking the fields from PassRows and each
 * command from CommandText, which ends with whatever JudgedText has to say about a measurement or
 * a check. Recorded free text passes through VisibleText on the way, while numbers and outcome
 * names are written directly.
 */
#include "tools/results/pass_details.h"

#include <vector>

#include "platform/text_codec.h"
#include "results/common/utc_time.h"
#include "tools/results/measure_output.h"
#include "tools/results/text_table.h"
#include "tools/results/time_text.h"
#include "tools/results/visible_text.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string TimeBothWays(std::int64_t msSinceEpoch) {
    return LocalTimeText(msSinceEpoch) + "  (" + results::IsoUtc(msSinceEpoch) + ")";
}

Rows PassRows(const results::PassRecord& record) {
    Rows rows = {
        {"pass", record.id},
        {"station", VisibleText(record.station)},
        {"socket", std::to_string(record.socket)},
        {"started", TimeBothWays(record.startedAtMs)},
        {"ended", TimeBothWays(record.endedAtMs)},
        {"duration", std::to_string(record.durationMs) + " ms"},
        {"plan", VisibleText(record.plan.path)},
        {"plan sha256", record.plan.sha256},
        {"plan title", VisibleText(record.plan.title)},
        {"display type", std::to_string(record.plan.dispType)},
        {"loop", record.loop ? std::to_string(record.loop->index) + " of " +
                                   std::to_string(record.loop->total)
                             : "-"},
    };
    // A pass without card data still gets a row, reading "-"; otherwise the loop below adds one
    // row per entry, labelled with the entry's own name.
    if (record.card.empty()) {
        rows.push_back({"card", "-"});
    }
    for (const auto& [name, value] : record.card) {
        rows.push_back({"card " + VisibleText(name), VisibleText(value)});
    }
    rows.push_back({"verdict", results::VerdictName(record.verdict)});
    rows.push_back({"reason", record.reason ? VisibleText(*record.reason) : "-"});
    // Unlike the reason, this row is left out altogether when nothing is recorded.
    if (record.storedBy) {
        rows.push_back({"stored by", VisibleText(*record.storedBy)});
    }
    return rows;
}

// Ends the line for both measurements and checks: ": FAIL, " and the reason, or just ": FAIL" when
// there is none.
std::string Judged(results::Outcome outcome, const std::optional<std::string>& reason) {
    return std::string(": ") + results::OutcomeName(outcome) +
           (reason ? ", " + VisibleText(*reason) : std::string()) + "\n";
}

// "   RSSI 5 asu (LOW 10, HIGH 31): FAIL, RSSI 5 below LOW 10"
std::string JudgedText(const results::CommandResult& command) {
    std::string text;
    if (const auto& m = command.measurement) {
        // Collected first because either limit may be missing: both give " (LOW 10, HIGH 31)",
        // only the upper one " (HIGH 31)", and none leaves out the brackets too.
        std::vector<std::string> limits;
        if (m->low) {
            limits.push_back("LOW " + MeasureValueText(*m->low));
        }
        if (m->high) {
            limits.push_back("HIGH " + MeasureValueText(*m->high));
        }
        text += "   " + VisibleText(m->name) + " " +
                (m->value ? MeasureValueText(*m->value) : std::string("(no number)")) +
                (m->unit ? " " + VisibleText(*m->unit) : std::string()) +
                (limits.empty()       ? std::string()
                 : limits.size() == 1 ? " (" + limits[0] + ")"
                                      : " (" + limits[0] + ", " + limits[1] + ")") +
                Judged(m->outcome, m->reason);
    }
    // Tested apart from the measurement, so a command carrying both gets two lines, and one
    // carrying neither adds no text.
    if (const auto& k = command.check) {
        text += "   " + VisibleText(k->kind) + " " +
                (k->value ? VisibleText(*k->value) : std::string("(none)")) +
                Judged(k->outcome, k->reason);
    }
    return text;
}

std::string CommandText(const results::CommandResult& command) {
    std::string heading =
        std::to_string(command.position) + ". [" + VisibleText(command.section) + "] " +
        VisibleText(command.description) + ": " + results::OutcomeName(command.outcome) +
        ", type " + std::to_string(command.commandType) + ", " + std::to_string(command.attempts) +
        (command.attempts == 1 ? " attempt, " : " attempts, ") + std::to_string(command.elapsedMs) +
        " ms\n";
    // The blank first cell indents the three rows. The reply is held as bytes, so it is decoded to
    // Unicode before VisibleText deals with its control characters.
    std::string texts =
        AlignedColumns({{"   ", "sent", VisibleText(command.sent)},
                        {"   ", "expected", VisibleText(command.expected)},
                        {"   ", "reply", VisibleText(platform::BytesToUnicode(command.reply))}});
    return heading + texts + JudgedText(command);
}

}  // namespace

std::string PassDetailsText(const results::PassRecord& record) {
    std::string text = AlignedColumns(PassRows(record));
    // The count is printed even for a pass with no commands, which then ends in "commands: 0".
    text += "\ncommands: " + std::to_string(record.commands.size()) + "\n";
    for (const results::CommandResult& command : record.commands) {
        text += CommandText(command);
    }
    return text;
}
