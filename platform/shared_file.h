#pragma once

#include <string>
#include <string_view>
#include <system_error>

// Files that every operator of the station writes: the results database and its fallback
// file live in a group-writable folder, so they are made group-writable too (mode 0664),
// whatever the umask of the operator who happens to create them.
namespace platform {

// Creates the file, empty, with mode 0664 when it does not exist; an existing file is left as
// it is. *created tells which, when given.
std::error_code CreateSharedFile(const std::string& path, bool* created = nullptr);

// Appends text to the file, created as by CreateSharedFile, and returns once it is on disk.
// When the file's last line has no line break (a write cut short), the text starts on a new
// line so that it is not glued to the broken one.
std::error_code AppendToTextFile(const std::string& path, std::string_view text);

}  // namespace platform
