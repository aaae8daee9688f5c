#pragma once

// What the benchmarks that time the results writer hear from it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "results/local/result_writer.h"

namespace bench {

// A writer's trouble on standard error; the rest of what it tells goes unheard.
class WriterTroubleToStderr : public results::WriterEvents {
public:
    void OnWritingFailed(const std::string& path, const std::string& reason) override {
        std::fprintf(stderr, "%s: writing failed: %s\n", path.c_str(), reason.c_str());
    }
    void OnWritingResumed(const std::string&) override {}
    void OnDatabaseSetAside(const std::string& path, const std::string& newName,
                            const std::string& reason) override {
        std::fprintf(stderr, "%s: set aside as %s: %s\n", path.c_str(), newName.c_str(),
                     reason.c_str());
    }
    void OnPassesUnrecorded(std::size_t count, const std::string& reason) override {
        std::fprintf(stderr, "%zu passes not recorded: %s\n", count, reason.c_str());
    }
    void OnPassesLost(std::size_t count, const std::string& reason) override {
        std::fprintf(stderr, "%zu passes lost: %s\n", count, reason.c_str());
    }
    void OnPassesRemoved(std::int64_t, std::int64_t) override {}
    void OnUpkeepFailed(const std::string& reason) override {
        std::fprintf(stderr, "upkeep failed: %s\n", reason.c_str());
    }
    void OnPassesImported(const std::string&, std::size_t) override {}
    void OnFallbackTrouble(const std::string&, const std::string&) override {}
    void OnFallbackLinesKept(const std::string&, const std::string&, std::size_t,
                             const std::string&) override {}
};

// Tells when the writer reported each pass handled, one pass at a time.
class CommitWatch : public WriterTroubleToStderr {
public:
    explicit CommitWatch(std::chrono::seconds deadline) : m_deadline(deadline) {}

    // Before a hand-over: forgets the last report.
    void Expect() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_handled = false;
    }

    // Milliseconds from handedOverAt to the report; nullopt when the pass was not stored or no
    // report came in time.
    std::optional<double> WaitCommitted(std::chrono::steady_clock::time_point handedOverAt) {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_done.wait_for(hold, m_deadline, [this] { return m_handled; }) || !m_stored) {
            return std::nullopt;
        }
        return std::chrono::duration<double, std::milli>(m_handledAt - handedOverAt).count();
    }

    void OnPassRecorded(const results::PassRecord&, const std::string& fallbackPath) override {
        std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_handledAt = at;
            m_stored = fallbackPath.empty();
            m_handled = true;
        }
        m_done.notify_one();
    }

private:
    std::chrono::seconds m_deadline;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_handled = false;
    bool m_stored = false;
    std::chrono::steady_clock::time_point m_handledAt;
};

}  // namespace bench
