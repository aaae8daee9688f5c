#pragma once

#include <string>
#include <system_error>

#include "results/common/store_error.h"

namespace results {

// The store's error for a failed file operation: "<path>: <doing> failed: <the system's words>",
// with the kind that fits the error number. A name that is not a regular file (a symbolic link,
// a named pipe, a device, a folder), which the shared folder's files are never opened as, is
// kCannotOpen: "<path>: <doing> refused: it is <what>, not a regular file ...".
StoreError FileError(const std::string& path, std::error_code error, const char* doing);

}  // namespace results
