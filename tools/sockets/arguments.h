#pragma once

#include <optional>
#include <string>
#include <vector>

// What one run of brenkor_sockets was asked to do.
enum class Command { kHelp, kLearn, kShow, kRules };

struct Invocation {
    Command command = Command::kHelp;
    std::string mapPath;             // --map, else sockets::kDefaultSocketMapPath
    std::string rulesPath;           // --rules, else sockets::kDefaultSocketRulesPath
    std::optional<int> socketCount;  // learn --sockets N
};

// Reads the arguments after the program's name; on failure *error says "<argument>: <why>".
std::optional<Invocation> ParseArguments(const std::vector<std::string>& args, std::string* error);

const char* UsageText();
