#pragma once

#include <string>

// Facts about the machine and the user the station runs as.
namespace platform {

// The machine's host name; empty when it cannot be read.
std::string HostName();

// $HOME when set and not empty, else the home folder of the user the process runs as; empty
// when neither is known.
std::string HomeFolder();

// Whether the folder exists and this process may create files in it.
bool IsWritableDirectory(const std::string& path);

}  // namespace platform
