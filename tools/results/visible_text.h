#pragma once

#include <string>
#include <string_view>

// Unicode text on one line with nothing hidden, so a reply reads as the bytes the card sent
// and no value can move the cursor, recolour or reorder the screen: CR, LF and tab as \r, \n
// and \t; other C0 controls, DEL and every byte that is not part of well-formed UTF-8 as
// \xNN; C1 controls, the bidirectional controls and marks (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) and the line and paragraph separators as \uNNNN; a backslash
// doubled.
std::string VisibleText(std::string_view utf8);
