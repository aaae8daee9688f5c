#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_bytes.h"

namespace platform {

std::error_code WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    int failure = 0;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        failure = errno;
    }
    if (failure == 0) {
        failure = WriteAll(fd, bytes).value();
    }
    // The file replaces another by a rename: its bytes must be on disk before the name is.
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(path.c_str());
        return {failure, std::generic_category()};
    }
    return {};
}

}  // namespace platform
