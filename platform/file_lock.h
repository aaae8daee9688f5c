#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace platform {

// An exclusive lock between the processes of one PC (the stations of its sockets), held for as
// long as the object lives. The lock file is made and opened like a shared file and never removed,
// so that every process locks the same inode; a process that dies lets go of it.
class FileLock {
public:
    // Waits for the lock; Error() tells when the lock file could not be made or locked.
    explicit FileLock(const std::string& path);
    // Waits only as long as waitMore allows: it is called each time another process is found
    // holding the lock, pauses, and says whether to try again. When it says no, Error() is
    // std::errc::timed_out.
    FileLock(const std::string& path, const std::function<bool()>& waitMore);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    std::error_code Error() const { return m_error; }

private:
    int m_fd = -1;
    std::error_code m_error;
};

}  // namespace platform
