#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Creates the file, which must not exist yet, with exactly this mode (whatever the umask) and
// these bytes, and returns once they are on disk. A file cut short by a failure is removed.
std::error_code WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace platform
