#pragma once

#include "tools/sockets/arguments.h"

// The commands; each returns the exit status.
int RunLearn(const Invocation& invocation);
int RunShow(const Invocation& invocation);
int RunRules(const Invocation& invocation);
