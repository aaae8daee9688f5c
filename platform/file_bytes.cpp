/*
 * Reads files whole into a string, names file kinds and writes buffers out completely.
 * ReadFileBytes takes whatever open and read accept, while ReadRegularFile first checks the opened
 * file's kind and size and then reads through ReadToEnd under a limit. Failures travel as errno
 * values, and the descriptor opened here is closed before either reader returns.
 */
#include "platform/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Reads fd to its end, or to one byte past limit so that a longer file is told apart; code
// stays 0 when the whole file was read.
void ReadToEnd(int fd, std::size_t limit, std::string& text, int& code) {
    char chunk[16384];
    for (;;) {
        // The text never exceeds limit here, so room is at least one: with limit 10 and 8 bytes
        // held it is 3, and an 11th byte proves the file too long.
        std::size_t room = limit - text.size() + 1;
        ssize_t got = ::read(fd, chunk, room < sizeof chunk ? room : sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
            if (text.size() > limit) {
                code = EFBIG;
                return;
            }
        } else if (got == 0) {
            return;
        } else if (errno != EINTR) {
            code = errno;
            return;
        }
    }
}

}  // namespace

std::optional<std::string> ReadFileBytes(const char* path, int* error) {
    auto fail = [error](int code) -> std::optional<std::string> {
        if (error) {
            *error = code;
        }
        return std::nullopt;
    };
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    std::string text;
    struct stat info {};
    // The size is only a hint for the reservation; files under /proc report 0 yet have content, so
    // the loop below relies on read alone.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        text.reserve(static_cast<std::size_t>(info.st_size));
    }
    char chunk[16384];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved before close, which may overwrite errno.
            int code = errno;
            ::close(fd);
            return fail(code);
        }
    }
    ::close(fd);
    return text;
}

std::optional<std::string> ReadRegularFile(const char* path, std::size_t limit, int* error) {
    auto fail = [error](int code) -> std::optional<std::string> {
        if (error) {
            *error = code;
        }
        return std::nullopt;
    };
    // O_NONBLOCK: open() of a named pipe without a writer would wait for one; O_NOCTTY: a
    // terminal must not become ours. Neither changes how a regular file reads.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return fail(errno);
    }
    struct stat info {};
    int code = 0;
    std::string text;
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        code = errno;
    } else if (S_ISDIR(info.st_mode)) {
        code = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        code = EINVAL;
    } else if (info.st_size > 0 && static_cast<std::size_t>(info.st_size) > limit) {
        code = EFBIG;
    } else {
        text.reserve(static_cast<std::size_t>(info.st_size));
        // The file may grow after fstat, so the limit is enforced again while reading.
        ReadToEnd(fd, limit, text, code);
    }
    ::close(fd);
    if (code != 0) {
        return fail(code);
    }
    return text;
}

std::string FileKindName(const char* path) {
    struct stat info {};
    // stat follows links, so a link is named by its target's kind and a dangling one gives an
    // empty string.
    if (::stat(path, &info) != 0) {
        return {};
    }
    return FileModeName(info.st_mode);
}

std::string FileModeName(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFDIR:
            return "a folder";
        case S_IFIFO:
            return "a named pipe";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        default:
            return "a special file";
    }
}

std::error_code WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return {errno, std::generic_category()};
        }
        // After a short write only the rest is offered again: 3 of 10 bytes written leaves 7.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace platform
