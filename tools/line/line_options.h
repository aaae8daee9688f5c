#pragma once

#include <optional>
#include <string>
#include <vector>

// brenkor_line's command line, after Qt has taken its own options.
namespace line {

struct LineOptions {
    std::vector<int> sockets;  // given with --sockets, ascending; empty: those of the map
    std::string mapPath;       // the socket map read when no --sockets is given
    bool help = false;
};

// The options in args (the program's name not included); nullopt with *error set to
// "<option>: <why>" for an unknown option, a missing value, or a socket list that is not
// numbers 1..8 each once.
std::optional<LineOptions> ParseLineOptions(const std::vector<std::string>& args,
                                            std::string* error);

// "1-4", "1,3", "1-2,5": the sockets named, ascending; nullopt with *error set to why not
// otherwise.
std::optional<std::vector<int>> ParseSocketList(const std::string& text, std::string* error);

const char* LineUsage();

}  // namespace line
