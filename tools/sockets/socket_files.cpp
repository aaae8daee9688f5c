/*
 * Replaces the map and the rules in two stages: new contents go to ".new" files, and renaming
 * starts once all of them are written. WhyCannotWrite is the earlier check that learn makes before
 * it prompts. Results travel as strings, where empty means success.
 */
#include "tools/sockets/socket_files.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file_bytes.h"
#include "platform/host.h"
#include "platform/new_file.h"
#include "sockets/socket_rules.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kFileMode = 0644;

std::string Failed(const std::string& path, const char* doing, std::error_code error) {
    return path + ": cannot " + doing + ": " + error.message();
}

// Writes the bytes to "<path>.new", replacing a leftover of an earlier run; empty when done.
std::string WriteBeside(const std::string& path, const std::string& bytes) {
    std::string temporary = path + ".new";
    std::error_code error;
    // The result of the removal is overwritten on purpose: a missing leftover is normal, and the
    // write decides.
    fs::remove(temporary, error);
    error = platform::WriteNewFile(temporary, bytes, kFileMode);
    return error ? Failed(temporary, "write", error) : std::string();
}

}  // namespace

std::string WhyCannotWrite(const std::string& path) {
    // absolute gives a bare file name the working folder as its parent instead of an empty path.
    // The loop then climbs to the nearest folder that exists: without /etc/brenkor_test, /etc is
    // tested. At the root there is no relative part left, which ends the climb.
    fs::path folder = fs::absolute(fs::path(path)).parent_path();
    std::error_code error;
    while (!fs::exists(folder, error) && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    if (platform::IsWritableDirectory(folder.string())) {
        return {};
    }
    return path + ": cannot write into " + folder.string() +
           " (not a folder, or no permission: run learn as root, e.g. with sudo)";
}

std::string WriteSocketFiles(const sockets::SocketMap& map, const std::string& mapPath,
                             const std::string& rulesPath) {
    std::error_code error;
    fs::path mapFolder = fs::path(mapPath).parent_path();
    // create_directories also returns false for a folder that already exists, so only false
    // together with an error is a failure.
    if (!mapFolder.empty() && !fs::create_directories(mapFolder, error) && error) {
        return Failed(mapFolder.string(), "create the folder", error);
    }
    std::string oldPath = mapPath + ".old";
    std::optional<std::string> oldMap = platform::ReadFileBytes(mapPath.c_str());
    std::vector<std::string> temporaries = {mapPath + ".new", rulesPath + ".new"};
    std::string failure = WriteBeside(mapPath, sockets::SocketMapText(map));
    if (failure.empty()) {
        // The rules are generated with the map's final path, not with the temporary name.
        failure = WriteBeside(rulesPath, sockets::SocketRulesText(map, mapPath));
    }
    if (failure.empty() && oldMap) {
        failure = WriteBeside(oldPath, *oldMap);
        temporaries.push_back(oldPath + ".new");
    }
    // The backup is in place before the map is renamed over, so the old contents have their copy
    // first.
    if (failure.empty() && oldMap) {
        fs::rename(oldPath + ".new", oldPath, error);
        failure = error ? Failed(oldPath, "rename into place", error) : "";
    }
    for (const std::string& path : {mapPath, rulesPath}) {
        if (failure.empty()) {
            fs::rename(path + ".new", path, error);
            failure = error ? Failed(path, "rename into place", error) : "";
        }
    }
    // After success the names are already gone and this does nothing; after a failure it clears
    // what was written. Its errors do not reach the result.
    for (const std::string& temporary : temporaries) {
        fs::remove(temporary, error);
    }
    return failure;
}
