#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The whole file as bytes; nullopt when it cannot be opened or read (a folder included), with
// the errno value in *error when given.
std::optional<std::string> ReadFileBytes(const char* path, int* error = nullptr);

// The bytes of the regular file at path when it holds at most limit bytes. The path is opened
// without blocking, so that a named pipe without a writer or a serial line never holds the
// caller, and nothing past the limit is read. nullopt otherwise, with the errno value in
// *error: EISDIR for a folder, EINVAL for any other file that is not regular (a named pipe, a
// device, a socket), EFBIG for a file past the limit.
std::optional<std::string> ReadRegularFile(const char* path, std::size_t limit,
                                           int* error = nullptr);

// Writes all of bytes to fd, going on after a signal and after a short write.
std::error_code WriteAll(int fd, std::string_view bytes);

// What kind of file path names, for a message: "a named pipe", "a character device", "a block
// device", "a socket", "a folder", "a regular file"; empty when it cannot be looked at.
std::string FileKindName(const char* path);

// The same name for a file's mode, as stat or lstat give it ("a symbolic link" for lstat's).
std::string FileModeName(mode_t mode);

}  // namespace platform
