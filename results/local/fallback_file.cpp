/*
 * Keeps passes in a text file, one JSON line each, until they can be imported. AppendToFallback
 * writes them under the file's lock. ReadFallback parses the lines back into records and a list of
 * bad ones without taking that lock itself, so an importer has to hold it from the read to the
 * removal, or lines appended in between would be lost. SetAsideUnreadableFallback renames the file
 * out of the way instead of removing it.
 */
#include "results/local/fallback_file.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/file_lock.h"
#include "platform/rename_file.h"
#include "platform/shared_file.h"
#include "results/common/record_json.h"
#include "results/local/file_error.h"

namespace results {

namespace {

// Between two looks at a lock that another station holds for an append (a moment) or an import
// (one transaction).
constexpr std::chrono::milliseconds kFallbackLockPause{10};

}  // namespace

std::optional<StoreError> AppendToFallback(const std::string& path,
                                           const std::vector<PassRecord>& records,
                                           const BusyWait& waitForLock) {
    // Built before the lock is taken, so that the lock is held for little more than the append.
    std::string lines;
    for (const PassRecord& record : records) {
        lines += PassToFallbackLine(record);
        lines += '\n';
    }
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has no parent folder to make.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
    }
    if (!error) {
        // A station of another socket may be importing the file right now: its lines must not
        // land in a file that is about to be removed.
        platform::FileLock lock(FallbackLockPathFor(path), FallbackLockWait(waitForLock));
        error = lock.Error();
        // Told apart before FileError, which has no case for a timeout and would call it kIo.
        if (error == std::errc::timed_out) {
            return StoreError{StoreError::Kind::kBusy,
                              path + ": keeping passes in the fallback file failed: its lock " +
                                  FallbackLockPathFor(path) + " stayed held by another program"};
        }
        if (error) {
            return FileError(FallbackLockPathFor(path), error, "locking the fallback file");
        }
        error = platform::AppendToTextFile(path, lines);
    }
    if (error) {
        return FileError(path, error, "keeping passes in the fallback file");
    }
    return std::nullopt;
}

Result<FallbackContents> ReadFallback(const std::string& path) {
    std::error_code error;
    std::optional<std::string> text = platform::ReadSharedFile(path, error);
    if (!text && error == std::errc::no_such_file_or_directory) {
        return FallbackContents{};
    }
    if (!text) {
        return FileError(path, error, "reading the fallback file");
    }
    FallbackContents contents;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) {
            // The last line is read even when no line feed ends it.
            end = text->size();
        }
        std::string line = text->substr(start, end - start);
        start = end + 1;
        ++number;
        // Blank lines are skipped but still numbered: after "a" and an empty line, a bad third
        // line is reported as 3. The \r covers a blank line that ends in CR LF.
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        Result<PassRecord> record = PassFromJson(line);
        if (record) {
            contents.records.push_back(std::move(*record));
        } else {
            contents.badLines.emplace_back(number, record.error().message);
        }
    }
    return contents;
}

Result<std::string> SetAsideUnreadableFallback(const std::string& path) {
    const std::string stem = path + ".unreadable";
    for (int number = 1;; ++number) {
        std::string name = number == 1 ? stem : stem + "-" + std::to_string(number);
        // The rename itself tells whether the name is taken, so there is no gap between a test and
        // the move. With ".unreadable" and ".unreadable-2" there, the third try gives
        // ".unreadable-3".
        std::error_code error = platform::RenameNoReplace(path, name);
        if (error == std::errc::file_exists) {
            continue;
        }
        if (error) {
            return StoreError{StoreError::Kind::kIo,
                              path + ": cannot move it to " + name + ": " + error.message()};
        }
        return name;
    }
}

std::string FallbackPathFor(const std::string& databasePath) {
    return databasePath + ".pending.jsonl";
}

std::string FallbackLockPathFor(const std::string& fallbackPath) {
    return fallbackPath + ".lock";
}

std::function<bool()> FallbackLockWait(const BusyWait& waitForLock) {
    // Tested here because a lambda around an empty wait would no longer look empty to the lock.
    if (!waitForLock) {
        return {};
    }
    // Captured by copy, so the result may outlive the caller's argument.
    return [waitForLock] { return waitForLock(kFallbackLockPause); };
}

}  // namespace results
