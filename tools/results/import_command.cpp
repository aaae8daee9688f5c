#include <cstdint>
#include <filesystem>
#include <system_error>

#include "results/fallback_file.h"
#include "results/result_store.h"
#include "tools/results/commands.h"
#include "tools/results/console.h"
#include "tools/results/store_access.h"
#include "tools/results/text_table.h"

namespace {

struct ImportCounts {
    std::int64_t added = 0;
    std::int64_t present = 0;
    std::size_t bad = 0;
};

void PrintCounts(const ImportCounts& counts) {
    Print(AlignedColumns({{"new", std::to_string(counts.added)},
                          {"already there", std::to_string(counts.present)},
                          {"bad lines", std::to_string(counts.bad)}}));
}

}  // namespace

// Adds the passes of a fallback file; a pass whose id is stored already is counted and left
// alone, so importing a file twice changes nothing. Bad lines are named and skipped, and make
// the exit status 2 once the good ones are in. A database that does not exist yet is created,
// as the station would.
int RunImport(const Invocation& invocation) {
    const std::string& file = invocation.operand;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return Complain(file + ": " +
                        (std::filesystem::exists(file, error) ? "not a file" : "no such file"));
    }
    auto contents = results::ReadFallback(file);
    if (!contents) {
        return Complain(contents.error().message);  // it names the file
    }
    std::string path = DatabasePathFor(invocation);
    bool existed = std::filesystem::exists(path, error);
    auto store = results::ResultStore::OpenForWriting(path);
    if (!store) {
        return Complain("cannot write the results: " + store.error().message);
    }
    if (!existed) {
        Print("created the results database " + path + "\n");
    }
    ImportCounts counts;
    counts.bad = contents->badLines.size();
    auto stop = [&](const results::StoreError& failure) {
        PrintCounts(counts);
        return Complain("cannot write the results: " + failure.message);
    };
    for (const results::PassRecord& record : contents->records) {
        auto stored = store->Contains(record.id);
        if (!stored) {
            return stop(stored.error());
        }
        if (*stored) {
            ++counts.present;
            continue;
        }
        if (std::optional<results::StoreError> failure = store->Insert(record)) {
            return stop(*failure);
        }
        ++counts.added;
    }
    PrintCounts(counts);
    for (const auto& [line, reason] : contents->badLines) {
        Complain(file + ":" + std::to_string(line) + ": " + reason);
    }
    return Finish(counts.bad == 0 ? kExitDone : kExitFailed);
}
