// forward-retry: the passes the line's server refused, sent again once the cause is mended.
#include <optional>
#include <string>
#include <vector>

#include "results/local/result_store.h"
#include "results/server/server_config.h"
#include "results/server/server_store.h"
#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/store_access.h"
#include "tools/results/visible_text.h"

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
