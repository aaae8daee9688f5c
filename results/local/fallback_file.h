#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_record.h"
#include "results/common/store_error.h"
#include "results/local/busy_wait.h"

namespace results {

// Passes that the database could not take when they ended, one JSON object per line, each
// appended and synced before its verdict is told; read back, committed and only then removed,
// under the file's lock, once the database can be written again. Never the only copy of a pass
// that the database has confirmed.
//
// The lock is waited for as long as waitForLock allows (for ever without one); a lock that
// another program keeps longer is a kBusy error. Neither the file nor its lock is ever written
// or opened through a symbolic link, nor as a pipe or a device: kCannotOpen, naming it.
std::optional<StoreError> AppendToFallback(const std::string& path,
                                           const std::vector<PassRecord>& records,
                                           const BusyWait& waitForLock = {});

struct FallbackContents {
    std::vector<PassRecord> records;
    // 1-based line numbers and reasons of lines that could not be read; they are kept.
    std::vector<std::pair<std::size_t, std::string>> badLines;
};
// A missing file reads as empty; a name that is not a regular file (a link, a pipe, a device)
// is refused, unread.
Result<FallbackContents> ReadFallback(const std::string& path);

// Moves a fallback file whose passes are in but which holds lines that nobody could read or
// store, out of the next import's way, for a person: "<path>.unreadable", or "-2", "-3", ...
// after it when taken. An earlier one is never overwritten. Returns the new name.
Result<std::string> SetAsideUnreadableFallback(const std::string& path);

// The fallback file for a database: "<database>.pending.jsonl" beside it.
std::string FallbackPathFor(const std::string& databasePath);

// The lock file that whoever appends to a fallback file or imports and removes it holds
// meanwhile: the stations of several sockets share one.
std::string FallbackLockPathFor(const std::string& fallbackPath);

// The wait of a platform::FileLock on a fallback file's lock, as long as waitForLock allows;
// an empty one (wait for ever) without it.
std::function<bool()> FallbackLockWait(const BusyWait& waitForLock);

}  // namespace results
