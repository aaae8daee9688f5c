#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CommandRun {
    int exitStatus = -1;  // -1 when the program did not exit normally (a signal)
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up on PATH when it holds no '/') with our environment and no input, and
// waits for it; what it printed on both outputs is kept. nullopt when it could not be started,
// with the system's reason in *error when given.
std::optional<CommandRun> RunCommand(const std::vector<std::string>& argv, std::string* error);

}  // namespace platform
