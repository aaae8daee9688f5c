#pragma once

#include <optional>
#include <string>
#include <string_view>

// One rule for the values of a record that may hold bytes that are not text (a plan path named
// in GBK, a NUL, a reply cut in the middle of a character), wherever a record leaves the
// station's file: the fallback file, the JSON export, the line's server. A value that is UTF-8
// text without NUL is written as it is; any other value, and a text that itself begins with
// "\x", as "\x" and the lower-case hex digits of its bytes. What is written is always UTF-8
// without NUL, which JSON and PostgreSQL's text take, and it reads back byte for byte.
namespace results {

std::string RecordText(std::string_view bytes);
// The bytes of a value written by RecordText; nullopt for a "\x" not followed by pairs of hex
// digits, which RecordText never writes.
std::optional<std::string> RecordBytes(std::string_view text);
// RecordBytes, or the text as it is when it is no such value.
std::string RecordBytesOrText(std::string_view text);

// Lower-case hex digits of the bytes, and back (either case); nullopt for anything but pairs
// of hex digits.
std::string ToHex(std::string_view bytes);
std::optional<std::string> FromHex(std::string_view hex);

}  // namespace results
