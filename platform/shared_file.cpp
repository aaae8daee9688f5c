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

std::error_code NotRegularError(mode_t mode) {
    if (S_ISLNK(mode)) {
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    if (S_ISDIR(mode)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    return std::make_error_code(std::errc::invalid_argument);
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

std::error_code OpenSharedFile(const std::string& path, int flags, int& fd) {
    fd = -1;
    // Looked at first, so that a device is not even opened (opening some has effects).
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return LastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return NotRegularError(info.st_mode);
    }
    // O_NOFOLLOW: the name may have become a link since; O_NONBLOCK and O_NOCTTY: nor may a
    // pipe without a writer hold us, nor a terminal become ours. Neither changes a regular file.
    int opened = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        return LastError();
    }
    std::error_code error;
    if (::fstat(opened, &info) != 0) {
        error = LastError();
    } else if (!S_ISREG(info.st_mode)) {
        error = NotRegularError(info.st_mode);
    }
    if (error) {
        ::close(opened);
        return error;
    }
    fd = opened;
    return {};
}

std::optional<std::string> ReadSharedFile(const std::string& path, std::error_code& error) {
    int fd = -1;
    if ((error = OpenSharedFile(path, O_RDONLY, fd))) {
        return std::nullopt;
    }
    std::string text;
    char chunk[16384];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = LastError();
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

std::string NotRegularKind(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
        return {};
    }
    return FileModeName(info.st_mode);
}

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
    int fd = -1;
    if (std::error_code error = OpenSharedFile(path, O_RDWR | O_APPEND, fd)) {
        return error;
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
