#include "results/forwarding/forwarder.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "results/local/busy_wait.h"
#include "results/local/result_store.h"
#include "results/server/server_config.h"
#include "results/server/server_store.h"

namespace results {

namespace {

// Passes read from the file per look: a long outage's backlog goes out in rounds, never all
// of it in memory.
constexpr int kBatch = 50;

// The reason is told beside the server, and the server's messages begin with it.
std::string Reason(const std::string& shown, const std::string& message) {
    std::string named = shown + ": ";
    return message.starts_with(named) ? message.substr(named.size()) : message;
}

// The forwarder thread's own connections, to the file and to the server, each opened when
// first needed and again after a fault.
class Link {
public:
    using Refused = std::function<void(const std::string& id, const std::string& reason)>;

    Link(const std::string& path, const std::string& server, const std::string& shown,
         BusyWait fileWait, std::function<void()> inTheClear)
        : m_path(path),
          m_server(server),
          m_shown(shown),
          m_fileWait(std::move(fileWait)),
          m_inTheClear(std::move(inTheClear)) {}

    // Sends what the server lacks, oldest first, until nothing is left or stopping() holds,
    // calling sent() with each pass the server confirmed and refused() with each it refused
    // as it is; the error that stopped it.
    std::optional<StoreError> SendAll(const std::function<void(const std::string&)>& sent,
                                      const Refused& refused,
                                      const std::function<bool()>& stopping) {
        m_fresh = false;
        if (std::optional<StoreError> error = Open()) {
            return error;
        }
        while (!stopping()) {
            Result<std::vector<PassRecord>> batch = m_local->Unforwarded(kBatch);
            if (!batch.ok()) {
                m_local.reset();
                return batch.error();
            }
            if (batch->empty()) {
                return std::nullopt;
            }
            for (const PassRecord& record : *batch) {
                if (stopping()) {
                    return std::nullopt;
                }
                std::optional<StoreError> error = Send(record);
                if (error && error->kind == StoreError::Kind::kBadInput) {
                    std::string reason = Reason(m_shown, error->message);
                    if (std::optional<StoreError> marked =
                            m_local->MarkRefused(record.id, reason)) {
                        // Not set aside: the next round sends it again.
                        m_local.reset();
                        return marked;
                    }
                    refused(record.id, reason);
                    continue;
                }
                if (error) {
                    return error;
                }
                sent(record.id);
            }
        }
        return std::nullopt;
    }

private:
    // The server first: without it the file is not needed, and at start the writer, which
    // makes a new file ready for writing, is then mostly done with it.
    std::optional<StoreError> Open() {
        if (!m_remote) {
            Result<ServerStore> connected = ServerStore::ConnectStation(m_server);
            if (!connected.ok()) {
                return connected.error();
            }
            m_remote.emplace(std::move(connected.value()));
            m_fresh = true;
            if (m_remote->InTheClear()) {
                m_inTheClear();
            }
        }
        if (!m_local) {
            Result<ResultStore> opened = ResultStore::OpenForWriting(m_path, m_fileWait);
            if (!opened.ok()) {
                return opened.error();
            }
            m_local.emplace(std::move(opened.value()));
        }
        return std::nullopt;
    }

    std::optional<StoreError> Send(const PassRecord& record) {
        std::optional<StoreError> error = m_remote->Insert(record);
        if (error && error->kind != StoreError::Kind::kBadInput && !m_fresh) {
            // A connection that served before may have been closed since, by a server restart
            // or the network; one new connection is tried before that counts as an outage.
            // Not by kind: a write to a closed connection is not always told as one.
            m_remote.reset();
            if (std::optional<StoreError> reopen = Open()) {
                return reopen;
            }
            error = m_remote->Insert(record);
        }
        if (error) {
            if (error->kind == StoreError::Kind::kBadInput) {
                // The connection serves on; the pass is named wherever its refusal is told.
                if (error->message.find(record.id) == std::string::npos) {
                    error->message += " [pass " + record.id + "]";
                }
                return error;
            }
            m_remote.reset();
            return error;
        }
        m_fresh = false;
        if (std::optional<StoreError> marked = m_local->MarkForwarded(record.id)) {
            // The server has it; the next round sends it again, which changes nothing there.
            m_local.reset();
            return marked;
        }
        return std::nullopt;
    }

    const std::string& m_path;
    const std::string& m_server;
    const std::string& m_shown;
    BusyWait m_fileWait;
    std::function<void()> m_inTheClear;
    std::optional<ResultStore> m_local;
    std::optional<ServerStore> m_remote;
    bool m_fresh = false;  // connected in this round, not yet used
};

}  // namespace

Forwarder::Forwarder(std::string databasePath, std::string server, ForwarderEvents& events)
    : m_path(std::move(databasePath)), m_server(std::move(server)), m_events(events) {}

Forwarder::~Forwarder() {
    Stop();
}

void Forwarder::Start() {
    m_worker.Start([this] { Run(); });
}

void Forwarder::Nudge() {
    m_worker.Wake([this] { m_nudged = true; });
}

void Forwarder::Stop() {
    m_worker.Stop();
}

void Forwarder::Run() {
    const std::string shown = WithoutPassword(m_server);
    // A file another program holds is waited for up to its busy time-out in each round, and
    // not at all once closing: a pass the server has but the file could not mark is sent
    // again next time, which changes nothing there.
    std::chrono::steady_clock::time_point fileDeadline;
    auto fileWait = [this, &fileDeadline](std::chrono::milliseconds pause) {
        if (m_worker.Stopping() || std::chrono::steady_clock::now() + pause > fileDeadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
        return true;
    };
    bool toldInTheClear = false;
    Link link(m_path, m_server, shown, fileWait, [&] {
        if (!toldInTheClear) {
            toldInTheClear = true;
            m_events.OnForwardingInTheClear(shown);
        }
    });
    bool failing = false;
    std::chrono::milliseconds backOff = kFirstBackOff;
    // Told at the first pass through, not after a long outage's whole backlog.
    auto working = [&] {
        if (failing) {
            failing = false;
            backOff = kFirstBackOff;
            m_events.OnForwardingResumed(shown);
        }
    };
    auto sent = [&](const std::string& id) {
        working();
        m_events.OnForwarded(id);
    };
    // A refusal is no outage: the server answered.
    auto refused = [&](const std::string& id, const std::string& reason) {
        working();
        m_events.OnPassRefused(shown, id, reason);
    };
    auto stopping = [this] { return m_worker.Stopping(); };
    for (;;) {
        fileDeadline = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(ResultStore::kBusyTimeoutMs);
        std::optional<StoreError> error = link.SendAll(sent, refused, stopping);
        if (stopping()) {
            return;
        }
        std::chrono::milliseconds wait = kIdleLook;
        if (error) {
            if (!failing) {
                failing = true;
                m_events.OnForwardingStopped(shown, Reason(shown, error->message));
            }
            wait = backOff;
            backOff = std::min(backOff * 2, kMaxBackOff);
        } else {
            working();
        }
        if (!WaitForRound(wait)) {
            return;
        }
    }
}

bool Forwarder::WaitForRound(std::chrono::milliseconds wait) {
    return m_worker.WaitFor(
        wait, [this] { return m_nudged; }, [this] { m_nudged = false; });
}

}  // namespace results
