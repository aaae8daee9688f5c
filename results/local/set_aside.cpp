#include "results/local/set_aside.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/rename_file.h"
#include "platform/shared_file.h"
#include "results/common/utc_time.h"

namespace results {
namespace {

// SQLite's files beside the database, which belong to it.
constexpr const char* kCompanions[] = {"-wal", "-shm"};

bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() !=
           std::filesystem::file_type::not_found;
}

bool NameIsFree(const std::string& name) {
    if (Exists(name)) {
        return false;
    }
    for (const char* companion : kCompanions) {
        if (Exists(name + companion)) {
            return false;
        }
    }
    return true;
}

StoreError MoveError(const std::string& from, const std::string& to, std::error_code error) {
    return {StoreError::Kind::kIo, from + ": cannot move it to " + to + ": " + error.message()};
}

}  // namespace

Result<std::string> SetAsideDatabaseAt(const std::string& path, std::int64_t nowMs) {
    if (!Exists(path)) {
        return StoreError{StoreError::Kind::kCannotOpen, path + ": no such file to set aside"};
    }
    // Only a file of ours is ever moved: a link or a device planted in its place stays put.
    if (std::string kind = platform::NotRegularKind(path); !kind.empty()) {
        return StoreError{
            StoreError::Kind::kCannotOpen,
            path + ": not set aside: it is " + kind + ", not a regular file; it was left as it is"};
    }
    std::string stem = path + ".corrupt-" + CompactUtc(nowMs);
    for (int number = 1;; ++number) {
        std::string name = number == 1 ? stem : stem + "-" + std::to_string(number);
        if (!NameIsFree(name)) {
            continue;
        }
        // Another process may take the name between the look and the move: then the next.
        std::error_code error = platform::RenameNoReplace(path, name);
        if (error == std::errc::file_exists) {
            continue;
        }
        if (error) {
            return MoveError(path, name, error);
        }
        for (const char* companion : kCompanions) {
            std::string from = path + companion;
            if (Exists(from)) {
                if ((error = platform::RenameNoReplace(from, name + companion))) {
                    return MoveError(from, name + companion, error);
                }
            }
        }
        return name;
    }
}

Result<std::string> SetAsideDatabase(const std::string& path) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return SetAsideDatabaseAt(path,
                              std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace results
