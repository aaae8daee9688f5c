// list, show and stats: each asks the store one question and prints the answer.
#include "results/result_store.h"
#include "tools/results/commands.h"
#include "tools/results/console.h"
#include "tools/results/listing.h"
#include "tools/results/pass_details.h"
#include "tools/results/stats_output.h"
#include "tools/results/store_access.h"

namespace {

constexpr const char* kCannotRead = "cannot read the results: ";
constexpr const char* kNoMatch = "no pass matches";

}  // namespace

int RunList(const Invocation& invocation) {
    auto store = OpenForReading(DatabasePathFor(invocation));
    if (!store) {
        return Complain(kCannotRead + store.error().message);
    }
    auto passes = store->List(invocation.filter);
    if (!passes) {
        return Complain(kCannotRead + passes.error().message);
    }
    if (passes->empty()) {
        return Complain(kNoMatch, kExitNothingMatched);
    }
    Print(ListingText(*passes));
    return Finish(kExitDone);
}

int RunShow(const Invocation& invocation) {
    auto store = OpenForReading(DatabasePathFor(invocation));
    if (!store) {
        return Complain(kCannotRead + store.error().message);
    }
    auto record = store->Get(invocation.operand);
    if (!record) {
        return Complain(kCannotRead + record.error().message);
    }
    if (!*record) {
        return Complain(invocation.operand + ": no pass with this id", kExitNothingMatched);
    }
    Print(PassDetailsText(**record));
    return Finish(kExitDone);
}

int RunStats(const Invocation& invocation) {
    auto store = OpenForReading(DatabasePathFor(invocation));
    if (!store) {
        return Complain(kCannotRead + store.error().message);
    }
    auto stats = store->Stats(invocation.filter);
    if (!stats) {
        return Complain(kCannotRead + stats.error().message);
    }
    if (stats->passes == 0) {
        return Complain(kNoMatch, kExitNothingMatched);
    }
    Print(StatsText(*stats));
    return Finish(kExitDone);
}
