#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The station's own options, after Qt has taken its own (-geometry and the like).
struct StationOptions {
    int socket = 0;     // 0: the one socket of the device directory's root
    int pointSize = 0;  // 0: the dialog template's font size
    // Where the window's frame goes on the screen; the template's place when not given. Qt's
    // own -geometry leaves dialogs where they are.
    std::optional<std::pair<int, int>> position;
    bool help = false;
};

inline constexpr int kMaxSocket = 8;
inline constexpr int kMinPointSize = 6;
inline constexpr int kMaxPointSize = 24;

// The options in args (the program's name not included); nullopt with *error set to
// "<option>: <why>" for an unknown option, a missing value or a value out of range.
std::optional<StationOptions> ParseStationOptions(const std::vector<std::string>& args,
                                                  std::string* error);

const char* StationUsage();
