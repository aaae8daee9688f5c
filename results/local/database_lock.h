#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "results/common/store_error.h"
#include "results/local/busy_wait.h"

// The one rule that every process sharing the station's database follows (the writer and the
// forwarder of each socket's station, the tools), so that the file can be replaced, as when a
// damaged one is set aside, while others hold it open:
// - the lock file "<database>.lock" beside it is held shared while the file is opened and for
//   each transaction, and exclusive while the file, its -wal and its -shm are renamed and a new
//   one is made, so nobody opens or writes a half-renamed set;
// - under the shared lock, a connection compares the identity of the file at the path with
//   the one it opened: when the path names another file it closes and opens that one.
namespace results {

// Which file a path names: its device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path; nullopt when there is none.
Result<std::optional<FileIdentity>> IdentityAt(const std::string& path);

// The lock file of a database: "<database>.lock" beside it.
std::string DatabaseLockPathFor(const std::string& databasePath);

// The lock of one database, held for as long as the object lives. Each object has a lock file
// descriptor of its own, so two threads of one process lock each other out as two processes do.
class DatabaseLock {
public:
    enum class Mode { kShared, kExclusive };
    // How long to wait for the lock without a busy wait.
    static constexpr int kDefaultWaitMs = 5000;

    // Waits as long as wait allows (kDefaultWaitMs without one) for another program's lock to
    // go; kBusy when it stays. The lock file is made, group-writable, when missing.
    static Result<DatabaseLock> Take(const std::string& databasePath, Mode mode,
                                     const BusyWait& wait);
    // As Take, shared, for readers that make no file: without a lock file nobody follows the
    // rule on this database yet, and there is nothing to hold.
    static Result<DatabaseLock> TakeSharedIfPresent(const std::string& databasePath,
                                                    const BusyWait& wait);

    DatabaseLock(DatabaseLock&& other) noexcept;
    DatabaseLock& operator=(DatabaseLock&& other) noexcept;
    ~DatabaseLock();

private:
    explicit DatabaseLock(int fd) : m_fd(fd) {}
    static Result<DatabaseLock> Lock(const std::string& lockPath, int fd, Mode mode,
                                     const BusyWait& wait);

    int m_fd = -1;
};

// The upkeep of a shared database (checking it whole, removing old passes) is done by one
// process at a time, on a lock file of its own, "<database>.check": the database's exclusive
// lock would hold every socket's commits meanwhile, and its shared one would not keep two
// stations from doing the same work twice. Never waited for: null when another process has it
// in hand now.
Result<std::unique_ptr<platform::FileLock>> TryUpkeepLock(const std::string& databasePath);

}  // namespace results
