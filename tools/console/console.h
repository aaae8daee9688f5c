#pragma once

#include <string>
#include <string_view>

// A command-line tool's standard output, its messages and the exit statuses every tool has.

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 2;

enum class PrintFlush {
    kWhenFull,  // output read when the tool ends, such as an export: fewer writes
    kEachPrint  // output a person reads while the tool waits for them, such as a prompt
};

// The name that starts the tool's messages, and when Print's text reaches standard output;
// first thing in main.
void SetUpConsole(std::string_view program, PrintFlush flush);

// Writes to standard output.
void Print(std::string_view text);
// Whether everything written to standard output so far went out.
bool OutputOk();
// "<program>: <message>" on standard error; returns status.
int Complain(const std::string& message, int status = kExitFailed);
// Flushes standard output and returns status, or kExitFailed when the output could not all be
// written (a full disk must not look like a finished export).
int Finish(int status);
