#pragma once

#include <cstddef>

// Read and write keys of INI files byte for byte as the old stations did, so that plans
// written on either platform read the same. Every read sees the file as it is at that moment
// (a parse is reused only while the file is unchanged, see profile_cache.h); a path that names
// no regular file, or one larger than kMaxProfileBytes, reads as a missing file and is never
// written.
namespace platform {

// Copies the key's value (or fallback when the file, section or key is missing; null means
// empty) into out, cut to size - 1 bytes and always terminated when size > 0; returns the
// number of bytes copied. A null section lists the section names, a null key the keys of the
// section, each terminated, the list ending in an extra zero; a list cut short ends in two
// zeros and returns size - 2.
std::size_t ProfileGetString(const char* section, const char* key, const char* fallback, char* out,
                             std::size_t size, const char* path);

// The key's value read as an integer; fallback when the file, section or key is missing or
// the value is empty.
int ProfileGetInt(const char* section, const char* key, int fallback, const char* path);

// Sets the key's value, creating the file, section and key as needed, and keeping every other
// byte of the file. False when the file cannot be written or an argument is null.
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* path);

}  // namespace platform
