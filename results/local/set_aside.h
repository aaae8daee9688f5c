#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "results/common/store_error.h"

namespace results {

// Moves a damaged database (and its -wal and -shm files) aside under a new name beside it,
// "<path>.corrupt-<UTC time>", never overwriting anything; returns the new name. A path that
// is not a regular file (a symbolic link, a device) is refused and left where it is.
Result<std::string> SetAsideDatabase(const std::string& path);
// SetAsideDatabase at a given time (ms since the epoch, UTC), which names the new file.
Result<std::string> SetAsideDatabaseAt(const std::string& path, std::int64_t nowMs);

// The files a database was set aside as, oldest first.
std::vector<std::string> SetAsideFilesOf(const std::string& path);

class ResultStore;

// What the set-aside files of a database still owe the line's server.
struct SetAsideBacklog {
    std::size_t files = 0;
    // Passes the server has not confirmed that the database lacks: the set-aside did not take
    // them in.
    std::int64_t passes = 0;
    // Why a file could not be read (whole, or after a damaged page): it may hold more. Each
    // names its file.
    std::vector<StoreError> unreadable;
};
SetAsideBacklog SetAsideBacklogOf(const std::string& path, ResultStore& database);

}  // namespace results
