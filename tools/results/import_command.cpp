#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "results/local/fallback_file.h"
#include "results/local/result_store.h"
#include "results/server/server_store.h"
#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/store_access.h"
#include "tools/results/text_table.h"
#include "tools/results/visible_text.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Adds one pass; nullopt when it is in the store now. `counted` names which row it counts in.
using AddPass = std::function<std::optional<results::StoreError>(const results::PassRecord&,
                                                                 std::size_t& counted)>;

// The file's passes through add, counted in the rows' second columns; the bad lines, and the
// passes the store refused, are named once every other pass is in: one of them never keeps
// the passes after it out.
int AddAll(const std::string& file, const results::FallbackContents& contents, Rows rows,
           const AddPass& add) {
    std::vector<std::int64_t> counts(rows.size(), 0);
    std::vector<std::string> refused;
    auto print = [&] {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].push_back(std::to_string(counts[i]));
        }
        if (!refused.empty()) {
            rows.push_back({"refused", std::to_string(refused.size())});
        }
        rows.push_back({"bad lines", std::to_string(contents.badLines.size())});
        Print(AlignedColumns(rows));
    };
    for (const results::PassRecord& record : contents.records) {
        std::size_t counted = 0;
        if (std::optional<results::StoreError> failure = add(record, counted)) {
            if (failure->kind == results::StoreError::Kind::kBadInput) {
                refused.push_back(file + ": pass " + record.id + ": " + failure->message);
                continue;
            }
            print();
            // The store's message may quote a value of the file.
            return Complain(VisibleText(CannotWrite(*failure)));
        }
        ++counts[counted];
    }
    print();
    for (const std::string& why : refused) {
        Complain(why);
    }
    for (const auto& [line, reason] : contents.badLines) {
        // The reason may quote what the line holds, which anyone could have written.
        Complain(file + ":" + std::to_string(line) + ": " + VisibleText(reason));
    }
    return Finish(contents.badLines.empty() && refused.empty() ? kExitDone : kExitFailed);
}

// The server keeps a pass it has already as it is. Whether it had it is not asked: that needs
// the right to read passes, which the stations' role, the one at hand where a fallback file is,
// does not have. A station's login stores only the stations it was given.
int ImportIntoServer(const std::string& server, const std::string& file,
                     const results::FallbackContents& contents) {
    results::Result<std::string> conninfo = ServerConnInfo(server);
    if (!conninfo) {
        return Complain(CannotWrite(conninfo.error()));
    }
    results::Result<results::ServerStore> store = results::ServerStore::ConnectStation(*conninfo);
    if (!store) {
        return Complain(CannotWrite(store.error()));
    }
    return AddAll(file, contents, {{"stored (new or already there)"}},
                  [&store](const results::PassRecord& record, std::size_t&) {
                      return store->Insert(record);
                  });
}

// A database that does not exist yet is created, as the station would.
int ImportIntoFile(const std::string& path, const std::string& file,
                   const results::FallbackContents& contents) {
    std::error_code error;
    bool existed = std::filesystem::exists(path, error);
    results::Result<results::ResultStore> store = results::ResultStore::OpenForWriting(path);
    if (!store) {
        return Complain(CannotWrite(store.error()));
    }
    if (!existed) {
        Print("created the results database " + path + "\n");
    }
    return AddAll(file, contents, {{"new"}, {"already there"}},
                  [&store](const results::PassRecord& record,
                           std::size_t& counted) -> std::optional<results::StoreError> {
                      results::Result<bool> stored = store->Contains(record.id);
                      if (!stored) {
                          return stored.error();
                      }
                      counted = *stored ? 1 : 0;
                      return *stored ? std::nullopt : store->Insert(record);
                  });
}

}  // namespace

// Adds the passes of a fallback file; a pass whose id is stored already is left alone, so
// importing a file twice changes nothing. Bad lines are named and skipped, and make the exit
// status 2 once the good ones are in.
int RunImport(const Invocation& invocation) {
    const std::string& file = invocation.operand;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
        return Complain(file + ": no such file");
    }
    // A link, a pipe or a device is refused, unread, naming what it is.
    auto contents = results::ReadFallback(file);
    if (!contents) {
        return Complain(contents.error().message);  // it names the file
    }
    if (invocation.server) {
        return ImportIntoServer(*invocation.server, file, *contents);
    }
    return ImportIntoFile(DatabasePathFor(invocation), file, *contents);
}
