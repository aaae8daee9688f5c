/*
 * Turns finished statistics into the text of the stats command. It computes no statistics itself:
 * each figure becomes a row of label and value, and AlignedColumns lays the rows out. The failures
 * form a second table with its own column widths, left out when there are none.
 */
#include "tools/results/stats_output.h"

#include <vector>

#include "tools/results/figure_text.h"
#include "tools/results/text_table.h"
#include "tools/results/time_text.h"
#include "tools/results/visible_text.h"

namespace {

// An empty section marks a failure that belongs to no command, and the words in front keep it from
// showing as "[]". Both parts are made visible, so neither can break the row.
std::string FailureLabel(const results::CommandFailureCount& failure) {
    if (failure.section.empty()) {
        return "no command: " + VisibleText(failure.description);
    }
    return "[" + VisibleText(failure.section) + "] " + VisibleText(failure.description);
}

}  // namespace

std::string StatsText(const results::PassStats& stats) {
    // The optional figures are tested before they are dereferenced. A median worked out from bins
    // carries its uncertainty, half a bin either way: 1250 with medianWithinMs 50 reads "1250 ms
    // (±50 ms: from durations counted in 100 ms bins)". At 0 the median stands alone.
    std::vector<std::vector<std::string>> figures = {
        {"passes", std::to_string(stats.passes)},
        {"PASS", std::to_string(stats.passed)},
        {"FAIL", std::to_string(stats.failed)},
        {"NONE", std::to_string(stats.none)},
        {"pass rate (PASS of PASS and FAIL)", PercentText(stats.passRate)},
        {"first-pass yield", PercentText(stats.firstPassYield)},
        {"cards", std::to_string(stats.cards)},
        {"cards tested more than once", std::to_string(stats.cardsRetested)},
        {"median pass duration",
         stats.medianDurationMs
             ? std::to_string(*stats.medianDurationMs) + " ms" +
                   (stats.medianWithinMs > 0
                        ? " (±" + std::to_string(stats.medianWithinMs) +
                              " ms: from durations counted in " +
                              std::to_string(2 * stats.medianWithinMs) + " ms bins)"
                        : std::string())
             : "-"},
        {"busiest hour (local time)",
         stats.busiestHourStartMs ? LocalMinuteText(*stats.busiestHourStartMs) : "-"},
        {"cards in the busiest hour", std::to_string(stats.busiestHourCards)},
    };
    std::string text = AlignedColumns(figures);
    if (stats.topFailures.empty()) {
        return text;
    }
    std::vector<std::vector<std::string>> failures;
    // The order is the one the statistics came in; nothing is sorted here. The two blanks before
    // the count indent the list under its heading.
    for (const results::CommandFailureCount& failure : stats.topFailures) {
        failures.push_back({"  " + std::to_string(failure.count), PercentText(failure.share),
                            FailureLabel(failure)});
    }
    return text + "\nfailures by command (count, share of FAIL):\n" + AlignedColumns(failures);
}
