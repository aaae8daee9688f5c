#pragma once

#include <string>

namespace platform {

// Lines typed on standard input, read without blocking past a time limit, so that a program
// can look for something else while it waits for a key.
class InputLines {
public:
    enum class Wait { kLine, kTimeout, kEnd };

    // Waits up to timeoutMs for a whole line (its line break removed, into *line). kEnd once
    // the input is closed and no line is left; later calls then just wait out the time.
    Wait Next(int timeoutMs, std::string* line);

private:
    bool TakeLine(std::string* line);

    std::string m_pending;
    bool m_ended = false;
};

}  // namespace platform
