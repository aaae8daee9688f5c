#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "results/common/worker_thread.h"

namespace results {

// Asked while another program holds what a thread needs (the database, a fallback file's
// lock), before each new try: pauses for about pause and says whether to try again; false
// gives up. Without one, SQLite's busy time-out and a lock's plain wait apply.
using BusyWait = std::function<bool(std::chrono::milliseconds pause)>;

// The writer's and the forwarder's waits for what another program holds, on their worker's
// clock, so that a test sees them without their time: each try may wait up to the budget it
// is started with, and once Stop is asked all waits together end within closingWait.
class WaitBudget {
public:
    WaitBudget(WorkerThread& worker, std::chrono::milliseconds closingWait)
        : m_worker(worker), m_closingWait(closingWait) {}

    // A new try, which may wait up to budget in all.
    void Start(std::chrono::milliseconds budget);
    // Pauses before another try; false, without pausing, once the try's budget or the time
    // left for closing is spent.
    bool Pause(std::chrono::milliseconds pause);
    // Pause as a BusyWait; this object must outlive it.
    BusyWait AsBusyWait() {
        return [this](std::chrono::milliseconds pause) { return Pause(pause); };
    }

private:
    WorkerThread& m_worker;
    std::chrono::milliseconds m_closingWait;
    std::chrono::steady_clock::time_point m_deadline{};
    std::optional<std::chrono::steady_clock::time_point> m_closeDeadline;
};

}  // namespace results
