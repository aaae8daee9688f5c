#pragma once

#include <vector>

// SIGTERM, SIGINT and SIGHUP turned into bytes on a pipe, so that a program ends through its
// own event loop (closing its window, writing its records) instead of dying mid-way.
namespace platform {

// Catches the three signals from now on: each one writes its number to a pipe, whose read end
// is returned for the event loop to watch; the descriptor stays open for the life of the
// process. -1 when the pipe or a handler could not be set up. Later calls return the same end.
// Child processes get the default actions back when they start a new program.
int CatchTerminationSignals();

// The exit status of a program that closed itself cleanly on a caught signal is this and the
// signal's number, as a shell reports one the signal ended: not 0, which says that its user
// closed it.
inline constexpr int kSignalExitBase = 128;

// The signals caught since the last call, oldest first, read from that end without waiting.
std::vector<int> TakeCaughtSignals(int fd);

}  // namespace platform
