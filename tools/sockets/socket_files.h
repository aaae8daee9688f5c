#pragma once

#include <string>

#include "sockets/socket_map.h"

// The two files learn writes: the map and the udev rules made from it.

// Whether this process can create or replace the file: its folder, or the nearest folder
// above it that exists, takes new files. Empty when so, else why not, for people.
std::string WhyCannotWrite(const std::string& path);

// Writes the map and its rules, each to a temporary file beside it and then renamed over the
// old one, with mode 0644; a map already there is kept as <map>.old first. Either both are
// replaced or, when a write fails, neither. Empty when done, else what failed.
std::string WriteSocketFiles(const sockets::SocketMap& map, const std::string& mapPath,
                             const std::string& rulesPath);
