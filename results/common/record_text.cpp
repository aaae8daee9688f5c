/*
 * Writes arbitrary bytes as text that JSON and a database can hold, and turns it back. Plain text
 * passes through unchanged; the rest becomes a mark followed by hex digits, and reading looks only
 * at the mark to tell the two apart.
 */
#include "results/common/record_text.h"

#include "platform/text_codec.h"

namespace results {
namespace {

constexpr std::string_view kBytesMark = "\\x";
constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// PostgreSQL's text cannot hold a NUL.
bool IsPlainText(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos && platform::IsValidUtf8(bytes);
}

}  // namespace

std::string ToHex(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // The high half comes first: byte 0xc4 gives "c4".
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0x0f];
    }
    return hex;
}

std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = HexValue(hex[i]);
        int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string RecordText(std::string_view bytes) {
    // Text that already begins with the mark must be encoded too, or reading would take it for
    // hex: the four characters \x41 become \x5c783431.
    if (IsPlainText(bytes) && !bytes.starts_with(kBytesMark)) {
        return std::string(bytes);
    }
    return std::string(kBytesMark) + ToHex(bytes);
}

std::optional<std::string> RecordBytes(std::string_view text) {
    if (!text.starts_with(kBytesMark)) {
        return std::string(text);
    }
    return FromHex(text.substr(kBytesMark.size()));
}

std::string RecordBytesOrText(std::string_view text) {
    std::optional<std::string> bytes = RecordBytes(text);
    // Malformed hex after the mark is kept as literal text, so this never fails.
    return bytes ? *bytes : std::string(text);
}

}  // namespace results
