// server-init and forward-status: setting up the line's server, and what a station still owes
// it.
#include <optional>
#include <string>

#include "results/server/server_config.h"
#include "results/server/server_store.h"
#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/store_access.h"
#include "tools/results/text_table.h"
#include "tools/results/time_text.h"

namespace {

// What IT reads before the roles' SQL; SQL comments, so that the whole output runs in psql.
std::string RolesIntroduction(const std::string& server) {
    return "-- The results schema on " + server + " is at version " +
           std::to_string(results::ServerStore::kSchemaVersion) +
           ".\n"
           "--\n"
           "-- What follows makes the line's two roles and their rights. The owner of the\n"
           "-- tables runs it once, for example:\n"
           "--   brenkor_results server-init SERVER > roles.sql\n"
           "--   psql SERVER -f roles.sql\n"
           "-- brenkor_station may only add passes and read what a station needs to resume\n"
           "-- forwarding; brenkor_reader (reports, brenkor_results --server) may only read.\n"
           "-- Then make one login per station or reader in its role, e.g.\n"
           "--   CREATE ROLE station07 LOGIN IN ROLE brenkor_station;\n"
           "--   \\password station07\n"
           "-- and keep the password in the ~/.pgpass of the user who runs the station or the\n"
           "-- reader, never in results.conf.\n"
           "\n";
}

std::string ConfiguredServerText() {
    if (std::optional<std::string> server = results::ResultsServer()) {
        return results::WithoutPassword(*server);
    }
    return std::string("none configured (BRENKOR_RESULTS_SERVER, ") + results::kResultsConfigFile +
           ")";
}

}  // namespace

int RunServerInit(const Invocation& invocation) {
    results::Result<std::string> conninfo = ServerConnInfo(invocation.operand);
    if (!conninfo) {
        return Complain("cannot set up the results schema: " + conninfo.error().message);
    }
    if (std::optional<results::StoreError> error = results::ServerStore::InitSchema(*conninfo)) {
        return Complain("cannot set up the results schema: " + error->message);
    }
    Print(RolesIntroduction(results::WithoutPassword(*conninfo)));
    Print(results::ServerStore::RolesSql());
    return Finish(kExitDone);
}

int RunForwardStatus(const Invocation& invocation) {
    std::string path = DatabasePathFor(invocation);
    auto store = OpenForReading(path);
    if (!store) {
        return Complain(CannotRead(store.error()));
    }
    auto backlog = store->ForwardBacklog();
    if (!backlog) {
        return Complain(CannotRead(backlog.error()));
    }
    Print(AlignedColumns(
        {{"database", path},
         {"waiting to be forwarded", std::to_string(backlog->passes)},
         {"oldest waiting (local time)",
          backlog->oldestStartedAtMs ? LocalTimeText(*backlog->oldestStartedAtMs) : "-"},
         {"server", ConfiguredServerText()}}));
    return Finish(kExitDone);
}
