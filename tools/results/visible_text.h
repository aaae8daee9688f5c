#pragma once

#include <string>
#include <string_view>

// Unicode text on one line with nothing hidden: CR, LF and tab as \r, \n and \t, other control
// characters as \xNN and a backslash doubled, so a reply reads as the bytes the card sent.
std::string VisibleText(std::string_view utf8);
