#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "results/common/pass_record.h"
#include "results/common/worker_thread.h"
#include "results/local/result_store.h"

namespace results {

// What the writer tells its station. Called on the writer's thread, one at a time, in the
// order the passes were handed over.
class WriterEvents {
public:
    virtual ~WriterEvents() = default;

    // Once per pass: it was committed (stored), or could not be and is kept for a later try.
    virtual void OnPassHandled(const PassRecord& record, bool stored) = 0;
    // Writing stopped working; once per episode, until writing works again.
    virtual void OnWritingFailed(const std::string& path, const std::string& reason) = 0;
    virtual void OnWritingResumed(const std::string& path) = 0;
    // A damaged database was moved to newName and a fresh one started in its place.
    virtual void OnDatabaseSetAside(const std::string& path, const std::string& newName,
                                    const std::string& reason) = 0;
    // At close: passes the database would not take, written to fallbackPath, or lost (empty
    // path) when no fallback file could be written either.
    virtual void OnPassesKept(const std::string& fallbackPath, std::size_t count,
                              const std::string& reason) = 0;
    // At start: passes taken back from a fallback file.
    virtual void OnPassesImported(const std::string& fallbackPath, std::size_t count) = 0;
};

// Commits each pass handed to it in a transaction of its own, on a thread of its own, so that
// neither the window nor the pass ever waits for the disk. A pass that cannot be written is
// kept and tried again before each following pass and at close; what is left at close goes to
// the fallback file, which the next start imports.
class ResultWriter {
public:
    ResultWriter(std::string databasePath, WriterEvents& events);
    ~ResultWriter();
    ResultWriter(const ResultWriter&) = delete;
    ResultWriter& operator=(const ResultWriter&) = delete;

    // Before Start.
    void SetClock(std::shared_ptr<WorkerClock> clock) { m_worker.SetClock(std::move(clock)); }
    void Start();
    // Any thread; returns at once.
    void Submit(PassRecord record);
    // Tries the kept passes again now; any thread, returns at once.
    void Retry();
    // Tries every kept pass once more, writes what is left to the fallback file and ends the
    // thread. Idempotent.
    void Close();

    const std::string& DatabasePath() const { return m_path; }
    // The fallback files the writer writes to and imports from, in order of preference.
    std::string PrimaryFallbackPath() const;
    std::string SecondaryFallbackPath() const;

private:
    void Run();
    // False, with the reason, when the database cannot be opened now.
    bool EnsureOpen(std::string* reason);
    void ImportFallbacks();
    void ImportFallback(const std::string& path);
    void WriteKept();
    void KeepInFallback();
    void Failed(const std::string& reason);

    std::string m_path;
    WriterEvents& m_events;

    std::deque<PassRecord> m_incoming;  // guarded by the worker's lock
    bool m_retry = false;               // guarded by the worker's lock

    // A pass not yet committed; told once whether it was stored or kept.
    struct Kept {
        PassRecord record;
        bool told = false;
    };

    // The writer's thread only.
    std::optional<ResultStore> m_store;
    std::deque<Kept> m_kept;
    bool m_failing = false;
    bool m_imported = false;

    // Last, so that it stops before the rest goes.
    WorkerThread m_worker;
};

}  // namespace results
