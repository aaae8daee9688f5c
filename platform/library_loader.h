#pragma once

#include <string>

namespace platform {

// Loads a library by its Windows name: "GPRS.dll" is libGPRS.so, looked for first in the
// running program's folder, then by the system's ordinary search. Null on failure. The
// library stays loaded until the process ends.
void* LoadLibraryByName(const std::string& name);

// The address of an exported name; null when the library lacks it.
void* LibrarySymbol(void* library, const char* name);

}  // namespace platform
