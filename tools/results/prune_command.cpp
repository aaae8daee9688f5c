// prune: removes old passes from a station's file, by hand.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "results/local/result_store.h"
#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/figure_text.h"
#include "tools/results/store_access.h"
#include "tools/results/visible_text.h"

// The file is first opened read-only: a missing one is an error, not made. A dry run stays so,
// and changes nothing, not even an old file's schema.
int RunPrune(const Invocation& invocation) {
    const std::string path = DatabasePathFor(invocation);
    auto store = OpenForReading(path);
    if (!store) {
        return Complain(CannotRead(store.error()));
    }
    const auto scope = invocation.includeUnforwarded ? results::ResultStore::PruneScope::kEvery
                                                     : results::ResultStore::PruneScope::kConfirmed;
    results::Result<results::ResultStore::PruneCounts> counts = results::StoreError{};
    if (invocation.dryRun) {
        counts = store->PruneCount(invocation.beforeMs, scope);
        if (!counts) {
            return Complain(CannotRead(counts.error()));
        }
    } else {
        store = results::ResultStore::OpenForWriting(path);
        if (!store) {
            return Complain(CannotWrite(store.error()));
        }
        // Stations writing to the file meanwhile get in between the batches.
        const results::ResultStore::PruneSteps steps{
            {}, [] { std::this_thread::sleep_for(results::ResultStore::kRestBetweenBatches); }};
        counts = store->Prune(invocation.beforeMs, scope, steps);
        if (!counts) {
            return Complain(CannotWrite(counts.error()));
        }
        if (results::Result<bool> given = store->GiveBackFreePages(steps); !given) {
            return Complain(CannotWrite(given.error()));
        }
    }
    std::string line = (invocation.dryRun ? "would remove " : "removed ") +
                       PassesText(counts->passes) + " started before " +
                       VisibleText(invocation.beforeText);
    if (scope == results::ResultStore::PruneScope::kConfirmed) {
        line += "; kept " + PassesText(counts->keptUnconfirmed) + " the server has not confirmed";
    }
    Print(line + "\n");
    return Finish(counts->passes == 0 ? kExitNothingMatched : kExitDone);
}
