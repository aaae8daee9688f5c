#pragma once

#include <string>

namespace platform {

// Full path of the running program, found through /proc/self/exe; empty when unknown.
std::string ExecutablePath();

// The folder of the running program with a trailing '/'; empty when unknown.
std::string ExecutableDirectory();

}  // namespace platform
