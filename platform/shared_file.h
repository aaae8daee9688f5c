#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Files that every operator of the station writes: the results database and its fallback
// file live in a group-writable folder, so they are made group-writable too (mode 0664),
// whatever the umask of the operator who happens to create them. Any member of the group may
// plant a link, a named pipe or a device under such a name: a file there is opened only when
// its name itself is a regular file, never through a symbolic link.
namespace platform {

// Opens path with flags (O_RDONLY, O_RDWR, O_APPEND; never O_CREAT) when it is a regular file
// reached without following a symbolic link at its last part; fd is the open file then. ELOOP
// for a symbolic link, EISDIR for a folder, EINVAL for any other file that is not regular
// (a named pipe, a device, a socket): none of them is opened for long or written to.
std::error_code OpenSharedFile(const std::string& path, int flags, int& fd);

// The whole regular file, read as by OpenSharedFile; nullopt with the error otherwise.
std::optional<std::string> ReadSharedFile(const std::string& path, std::error_code& error);

// What path names when that is not a regular file, for a message: "a symbolic link", "a named
// pipe", "a character device", "a block device", "a socket", "a folder", "a special file";
// empty for a regular file or when nothing is there.
std::string NotRegularKind(const std::string& path);

// Creates the file, empty, with mode 0664 when it does not exist; an existing file is left as
// it is. *created tells which, when given.
std::error_code CreateSharedFile(const std::string& path, bool* created = nullptr);

// Appends text to the file, created as by CreateSharedFile and opened as by OpenSharedFile,
// and returns once it is on disk.
// When the file's last line has no line break (a write cut short), the text starts on a new
// line so that it is not glued to the broken one.
std::error_code AppendToTextFile(const std::string& path, std::string_view text);

}  // namespace platform
