#pragma once

#include <string>
#include <string_view>

// Plan texts and modem replies stay the bytes the file and the card gave; they become
// Unicode only where they are shown.
namespace platform {

// Valid UTF-8 stays as it is; anything else is read as code page 936 (GBK). Bytes that fit
// neither become U+FFFD. The result is UTF-8.
std::string BytesToUnicode(std::string_view bytes);

// UTF-8 text in the station's own code page 936; characters it cannot hold become '?'.
std::string UnicodeToBytes(std::string_view utf8);

bool IsValidUtf8(std::string_view bytes);

}  // namespace platform
