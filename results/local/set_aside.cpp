/*
 * Renames a damaged database out of the way and later finds such files again. The name links the
 * two halves: SetAsideStem builds its fixed part, SetAsideDatabaseAt adds the time and moves the
 * file with its companions, and SetAsideFilesOf lists what starts with that part.
 * SetAsideBacklogOf opens each listed file read-only and counts the unforwarded passes that the
 * current database lacks.
 */
#include "results/local/set_aside.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/rename_file.h"
#include "platform/shared_file.h"
#include "results/common/utc_time.h"
#include "results/local/result_store.h"

namespace results {
namespace {

// SQLite's files beside the database, which belong to it.
constexpr const char* kCompanions[] = {"-wal", "-shm"};

// The link itself is looked at, not its target, so a dangling link counts as present. So does a
// path whose status cannot be read: its type is then none, not not_found.
bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() !=
           std::filesystem::file_type::not_found;
}

// The companions' names must be free too: SQLite would take a stray -wal beside the new name for
// the moved database's own log.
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

std::string SetAsideStem(const std::string& path) {
    return path + ".corrupt-";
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
    std::string stem = SetAsideStem(path) + CompactUtc(nowMs);
    for (int number = 1;; ++number) {
        // The first try has no number; the next ones end in -2, -3 and so on.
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
        // The -wal may hold commits not yet copied into the database, so it has to follow under
        // the matching name.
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

std::vector<std::string> SetAsideFilesOf(const std::string& path) {
    std::vector<std::string> names;
    const std::filesystem::path database(path);
    const std::string stem = SetAsideStem(database.filename().string());
    std::error_code error;
    std::filesystem::path folder = database.parent_path();
    // With the error code given, a folder that cannot be opened makes an empty range, and so an
    // empty list.
    for (const auto& entry : std::filesystem::directory_iterator(
             folder.empty() ? std::filesystem::path(".") : folder, error)) {
        const std::string name = entry.path().filename().string();
        // The companions and lock files share the stem but are no databases of their own.
        if (name.starts_with(stem) && !name.ends_with("-wal") && !name.ends_with("-shm") &&
            !name.ends_with(".lock")) {
            names.push_back((folder / name).string());
        }
    }
    // The time in the name sorts as text.
    std::sort(names.begin(), names.end());
    return names;
}

SetAsideBacklog SetAsideBacklogOf(const std::string& path, ResultStore& database) {
    SetAsideBacklog backlog;
    for (const std::string& name : SetAsideFilesOf(path)) {
        ++backlog.files;
        Result<ResultStore> old = ResultStore::OpenReadOnly(name);
        if (!old) {
            backlog.unreadable.push_back(old.error());
            continue;
        }
        // Carries a failed lookup out of the callback, which can return only a bool. It is looked
        // at first, so a file adds at most one entry to unreadable; passes counted before the
        // error stay counted.
        std::optional<StoreError> failed;
        std::optional<StoreError> read = old->ForEachUnforwarded([&](const PassRecord& record) {
            Result<bool> there = database.Contains(record.id);
            if (!there) {
                failed = there.error();
                return false;
            }
            backlog.passes += *there ? 0 : 1;
            return true;
        });
        if (failed) {
            backlog.unreadable.push_back(*failed);
        } else if (read) {
            backlog.unreadable.push_back(*read);
        }
    }
    return backlog;
}

}  // namespace results
