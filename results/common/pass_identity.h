#pragma once

#include <string>
#include <string_view>

namespace results {

// A random (version 4) UUID, lower-case with dashes: unique across every station of a line
// without asking anyone.
std::string NewPassId();

// SHA-256 of bytes, as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace results
