#pragma once

#include "tools/console/console.h"
#include "tools/sockets/arguments.h"

// Besides kExitDone and kExitFailed: show found a socket that misses its card or relay; learn
// ended without writing anything.
inline constexpr int kExitIncomplete = 1;

// The commands; each returns the exit status.
int RunLearn(const Invocation& invocation);
int RunShow(const Invocation& invocation);
int RunRules(const Invocation& invocation);
