#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_bytes.h"

namespace platform {
namespace {

constexpr mode_t kSharedMode = 0664;

std::error_code LastError() {
    return {errno, std::generic_category()};
}

// The last byte of a non-empty file, or '\n' for an empty one.
std::error_code LastByte(int fd, char& last) {
    last = '\n';
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return LastError();
    }
    if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) != 1) {
        return LastError();
    }
    return {};
}

// A new file's name must reach the disk too, or a crash may lose the file with its contents.
void SyncFolderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::error_code CreateSharedFile(const std::string& path, bool* created) {
    if (created != nullptr) {
        *created = false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kSharedMode);
    if (fd < 0) {
        return errno == EEXIST ? std::error_code() : LastError();
    }
    // The umask has cut the mode given to open; set it whole.
    std::error_code error;
    if (::fchmod(fd, kSharedMode) != 0) {
        error = LastError();
    }
    ::close(fd);
    if (!error) {
        SyncFolderOf(path);
        if (created != nullptr) {
            *created = true;
        }
    }
    return error;
}

std::error_code AppendToTextFile(const std::string& path, std::string_view text) {
    if (std::error_code error = CreateSharedFile(path)) {
        return error;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return LastError();
    }
    char last = '\n';
    std::error_code error = LastByte(fd, last);
    if (!error && last != '\n') {
        error = WriteAll(fd, "\n");
    }
    if (!error) {
        error = WriteAll(fd, text);
    }
    if (!error && ::fsync(fd) != 0) {
        error = LastError();
    }
    ::close(fd);
    return error;
}

}  // namespace platform
