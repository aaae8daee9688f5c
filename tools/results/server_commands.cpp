// server-init and forward-status: setting up the line's server, and what a station still owes
// it.
#include <optional>
#include <string>
#include <vector>

#include "results/local/set_aside.h"
#include "results/server/server_config.h"
#include "results/server/server_store.h"
#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/store_access.h"
#include "tools/results/text_table.h"
#include "tools/results/time_text.h"
#include "tools/results/visible_text.h"

namespace {

// What IT reads before the roles' SQL; SQL comments, so that the whole output runs in psql.
// Nothing of the connection string goes in: a line break in one of its values would end the
// comment and make the rest a statement.
std::string RolesIntroduction() {
    // Every line up to the closing blank one has to start with "--", any added later included,
    // since psql would run the rest as SQL. The only values filled in are two version constants
    // built into the tool.
    return "-- The results schema on the server is at version " +
           std::to_string(results::ServerStore::kSchemaVersion) + ", station interface " +
           std::to_string(results::kStationInterface) +
           ".\n"
           "--\n"
           "-- What follows makes the line's two roles and their rights. A superuser (or the\n"
           "-- owner login, given CREATEROLE) runs it once, for example:\n"
           "--   brenkor_results server-init SERVER > roles.sql\n"
           "--   psql SERVER -f roles.sql\n"
           "-- Run server-init as a login that owns the schema and is used for nothing else: the\n"
           "-- station interface runs with its rights.\n"
           "-- brenkor_station has no right on any table: it stores whole passes through the\n"
           "-- station interface, only as the stations its login was given, and reads, changes\n"
           "-- and deletes nothing. brenkor_reader (reports, brenkor_results --server) may only\n"
           "-- read. Make one login per station or reader as the end of the SQL shows, give it\n"
           "-- a password with psql's \\password, and keep that in the ~/.pgpass of the user who\n"
           "-- runs the station or the reader, never in results.conf.\n"
           "\n";
}

std::string ConfiguredServerText() {
    // The password is removed because this text goes into a table on the terminal. Having no
    // server is no error here: the text then names the two places where one can be set, and the
    // status still shows the local figures.
    if (std::optional<std::string> server = ConfiguredServer()) {
        return results::WithoutPassword(*server);
    }
    return std::string("none configured (BRENKOR_RESULTS_SERVER, ") + results::kResultsConfigFile +
           ")";
}

}  // namespace

// The schema comes first and the SQL for the roles is printed only once that has succeeded. After
// a failure standard output stays empty, so a redirected roles.sql cannot hold rights for a schema
// that was not set up.
int RunServerInit(const Invocation& invocation) {
    results::Result<std::string> conninfo = ServerConnInfo(invocation.operand);
    if (!conninfo) {
        return Complain("cannot set up the results schema: " + conninfo.error().message);
    }
    results::SchemaPlan plan;
    plan.offline = invocation.offline;
    // InitSchema gives back an error or nothing, so an empty optional means success, the reverse
    // of the Result test above.
    if (std::optional<results::StoreError> error =
            results::ServerStore::InitSchema(*conninfo, plan)) {
        return Complain("cannot set up the results schema: " + error->message);
    }
    // Standard output is meant to be run by psql as it stands, so anything else printed in this
    // command would end up in the script.
    Print(RolesIntroduction());
    Print(results::ServerStore::RolesSql());
    return Finish(kExitDone);
}

// Each read of the store comes before the first Print, so one that fails leaves a single complaint
// and no half-filled table.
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
    auto refused = store->RefusedPasses();
    if (!refused) {
        return Complain(CannotRead(refused.error()));
    }
    // With nothing waiting there may be no oldest start, and the row then shows "-" instead of
    // being left out.
    std::vector<std::vector<std::string>> rows = {
        {"database", path},
        {"waiting to be forwarded", std::to_string(backlog->passes)},
        {"oldest waiting (local time)",
         backlog->oldestStartedAtMs ? LocalTimeText(*backlog->oldestStartedAtMs) : "-"},
        {"refused by the server", std::to_string(refused->size())}};
    // A damaged file set aside gave its passes to the new one as far as it could be read.
    results::SetAsideBacklog setAside = results::SetAsideBacklogOf(path, *store);
    // These two rows appear only when a set-aside file exists. The loop after them stands outside
    // this test, so a file that could not be read is reported whatever the count says.
    if (setAside.files > 0) {
        rows.push_back({"set-aside files", std::to_string(setAside.files)});
        rows.push_back({"waiting in set-aside files", std::to_string(setAside.passes)});
    }
    for (const results::StoreError& unread : setAside.unreadable) {
        rows.push_back({"set-aside file not read", unread.message});
    }
    rows.push_back({"server", ConfiguredServerText()});
    Print(AlignedColumns(rows));
    // Refused passes get a table of their own, with its own column widths, so that long reasons do
    // not stretch the figures above. With 3 refused the first table shows the count 3 and this one
    // has 4 rows, its heading included.
    if (!refused->empty()) {
        std::vector<std::vector<std::string>> listed = {
            {"refused pass", "started (local time)", "refused (local time)", "reason"}};
        for (const results::ResultStore::RefusedPass& pass : *refused) {
            // VisibleText keeps a line break or control character in the reason from splitting the
            // row or moving the cursor.
            listed.push_back({pass.id, LocalTimeText(pass.startedAtMs),
                              LocalTimeText(pass.refusedAtMs), VisibleText(pass.reason)});
        }
        Print("\n" + AlignedColumns(listed) +
              "\nOnce the cause is mended, `brenkor_results forward-retry` sends them again.\n");
    }
    return Finish(kExitDone);
}
