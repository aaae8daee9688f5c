#pragma once

#include <optional>
#include <string>

namespace platform {

// The whole file as bytes; nullopt when it cannot be opened or read (a folder included), with
// the errno value in *error when given.
std::optional<std::string> ReadFileBytes(const char* path, int* error = nullptr);

}  // namespace platform
