#pragma once

#include <string>

namespace platform {

// "SIGKILL" for 9 and so on; "signal N" for a number without a name.
std::string SignalName(int number);

}  // namespace platform
