#pragma once

// Waiting for something a test set in motion, up to a deadline and without fixed sleeps.
#include <chrono>
#include <functional>
#include <thread>

namespace harness {

using namespace std::chrono_literals;

// How long anything a test waits for may take before the wait counts as a failure.
constexpr auto kDeadline = 5s;

// Checks cond every 5 ms until it holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::steady_clock::duration deadline = kDeadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace harness
