#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "results/common/store_error.h"

// Which files at a results database's path the store opens, writes, or lets be set aside. The
// shared folder is writable by every member of its group, so the name may hold anything.
namespace results {

class Database;

// PRAGMA application_id of the files this program makes ("BRKR").
inline constexpr std::int32_t kResultsApplicationId = 0x42524B52;

// What the file looked like before SQLite opened it.
struct DatabaseFileLook {
    bool empty = false;
    std::int32_t applicationId = 0;  // from its header
};

// Looks at path, and at the -wal, -shm and -journal files beside it, without following a link:
// kCannotOpen when any of them is not a regular file (a link, a pipe, a device, a folder);
// kNotADatabase when path is neither empty nor an SQLite file, or, for writing, when it is an
// empty file that another user owns and this process did not just make (madeNow).
Result<DatabaseFileLook> LookAtDatabaseFile(const std::string& path, bool forWriting, bool madeNow);

// With SQLite open on the file: nullopt when it is ours, a results database this program
// made: our application id; or, in older files without one, our tables and a schema version;
// or an SQLite file with no tables yet. Another program's database is kNotADatabase. A file
// SQLite cannot read is kCorrupt when its header says it is ours and kNotADatabase otherwise,
// so that only our own damaged file is ever set aside.
std::optional<StoreError> CheckOurDatabase(Database& db, const DatabaseFileLook& look);

// Writes our application id into a file of ours that has none yet.
std::optional<StoreError> MarkOurDatabase(Database& db);

}  // namespace results
