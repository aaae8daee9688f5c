/*
 * Looks up and changes keys of INI files. Reads take a shared parsed text from CurrentProfileText
 * and copy the answer into the caller's buffer while the local pointer keeps that text alive. A
 * write reads the bytes afresh, builds the whole new text with IniWithValue and lets ReplaceFile
 * rename it into place; the new inode makes the next read parse again.
 */
#include "platform/private_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_bytes.h"
#include "platform/ini_text.h"
#include "platform/profile_cache.h"

namespace platform {
namespace {

// The file a path names after all symbolic links, also when the last link dangles (the write
// then creates the file it points at).
std::string FollowLinks(std::string path) {
    // Ends a cycle of links, which would otherwise be followed forever.
    constexpr int kMaxLinks = 40;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        char link[PATH_MAX];
        ssize_t length = ::readlink(path.c_str(), link, sizeof link - 1);
        // The normal way out: readlink fails on a name that is no link or does not exist.
        if (length < 0) {
            break;
        }
        std::string next(link, static_cast<std::size_t>(length));
        std::size_t slash = path.rfind('/');
        // A relative link counts from its own folder: /a/plan.ini pointing to b/x.ini becomes
        // /a/b/x.ini.
        if (!next.empty() && next.front() != '/' && slash != std::string::npos) {
            next.insert(0, path, 0, slash + 1);
        }
        path = std::move(next);
    }
    return path;
}

// A reader never sees a half-written plan: the new text goes to a sibling file that then
// replaces the old one. A symbolic link is followed so that the link itself survives.
bool ReplaceFile(const char* path, std::string_view bytes) {
    std::string target = FollowLinks(path);
    // Used for a new file only; an existing one passes its own mode on, since mkostemp creates the
    // file readable by its owner alone.
    mode_t mode = 0644;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    }
    // In the target's folder, because a rename cannot cross file systems.
    std::string temp = target + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // WriteAll's result is true on failure, hence the negation. The fsync comes before the rename
    // so that the name never leads to bytes not yet on disk.
    bool ok = ::fchmod(fd, mode) == 0 && !WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // The close stands first so that it runs even when ok is already false.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) {
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

std::size_t CopyText(std::string_view text, char* out, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    text = text.substr(0, text.find('\0'));  // a C string ends at the first zero byte
    std::size_t count = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
    return count;
}

std::size_t CopyNameList(const std::vector<std::string_view>& names, char* out, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string list;
    for (std::string_view name : names) {
        list.append(name.substr(0, name.find('\0'))).push_back('\0');
    }
    // Names A and BC make 5 bytes with their zeros and need a size of 6. At size 5 the first 3
    // bytes and two zeros are written, and 3 is returned.
    if (list.size() + 1 <= size) {
        std::memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        return list.size();
    }
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, list.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

std::string_view FallbackText(const char* fallback) {
    std::string_view text = fallback ? fallback : "";
    // Only spaces at the end are dropped; tabs and leading spaces stay.
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::size_t ProfileGetString(const char* section, const char* key, const char* fallback, char* out,
                             std::size_t size, const char* path) {
    if (out == nullptr) {
        return 0;
    }
    std::shared_ptr<const ProfileText> file = path ? CurrentProfileText(path) : nullptr;
    if (section == nullptr) {
        return CopyNameList(file ? IniSectionNames(file->text) : std::vector<std::string_view>{},
                            out, size);
    }
    if (key == nullptr) {
        return CopyNameList(
            file ? IniKeyNames(file->text, section) : std::vector<std::string_view>{}, out, size);
    }
    std::optional<std::string_view> value;
    if (file) {
        value = file->index.Find(section, key);
    }
    return CopyText(value ? *value : FallbackText(fallback), out, size);
}

int ProfileGetInt(const char* section, const char* key, int fallback, const char* path) {
    if (section == nullptr || key == nullptr || path == nullptr) {
        return fallback;
    }
    std::shared_ptr<const ProfileText> file = CurrentProfileText(path);
    if (!file) {
        return fallback;
    }
    std::optional<std::string_view> value = file->index.Find(section, key);
    // Unlike ProfileGetString, which returns an empty value as it is.
    if (!value || value->empty()) {
        return fallback;
    }
    return ParseIniInt(*value);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* path) {
    if (section == nullptr || key == nullptr || value == nullptr || path == nullptr) {
        return false;
    }
    int error = 0;
    std::optional<std::string> text = ReadRegularFile(path, kMaxProfileBytes, &error);
    if (!text) {
        if (error != ENOENT) {
            return false;  // never replace a file we could not read
        }
        text.emplace();
    }
    return ReplaceFile(path, IniWithValue(*text, section, key, value));
}

}  // namespace platform
