// server-init, forward-status and forward-retry: setting up the line's server, what a station
// still owes it, and the passes it refused sent again.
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
    if (std::optional<std::string> server = ConfiguredServer()) {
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
    Print(RolesIntroduction());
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
    auto refused = store->RefusedPasses();
    if (!refused) {
        return Complain(CannotRead(refused.error()));
    }
    std::vector<std::vector<std::string>> rows = {
        {"database", path},
        {"waiting to be forwarded", std::to_string(backlog->passes)},
        {"oldest waiting (local time)",
         backlog->oldestStartedAtMs ? LocalTimeText(*backlog->oldestStartedAtMs) : "-"},
        {"refused by the server", std::to_string(refused->size())}};
    // A damaged file set aside gave its passes to the new one as far as it could be read.
    results::SetAsideBacklog setAside = results::SetAsideBacklogOf(path, *store);
    if (setAside.files > 0) {
        rows.push_back({"set-aside files", std::to_string(setAside.files)});
        rows.push_back({"waiting in set-aside files", std::to_string(setAside.passes)});
    }
    for (const results::StoreError& unread : setAside.unreadable) {
        rows.push_back({"set-aside file not read", unread.message});
    }
    rows.push_back({"server", ConfiguredServerText()});
    Print(AlignedColumns(rows));
    if (!refused->empty()) {
        std::vector<std::vector<std::string>> listed = {
            {"refused pass", "started (local time)", "refused (local time)", "reason"}};
        for (const results::ResultStore::RefusedPass& pass : *refused) {
            listed.push_back({pass.id, LocalTimeText(pass.startedAtMs),
                              LocalTimeText(pass.refusedAtMs), VisibleText(pass.reason)});
        }
        Print("\n" + AlignedColumns(listed) +
              "\nOnce the cause is mended, `brenkor_results forward-retry` sends them again.\n");
    }
    return Finish(kExitDone);
}

namespace {

// The passes forward-retry sends: every refused one, or the one named; the message and exit
// status when there is none to send.
struct Chosen {
    std::vector<std::string> ids;
    std::string none;
    int status = kExitDone;
};

Chosen ChooseRefused(results::ResultStore& store, const std::string& path,
                     const std::string& named) {
    auto refused = store.RefusedPasses();
    if (!refused) {
        return {{}, CannotRead(refused.error()), kExitFailed};
    }
    Chosen chosen;
    for (const results::ResultStore::RefusedPass& pass : *refused) {
        if (named.empty() || pass.id == named) {
            chosen.ids.push_back(pass.id);
        }
    }
    if (!chosen.ids.empty()) {
        return chosen;
    }
    if (named.empty()) {
        return {{}, path + ": no pass was refused by the server", kExitNothingMatched};
    }
    auto known = store.Contains(named);
    if (!known) {
        return {{}, CannotRead(known.error()), kExitFailed};
    }
    return {{},
            VisibleText(named) + (*known ? ": not a refused pass (it was forwarded, or it waits "
                                           "for the station to forward it)"
                                         : ": no pass with this id"),
            kExitNothingMatched};
}

}  // namespace

// Sent from here, through the station's own server setting, rather than left to the station:
// it answers at once whether the cause is mended, and works with the station closed.
int RunForwardRetry(const Invocation& invocation) {
    std::string path = DatabasePathFor(invocation);
    Chosen chosen;
    {
        auto reader = OpenForReading(path);
        if (!reader) {
            return Complain(CannotRead(reader.error()));
        }
        chosen = ChooseRefused(*reader, path, invocation.operand);
    }
    if (chosen.ids.empty()) {
        return Complain(chosen.none, chosen.status);
    }
    std::optional<std::string> server = results::ResultsServer();
    if (!server) {
        return Complain(
            "cannot send the refused passes: no server configured "
            "(BRENKOR_RESULTS_SERVER, " +
            std::string(results::kResultsConfigFile) + ")");
    }
    const std::string shown = results::WithoutPassword(*server);
    auto remote = results::ServerStore::ConnectStation(*server);
    if (!remote) {
        return Complain("cannot send the refused passes: " + remote.error().message);
    }
    auto store = results::ResultStore::OpenForWriting(path);
    if (!store) {
        return Complain(CannotWrite(store.error()));
    }
    auto reason = [&shown](const results::StoreError& error) {
        std::string named = shown + ": ";
        return VisibleText(error.message.starts_with(named) ? error.message.substr(named.size())
                                                            : error.message);
    };
    int status = kExitDone;
    for (const std::string& id : chosen.ids) {
        auto record = store->Get(id);
        if (!record || !*record) {
            return Complain(record ? id + ": no longer in " + path : CannotRead(record.error()));
        }
        std::optional<results::StoreError> error = remote->Insert(**record);
        if (error && error->kind == results::StoreError::Kind::kBadInput) {
            if (std::optional<results::StoreError> marked =
                    store->MarkRefused(id, reason(*error))) {
                return Complain(CannotWrite(*marked));
            }
            Print(id + ": refused again: " + reason(*error) + "\n");
            status = kExitFailed;
            continue;
        }
        if (error) {
            // Every one left stays refused, to be sent by a later forward-retry.
            Print(id + ": not sent, still refused: " + reason(*error) + "\n");
            return Finish(kExitFailed);
        }
        if (std::optional<results::StoreError> marked = store->MarkForwarded(id)) {
            // The server has it; a later forward-retry sends it again, which changes nothing.
            Print(id + ": stored on the server, but not marked so: " + marked->message + "\n");
            return Finish(kExitFailed);
        }
        Print(id + ": stored on the server\n");
    }
    return Finish(status);
}
