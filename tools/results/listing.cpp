/*
 * Turns pass summaries into one aligned table, a header and then a row per pass. Recorded free
 * text goes through VisibleText before AlignedColumns lays it out.
 */
#include "tools/results/listing.h"

#include "tools/results/text_table.h"
#include "tools/results/time_text.h"
#include "tools/results/visible_text.h"

namespace {

std::string WhatFailed(const results::PassSummary& pass) {
    if (pass.failedCommand) {
        return VisibleText(*pass.failedCommand);
    }
    // Reached when no command is named as failing; a reason on a passing verdict is left out, and
    // an empty reason reads "-" like a missing one.
    if (pass.verdict != results::Verdict::kPass && pass.reason && !pass.reason->empty()) {
        return VisibleText(*pass.reason);
    }
    return "-";
}

}  // namespace

std::string ListingText(const std::vector<results::PassSummary>& passes) {
    std::vector<std::vector<std::string>> rows = {
        {"ID", "STARTED", "STATION", "SOCKET", "CARD", "VERDICT", "FAILED COMMAND OR REASON"}};
    for (const results::PassSummary& pass : passes) {
        rows.push_back({pass.id, LocalTimeText(pass.startedAtMs), VisibleText(pass.station),
                        std::to_string(pass.socket), pass.card ? VisibleText(*pass.card) : "-",
                        results::VerdictName(pass.verdict), WhatFailed(pass)});
    }
    return AlignedColumns(rows);
}
