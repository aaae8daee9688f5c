#pragma once

#include <string>

// Numbers in the plan file are written with a decimal point whatever the desktop's locale is,
// so reading and writing them never goes through the process locale.
namespace platform {

// strtod/strtof in the "C" locale: as much of the text's beginning as forms a number, leading
// white space skipped; *end (when given) points behind it, or at text when nothing did.
double ParseCDouble(const char* text, const char** end = nullptr);
float ParseCFloat(const char* text, const char** end = nullptr);

// printf's "%<width>.<precision>f" in the "C" locale.
std::string FormatCFixed(double value, int width, int precision);

}  // namespace platform
