#pragma once

#include <string>
#include <system_error>

namespace platform {

// Renames a file, failing with std::errc::file_exists instead of replacing a file that
// already has the new name.
std::error_code RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace platform
