#pragma once

#include <string>
#include <string_view>

// The tool's standard output, its messages and its exit statuses.

inline constexpr int kExitDone = 0;
inline constexpr int kExitNothingMatched = 1;
inline constexpr int kExitFailed = 2;

// Writes to standard output.
void Print(std::string_view text);
// Whether everything written to standard output so far went out.
bool OutputOk();
// "brenkor_results: <message>" on standard error; returns status.
int Complain(const std::string& message, int status = kExitFailed);
// Flushes standard output and returns status, or kExitFailed when the output could not all be
// written (a full disk must not look like a finished export).
int Finish(int status);
