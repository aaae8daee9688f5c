/*
 * Reduces records already read to the rows the report shows: a failed pass to one table line, and
 * the failure counts to Pareto bars with shares.
 */
#include "tools/results/report_contents.h"

#include "platform/text_codec.h"
#include "tools/results/visible_text.h"

LatestFailure LatestFailureOf(const results::PassRecord& pass) {
    LatestFailure row;
    row.startedAtMs = pass.startedAtMs;
    row.station = pass.station;
    row.socket = pass.socket;
    auto imei = pass.card.find(results::kImeiAttribute);
    if (imei != pass.card.end()) {
        row.card = imei->second;
    }
    // The first failing command in the pass's order names the failure; further ones in the same
    // pass are not shown.
    for (const results::CommandResult& command : pass.commands) {
        if (command.outcome == results::Outcome::kFail) {
            row.failure = "[" + command.section + "] " + command.description;
            row.sent = command.sent;
            row.reply = VisibleText(platform::BytesToUnicode(command.reply));
            return row;
        }
    }
    row.failure = pass.reason.value_or("");
    return row;
}

std::vector<ParetoRow> ParetoRows(const ReportContents& contents) {
    std::vector<ParetoRow> rows;
    // Without failed passes there are no bars, and the divisions below never meet a zero total.
    if (contents.failuresOf <= 0) {
        return rows;
    }
    auto total = static_cast<double>(contents.failuresOf);
    std::int64_t counted = 0;
    for (const results::CommandFailureCount& failure : contents.failures) {
        counted += failure.count;
        rows.push_back({failure.section, failure.description, false, failure.count,
                        static_cast<double>(failure.count) / total,
                        static_cast<double>(counted) / total});
    }
    // Counts of 5 and 3 over 10 failures reach 0.8, so the others get 2, a share of 0.2, and end
    // the line at 1.0.
    if (counted < contents.failuresOf) {
        std::int64_t rest = contents.failuresOf - counted;
        rows.push_back({"", "", true, rest, static_cast<double>(rest) / total, 1.0});
    }
    return rows;
}
