#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/shared_file.h"

namespace platform {

FileLock::FileLock(const std::string& path) : FileLock(path, std::function<bool()>()) {}

FileLock::FileLock(const std::string& path, const std::function<bool()>& waitMore) {
    m_error = CreateSharedFile(path);
    if (m_error) {
        return;
    }
    // A link or a named pipe planted under the lock's name would send the lock elsewhere or
    // hold the open for ever.
    m_error = OpenSharedFile(path, O_RDONLY, m_fd);
    if (m_error) {
        return;
    }
    const int operation = waitMore ? LOCK_EX | LOCK_NB : LOCK_EX;
    while (::flock(m_fd, operation) != 0) {
        const int cause = errno;
        if (cause == EINTR) {
            continue;
        }
        if (cause == EWOULDBLOCK && waitMore()) {
            continue;
        }
        m_error = cause == EWOULDBLOCK ? std::make_error_code(std::errc::timed_out)
                                       : std::error_code(cause, std::generic_category());
        ::close(m_fd);
        m_fd = -1;
        return;
    }
}

FileLock::~FileLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

}  // namespace platform
