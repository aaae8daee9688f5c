/*
 * Reads the running program's path from the kernel's link and cuts the folder out of it.
 */
#include "platform/executable_path.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string ExecutablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string ExecutableDirectory() {
    std::string path = ExecutablePath();
    std::size_t slash = path.rfind('/');
    // An unknown path is empty and has no slash, so the folder is empty too.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace platform
