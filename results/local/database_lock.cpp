/*
 * Keeps programs that share a database out of each other's way with flock on a file beside it, so
 * the lock does not hang on the database file itself, which may be replaced. Take and
 * TakeSharedIfPresent open that file and hand the descriptor to Lock, which tries until it has the
 * lock or the wait is spent. The DatabaseLock then owns the descriptor, and closing it lets the
 * lock go.
 */
#include "results/local/database_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/shared_file.h"
#include "results/local/file_error.h"

namespace results {
namespace {

// Each pause while another program holds the lock: it is held for one transaction, or for
// one set-aside.
constexpr std::chrono::milliseconds kLockPause{10};

std::error_code LastError() {
    return {errno, std::generic_category()};
}

}  // namespace

Result<std::optional<FileIdentity>> IdentityAt(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // No file is an answer, not a failure: the result is ok and holds an empty optional.
        if (errno == ENOENT) {
            return std::optional<FileIdentity>();
        }
        return FileError(path, LastError(), "looking at the database file");
    }
    // An inode number is unique only within its device, so both are kept.
    return std::optional<FileIdentity>(FileIdentity{status.st_dev, status.st_ino});
}

std::string DatabaseLockPathFor(const std::string& databasePath) {
    return databasePath + ".lock";
}

Result<DatabaseLock> DatabaseLock::Take(const std::string& databasePath, Mode mode,
                                        const BusyWait& wait) {
    const std::string lockPath = DatabaseLockPathFor(databasePath);
    if (std::error_code error = platform::CreateSharedFile(lockPath)) {
        return FileError(lockPath, error, "creating the database's lock file");
    }
    int fd = -1;
    if (std::error_code error = platform::OpenSharedFile(lockPath, O_RDONLY, fd)) {
        return FileError(lockPath, error, "opening the database's lock file");
    }
    return Lock(lockPath, fd, mode, wait);
}

Result<DatabaseLock> DatabaseLock::TakeSharedIfPresent(const std::string& databasePath,
                                                       const BusyWait& wait) {
    const std::string lockPath = DatabaseLockPathFor(databasePath);
    int fd = -1;
    if (std::error_code error = platform::OpenSharedFile(lockPath, O_RDONLY, fd)) {
        if (error == std::errc::no_such_file_or_directory) {
            // With no lock file there is nothing to lock: the result is ok, but holds no
            // descriptor and keeps nobody out.
            return DatabaseLock(-1);
        }
        return FileError(lockPath, error, "opening the database's lock file");
    }
    return Lock(lockPath, fd, Mode::kShared, wait);
}

Result<DatabaseLock> DatabaseLock::Lock(const std::string& lockPath, int fd, Mode mode,
                                        const BusyWait& wait) {
    // Owns fd from here on, so the error returns below close it too.
    DatabaseLock lock(fd);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDefaultWaitMs);
    auto pause = [&wait, deadline] {
        if (wait) {
            return wait(kLockPause);
        }
        // Gives up before a pause that would end past the deadline. With a wait from the caller,
        // this deadline plays no part.
        if (std::chrono::steady_clock::now() + kLockPause > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kLockPause);
        return true;
    };
    // LOCK_NB makes flock return at once, since a blocking call would leave no room for the wait
    // to give up.
    const int operation = (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (::flock(fd, operation) != 0) {
        // Copied before pause() runs, whose calls may change errno. An interrupted call is tried
        // again without a pause.
        const int cause = errno;
        if (cause == EINTR || (cause == EWOULDBLOCK && pause())) {
            continue;
        }
        if (cause != EWOULDBLOCK) {
            return FileError(lockPath, {cause, std::generic_category()},
                             "locking the database's lock file");
        }
        return StoreError{StoreError::Kind::kBusy,
                          lockPath +
                              ": another program held the database's lock for longer "
                              "than the wait (a damaged file being set aside, or writes)"};
    }
    return lock;
}

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept {
    // Without this test, assigning an object to itself would close its descriptor and then keep
    // the dead number.
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

DatabaseLock::~DatabaseLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Result<std::unique_ptr<platform::FileLock>> TryUpkeepLock(const std::string& databasePath) {
    const std::string path = databasePath + ".check";
    // The function refuses to wait at all, so a lock held elsewhere shows as timed_out and gives a
    // null pointer, which the caller must tell from an error.
    auto lock = std::make_unique<platform::FileLock>(path, [] { return false; });
    if (lock->Error() == std::errc::timed_out) {
        return std::unique_ptr<platform::FileLock>();
    }
    if (lock->Error()) {
        return FileError(path, lock->Error(), "locking the file's upkeep");
    }
    return lock;
}

}  // namespace results
