#pragma once

#include <cstdint>
#include <string>

#include "results/common/store_error.h"

namespace results {

// Moves a damaged database (and its -wal and -shm files) aside under a new name beside it,
// "<path>.corrupt-<UTC time>", never overwriting anything; returns the new name. A path that
// is not a regular file (a symbolic link, a device) is refused and left where it is.
Result<std::string> SetAsideDatabase(const std::string& path);
// SetAsideDatabase at a given time (ms since the epoch, UTC), which names the new file.
Result<std::string> SetAsideDatabaseAt(const std::string& path, std::int64_t nowMs);

}  // namespace results
