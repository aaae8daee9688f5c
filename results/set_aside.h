#pragma once

#include <cstdint>
#include <string>

#include "results/store_error.h"

namespace results {

// SetAsideDatabase at a given time (ms since the epoch, UTC), which names the new file.
Result<std::string> SetAsideDatabaseAt(const std::string& path, std::int64_t nowMs);

}  // namespace results
