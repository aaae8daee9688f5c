// list, show and stats: each asks the store for what it prints.
#include "results/common/measure_reading.h"
#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/listing.h"
#include "tools/results/measure_output.h"
#include "tools/results/pass_details.h"
#include "tools/results/stats_output.h"
#include "tools/results/store_access.h"

namespace {

constexpr const char* kNoMatch = "no pass matches";

}  // namespace

int RunList(const Invocation& invocation) {
    auto source = OpenSource(invocation);
    if (!source) {
        return Complain(CannotRead(source.error()));
    }
    auto passes = (*source)->List(invocation.filter);
    if (!passes) {
        return Complain(CannotRead(passes.error()));
    }
    // Without this check an empty result would print as a table with nothing but its header.
    if (passes->empty()) {
        return Complain(kNoMatch, kExitNothingMatched);
    }
    Print(ListingText(*passes));
    return Finish(kExitDone);
}

int RunShow(const Invocation& invocation) {
    auto source = OpenSource(invocation);
    if (!source) {
        return Complain(CannotRead(source.error()));
    }
    auto record = (*source)->Get(invocation.operand);
    if (!record) {
        return Complain(CannotRead(record.error()));
    }
    // Get answers on two levels: a failed result is a read error, handled above, while a good
    // result holding no record means the id is unknown, which has its own exit status.
    if (!*record) {
        return Complain(invocation.operand + ": no pass with this id", kExitNothingMatched);
    }
    Print(PassDetailsText(**record));
    return Finish(kExitDone);
}

int RunStats(const Invocation& invocation) {
    auto source = OpenSource(invocation);
    if (!source) {
        return Complain(CannotRead(source.error()));
    }
    auto stats = (*source)->Stats(invocation.filter);
    if (!stats) {
        return Complain(CannotRead(stats.error()));
    }
    // Asked before the measurements are read, so a filter that matches nothing costs no second
    // reading.
    if (stats->passes == 0) {
        return Complain(kNoMatch, kExitNothingMatched);
    }
    // Takes the same filter as Stats, so that the measurement sections describe the same selection
    // as the figures above them.
    auto measures = results::MeasureStatsOf(**source, invocation.filter);
    if (!measures) {
        return Complain(CannotRead(measures.error()));
    }
    // Printed only after both readings have succeeded; a failure in the second leaves no half of
    // the figures on the output.
    Print(StatsText(*stats) + MeasureStatsText(*measures, invocation.bySocket));
    return Finish(kExitDone);
}
