#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/ini_text.h"

// The profile reads of a pass ask for the same file about two hundred times: its text and
// index are kept between them while the file stays as it was.
namespace platform {

// A larger file is not read as a profile: a plan is a few kilobytes.
inline constexpr std::size_t kMaxProfileBytes = std::size_t{64} << 20;

struct ProfileText {
    explicit ProfileText(std::string bytes) : text(std::move(bytes)), index(text) {}
    ProfileText(const ProfileText&) = delete;
    ProfileText& operator=(const ProfileText&) = delete;

    const std::string text;
    const IniIndex index;  // refers to text
};

// The profile file at path as it is at the moment of the call. A parse is reused while the
// file's identity (device, inode), size and modification and change times (in nanoseconds)
// are what they were when it was read, so a change is seen by the next call. nullptr, with
// the errno value in *error, when path names no regular file of at most kMaxProfileBytes that
// can be read (the values of ReadRegularFile).
std::shared_ptr<const ProfileText> CurrentProfileText(const char* path, int* error = nullptr);

}  // namespace platform
