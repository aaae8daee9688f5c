#pragma once

#include <string>
#include <system_error>

#include "results/common/store_error.h"

namespace results {

// The store's error for a failed file operation: "<path>: <doing> failed: <the system's words>",
// with the kind that fits the error number.
StoreError FileError(const std::string& path, std::error_code error, const char* doing);

}  // namespace results
