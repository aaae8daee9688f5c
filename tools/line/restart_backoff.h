#pragma once

#include <chrono>

// How long to wait before starting a station again that died: 1 s after the first death,
// doubling with every death that follows soon after, up to 30 s; a station that ran for a
// minute before dying starts over at 1 s.
namespace line {

class RestartBackoff {
public:
    static constexpr std::chrono::milliseconds kFirst{1000};
    static constexpr std::chrono::milliseconds kLongest{30000};
    static constexpr std::chrono::milliseconds kSettled{60000};

    // The wait before the next start, for a station that died after running this long.
    std::chrono::milliseconds AfterDeath(std::chrono::milliseconds ranFor);

private:
    std::chrono::milliseconds m_last{0};
};

}  // namespace line
