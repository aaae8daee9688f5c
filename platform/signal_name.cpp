/*
 * Names a signal through glibc's sigabbrev_np, which gives "KILL" for SIGKILL, without the prefix.
 */
#include "platform/signal_name.h"

#include <string.h>

namespace platform {

std::string SignalName(int number) {
    const char* name = ::sigabbrev_np(number);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(number);
}

}  // namespace platform
