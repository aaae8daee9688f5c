#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "results/common/worker_thread.h"

namespace results {

// What the forwarder tells its station, on the forwarder's thread.
class ForwarderEvents {
public:
    virtual ~ForwarderEvents() = default;
    // Forwarding stopped working (server down, login refused, no schema or one older than the
    // station interface this station stores through, network gone): once per outage. server
    // is shown without its password.
    virtual void OnForwardingStopped(const std::string& server, const std::string& reason) = 0;
    virtual void OnForwardingResumed(const std::string& server) = 0;
    // The connection to the server goes over TCP without encryption: once per forwarder.
    virtual void OnForwardingInTheClear(const std::string& server) { (void)server; }
    // The server refused a pass as it is: it was marked refused, with the reason, in the
    // station's file and is not sent again until `brenkor_results forward-retry` asks; the
    // passes after it go on. Once per refusal.
    virtual void OnPassRefused(const std::string& server, const std::string& passId,
                               const std::string& reason) = 0;
    // A pass reached the server (for tests and the journal; no output by default).
    virtual void OnForwarded(const std::string& passId) { (void)passId; }
};

// Sends, oldest first, every pass of the station's database that the server does not have
// yet, one transaction per pass, and marks it in the database once the server confirmed it.
// A pass the server refuses as it is (kBadInput) is marked refused and gone past: sent again
// at every round it would be refused again and hold up every pass after it.
// Never in the way of a pass: it reads what the writer committed, on a thread of its own, and
// an outage only delays it, with a back-off that grows to kMaxBackOff.
class Forwarder {
public:
    static constexpr std::chrono::milliseconds kFirstBackOff{500};
    static constexpr std::chrono::milliseconds kMaxBackOff{30000};
    // While all is well: how often it looks for passes that came without a nudge (another
    // socket's process on the same file, passes imported at start).
    static constexpr std::chrono::milliseconds kIdleLook{5000};

    Forwarder(std::string databasePath, std::string server, ForwarderEvents& events);
    ~Forwarder();
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    // Before Start.
    void SetClock(std::shared_ptr<WorkerClock> clock) { m_worker.SetClock(std::move(clock)); }
    void Start();
    // A pass was committed: look now rather than at the next back-off. Any thread.
    void Nudge();
    // Ends the thread; a pass in flight is either confirmed or sent again next time. Idempotent.
    void Stop();

private:
    void Run();
    // Waits for the next round; false when stopping.
    bool WaitForRound(std::chrono::milliseconds wait);

    std::string m_path;
    std::string m_server;
    ForwarderEvents& m_events;
    bool m_nudged = false;  // guarded by the worker's lock
    // Last, so that it stops before the rest goes.
    WorkerThread m_worker;
};

}  // namespace results
