// server-check and prune --server: the months the line's server keeps.
#include <cstdint>
#include <string>
#include <vector>

#include "results/common/utc_time.h"
#include "results/server/server_store.h"
#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/figure_text.h"
#include "tools/results/store_access.h"
#include "tools/results/text_table.h"
#include "tools/results/time_text.h"
#include "tools/results/visible_text.h"

namespace {

// "2026-11": months are UTC's, as the server keeps them.
std::string MonthText(std::int64_t startMs) {
    // The ISO text begins with the year, a hyphen and the month, so its first seven characters
    // name the month: "2026-11-01T..." gives "2026-11".
    return results::IsoUtc(startMs).substr(0, 7);
}

// Both commands connect through here, so kConfiguredServer means the same to each, and a missing
// configuration reaches them as the same kind of error as a failed connection.
results::Result<results::ServerStore> ConnectTo(const std::string& server) {
    results::Result<std::string> conninfo = ServerConnInfo(server);
    if (!conninfo) {
        return conninfo.error();
    }
    return results::ServerStore::Connect(*conninfo);
}

}  // namespace

// Months and strays are both read before anything is printed, so a failed read leaves no partial
// table. Strays do not count as a failure to read: they are listed and give an exit code of their
// own, by which a script can tell them from a clean result.
int RunServerCheck(const Invocation& invocation) {
    results::Result<results::ServerStore> server = ConnectTo(invocation.operand);
    if (!server) {
        return Complain(CannotRead(server.error()));
    }
    results::Result<std::vector<results::ServerMonth>> months = server->Months();
    if (!months) {
        return Complain(CannotRead(months.error()));
    }
    results::Result<std::vector<results::StrayPasses>> strays = server->PassesOutsideMonths();
    if (!strays) {
        return Complain(CannotRead(strays.error()));
    }
    std::vector<std::vector<std::string>> rows = {{"month (UTC)", "passes"}};
    for (const results::ServerMonth& month : *months) {
        rows.push_back({MonthText(month.startMs), std::to_string(month.passes)});
    }
    Print(AlignedColumns(rows));
    if (strays->empty()) {
        Print("\nEvery pass lies in its month.\n");
        return Finish(kExitDone);
    }
    std::vector<std::vector<std::string>> listed = {
        {"station", "passes", "first started (local time)", "last started (local time)"}};
    // The station name is text from the database, so it goes through VisibleText before it reaches
    // the terminal.
    for (const results::StrayPasses& station : *strays) {
        listed.push_back({VisibleText(station.station), std::to_string(station.passes),
                          LocalTimeText(station.firstStartMs), LocalTimeText(station.lastStartMs)});
    }
    Print(
        "\nPasses no month took, kept apart: their stations' clocks were more than a year "
        "behind the server's or ahead of its next month when they were stored. Set those "
        "clocks right; the passes stay as they are, are shown and reported, and move into "
        "their month if it is made later.\n" +
        AlignedColumns(listed));
    return Finish(kExitPassesOutsideMonths);
}

// Drops every month that ends by the start of --before's month, oldest first; a dry run
// counts them.
int RunPruneServer(const Invocation& invocation) {
    // The server option must be set by the time this runs, as it is dereferenced without a test.
    results::Result<results::ServerStore> server = ConnectTo(*invocation.server);
    if (!server) {
        return Complain(CannotRead(server.error()));
    }
    results::Result<std::vector<results::ServerMonth>> months = server->Months();
    if (!months) {
        return Complain(CannotRead(months.error()));
    }
    std::int64_t passes = 0;
    std::vector<std::string> dropped;
    for (results::ServerMonth& month : *months) {
        // Stopping at the first month that ends too late relies on Months() listing them oldest
        // first. The end is exclusive: with beforeMs at 2026-12-01 00:00 UTC, November ends
        // exactly there and goes, while December ends later and stays.
        if (month.endMs > invocation.beforeMs) {
            break;
        }
        if (!invocation.dryRun) {
            if (std::optional<results::StoreError> error = server->DropMonth(month)) {
                // Months dropped before the error stay dropped, so they are reported ahead of the
                // complaint. If the very first drop fails there is nothing to tell but the error.
                if (!dropped.empty()) {
                    Print("dropped " + PassesText(passes) + " of " + dropped.front() + " to " +
                          dropped.back() + "\n");
                }
                return Complain(CannotWrite(*error));
            }
        }
        // Counted only after the drop went through, so the totals in the message above never
        // include the month that failed. A dry run comes straight here and adds up what would go.
        passes += month.passes;
        dropped.push_back(MonthText(month.startMs));
    }
    std::string what = invocation.dryRun ? "would drop " : "dropped ";
    // Nothing to drop has its own exit code, in a dry run as well, so a caller can tell it from a
    // run that dropped something.
    if (dropped.empty()) {
        Print(what + "no month: none ends before " + VisibleText(invocation.beforeText) + "\n");
        return Finish(kExitNothingMatched);
    }
    // One month reads "1 month (2026-11, UTC)", several read "3 months (2026-09 to 2026-11, UTC)":
    // only the first and last are named, which relies on the list being in order.
    Print(what + std::to_string(dropped.size()) + (dropped.size() == 1 ? " month (" : " months (") +
          dropped.front() + (dropped.size() == 1 ? "" : " to " + dropped.back()) + ", UTC) with " +
          PassesText(passes) + "\n");
    return Finish(kExitDone);
}
