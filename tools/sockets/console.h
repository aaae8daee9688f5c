#pragma once

#include <string>
#include <string_view>

// The tool's standard output, its messages and its exit statuses.

inline constexpr int kExitDone = 0;
inline constexpr int kExitIncomplete = 1;  // show: a socket misses its card or relay; learn:
                                           // ended without writing anything
inline constexpr int kExitFailed = 2;

// Writes to standard output, at once: the engineer reads it while plugging.
void Print(std::string_view text);
// "brenkor_sockets: <message>" on standard error; returns status.
int Complain(const std::string& message, int status = kExitFailed);
// Flushes standard output and returns status, or kExitFailed when it could not all be written.
int Finish(int status);
