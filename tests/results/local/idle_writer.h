#pragma once

// A writer whose idle time passes at once, and what it tells, for the tests of what it does
// with its file while the station is idle.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "results/local/result_writer.h"

namespace harness {

// What the writer told, in order; removals added up.
class HeardUpkeep : public results::WriterEvents {
public:
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    std::int64_t Removed() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_removed;
    }

private:
    void Say(std::string line) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(std::move(line));
    }
    void OnPassRecorded(const results::PassRecord&, const std::string& fallback) override {
        Say(fallback.empty() ? "stored" : "kept");
    }
    void OnPassesRemoved(std::int64_t count, std::int64_t) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_removed += count;
        m_lines.push_back("removed " + std::to_string(count));
    }
    void OnUpkeepFailed(const std::string& reason) override { Say("upkeep failed: " + reason); }
    void OnWritingFailed(const std::string&, const std::string& reason) override {
        Say("failing: " + reason);
    }
    void OnWritingResumed(const std::string&) override { Say("resumed"); }
    void OnDatabaseSetAside(const std::string&, const std::string&, const std::string&) override {
        Say("set aside");
    }
    void OnPassesUnrecorded(std::size_t, const std::string&) override { Say("unrecorded"); }
    void OnPassesLost(std::size_t, const std::string&) override { Say("lost"); }
    void OnPassesImported(const std::string&, std::size_t) override {}
    void OnFallbackTrouble(const std::string&, const std::string&) override {}
    void OnFallbackLinesKept(const std::string&, const std::string&, std::size_t,
                             const std::string&) override {}

    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::int64_t m_removed = 0;
};

// The idle time before a removal passes at once; a short pause (a wait for another station's
// commit, a rest between batches) takes its real time, as stations sharing a file need.
class IdleSkippingClock : public results::WorkerClock {
public:
    static constexpr std::chrono::milliseconds kSkippedFrom{1000};

    std::chrono::steady_clock::time_point Now() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::chrono::steady_clock::now() + m_skipped;
    }
    void Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& hold,
              std::optional<std::chrono::milliseconds> wait,
              const std::function<bool()>& woken) override {
        if (!wait) {
            wake.wait(hold, woken);
            return;
        }
        if (*wait < kSkippedFrom) {
            wake.wait_for(hold, *wait, woken);
            return;
        }
        std::lock_guard<std::mutex> noted(m_lock);
        m_skipped += *wait;
    }

private:
    std::mutex m_lock;
    std::chrono::milliseconds m_skipped{0};
};

}  // namespace harness
