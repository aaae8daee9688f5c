#pragma once

#include <optional>
#include <string>
#include <vector>

// Command line of cardsim.
namespace cardsim {

struct Options {
    std::string dir;
    int port = 5;
    bool relay = false;
    int bootMs = 1500;
    std::string scriptPath;
    std::string logPath;
    char storage = 0;  // drive letter A-Z, 0 when the card has no storage mode
    bool noSim = false;
    bool help = false;
};

// Reads the arguments after the program name. On failure returns nullopt and puts
// "<option>: <why>" into *error.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

const char* UsageText();

}  // namespace cardsim
