#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "results/common/pass_record.h"
#include "results/common/worker_thread.h"
#include "results/local/busy_wait.h"
#include "results/local/result_store.h"
#include "results/local/retention.h"

namespace results {

// What the writer tells its station. Called on the writer's thread, one at a time, in the
// order the passes were handed over.
class WriterEvents {
public:
    virtual ~WriterEvents() = default;

    // Once per pass, as soon as it is recorded durably: committed to the database
    // (fallbackPath empty) or appended to fallbackPath and synced. From here on a crash or a
    // power cut cannot lose it. Never for a pass before every earlier pass was told.
    virtual void OnPassRecorded(const PassRecord& record, const std::string& fallbackPath) = 0;
    // The database cannot be written; passes go to a fallback file meanwhile. Once per
    // episode, until writing works again.
    virtual void OnWritingFailed(const std::string& path, const std::string& reason) = 0;
    virtual void OnWritingResumed(const std::string& path) = 0;
    // A damaged database was moved to newName and a fresh one started in its place.
    virtual void OnDatabaseSetAside(const std::string& path, const std::string& newName,
                                    const std::string& reason) = 0;
    // Neither the database nor a fallback file could take a pass: count passes are held in
    // memory only, not recorded, and tried again with the next pass, each Retry and at close.
    // Once per episode, until a pass is recorded again.
    virtual void OnPassesUnrecorded(std::size_t count, const std::string& reason) = 0;
    // The station's retention removed count passes started before beforeMs (ms since the
    // epoch), and the space they took was given back where the file allows.
    virtual void OnPassesRemoved(std::int64_t count, std::int64_t beforeMs) = 0;
    // A piece of the file's upkeep failed (a removal of old passes, the adding of an earlier
    // release's passes to the sums); tried again after the next pass, a removal an hour later.
    virtual void OnUpkeepFailed(const std::string& reason) = 0;
    // At close: passes that nothing could take, lost with the process.
    virtual void OnPassesLost(std::size_t count, const std::string& reason) = 0;
    // Passes taken in from a fallback file, at start or once writing works again, or from a
    // damaged database that was set aside (those the line's server had not confirmed).
    virtual void OnPassesImported(const std::string& fallbackPath, std::size_t count) = 0;
    // A fallback file could not be used: a pass could not be appended to it (it went to the
    // next one), or its passes could not be taken in now (its lock stayed held longer than
    // kLockWait, it is not a regular file, it cannot be read; tried again later). Once per
    // file, until the file works again.
    virtual void OnFallbackTrouble(const std::string& fallbackPath, const std::string& reason) = 0;
    // Lines of a fallback file that could not be read, or whose passes the database refused,
    // were kept whole with the file, moved to keptAs for a person; every other line's pass
    // was taken in. why names the first of them.
    virtual void OnFallbackLinesKept(const std::string& fallbackPath, const std::string& keptAs,
                                     std::size_t lines, const std::string& why) = 0;
};

// Commits each pass handed to it in a transaction of its own, on a thread of its own, so that
// neither the window nor the pass ever waits for the disk. A pass the database will not take
// goes at once to the fallback file, appended and synced, before it is told as recorded; the
// fallback files are taken back in at start and as soon as the database can be written again.
//
// Waits for what another program holds are counted on the worker's clock: a try waits up to
// kBusyWait for the database (kBusyWaitWhileFailing while writing does not work, so that
// passes reach the fallback file soon), up to kLockWait for a fallback file's lock, and once
// Close is asked all waits together end within kCloseWait.
class ResultWriter {
public:
    static constexpr std::chrono::milliseconds kBusyWait{ResultStore::kBusyTimeoutMs};
    static constexpr std::chrono::milliseconds kBusyWaitWhileFailing{500};
    static constexpr std::chrono::milliseconds kLockWait{2000};
    // brenkor_line kills a station 5 s after asking it to close; what the writer does at close
    // besides waiting is a few synced writes.
    static constexpr std::chrono::milliseconds kCloseWait{1000};
    // Opening reads only where passes go; the whole file is checked once a run, after the first
    // commit (so that the first verdict after a start never shares the disk with it) and this
    // long without a pass; the check gives way to the next pass at once.
    static constexpr std::chrono::milliseconds kIdleBeforeCheck{30000};
    // With a retention, old passes are removed once a run and then at most once an hour, this
    // long after a pass (and the passes of a file of an earlier release added to its sums): in
    // batches, each holding a pass's commit from any socket for a few milliseconds, with a rest
    // between them, and stopped by a pass of this station.
    static constexpr std::chrono::milliseconds kIdleBeforeRemoval{5000};
    static constexpr std::chrono::milliseconds kRemovalEvery{3'600'000};

    ResultWriter(std::string databasePath, WriterEvents& events);
    ~ResultWriter();
    ResultWriter(const ResultWriter&) = delete;
    ResultWriter& operator=(const ResultWriter&) = delete;

    // Before Start.
    void SetClock(std::shared_ptr<WorkerClock> clock) { m_worker.SetClock(std::move(clock)); }
    // Before Start; without one, every pass is kept.
    void SetRetention(std::optional<Retention> retention) { m_retention = retention; }
    void Start();
    // Any thread; returns at once.
    void Submit(PassRecord record);
    // Tries again now what waits for the database (the fallback files, passes held in
    // memory); any thread, returns at once.
    void Retry();
    // Records what was handed over and ends the thread, waiting for other programs no longer
    // than kCloseWait: a pass the database will not take by then goes to the fallback file.
    // Idempotent.
    void Close();

    const std::string& DatabasePath() const { return m_path; }
    // The fallback files the writer writes to and imports from, in order of preference.
    std::string PrimaryFallbackPath() const;
    std::string SecondaryFallbackPath() const;

private:
    std::vector<std::string> FallbackPaths() const;
    enum class Import { kDone, kLeft, kDatabaseFailed };

    void Run();
    void RecordHeld(bool mayImport);
    // False, with the reason, when the database cannot be opened now.
    bool EnsureOpen(std::string* reason);
    // The file was found damaged: sets it aside, or opens the one another process put in its
    // place.
    bool ReplaceDamagedFile(std::string* reason);
    // When, without a pass meanwhile, old passes are to be removed and the whole file checked;
    // none when it is not due.
    std::optional<std::chrono::steady_clock::time_point> RemovalAt();
    std::optional<std::chrono::steady_clock::time_point> TallyAt();
    std::optional<std::chrono::steady_clock::time_point> CheckAt();
    // How long to wait for a pass before the next of them; none when neither is due.
    std::optional<std::chrono::milliseconds> IdleWait();
    void LookAfterFile();
    // The upkeep of the file while the station is idle stops for a pass or at close, and rests
    // between its batches.
    ResultStore::PruneSteps IdleSteps();
    // For damage that upkeep met: sets the file aside (ReplaceDamagedFile) and says true.
    bool SetAsideIfDamaged(const StoreError& error);
    void RemoveOldPasses();
    void TallyEarlierPasses();
    void CheckWholeFile();
    bool Commit(const PassRecord& record);
    // The fallback file the pass was appended to; nullopt, with the reason, when none took it.
    std::optional<std::string> KeepInFallback(const PassRecord& record, std::string* reason);
    // False when the database would not take the files' passes.
    bool ImportFallbacks();
    Import ImportFallback(const std::string& path);
    void Failed(const std::string& reason);
    void Resumed();
    void FallbackTrouble(const std::string& path, const std::string& reason);

    std::string m_path;
    WriterEvents& m_events;

    std::deque<PassRecord> m_incoming;  // guarded by the worker's lock
    bool m_retry = false;               // guarded by the worker's lock
    // Set with each pass handed over: read by the file's check, between the worker's locks.
    std::atomic<bool> m_passArrived{false};

    // The writer's thread only.
    std::optional<ResultStore> m_store;
    std::deque<PassRecord> m_held;  // handed over, not yet recorded; oldest first
    bool m_failing = false;
    bool m_unrecorded = false;
    std::string m_unrecordedReason;
    bool m_importDue = true;   // a fallback file may hold passes
    bool m_checkDue = true;    // the whole file not yet checked in this run
    bool m_committed = false;  // a pass committed in this run
    std::chrono::steady_clock::time_point m_lastCommit{};
    std::optional<Retention> m_retention;
    bool m_removalDue = false;  // a pass committed since the last removal
    std::optional<std::chrono::steady_clock::time_point> m_lastRemoval;
    // A file of an earlier release has its passes added to its sums when idle, by one station.
    bool m_tallied = false;   // every pass is in the sums
    bool m_tallyDue = false;  // a pass committed since another station was found at it
    std::set<std::string> m_fallbackTrouble;  // told, and not working again since

    // Last, so that it stops before the rest goes; the budget uses it.
    WorkerThread m_worker;
    WaitBudget m_wait{m_worker, kCloseWait};
};

}  // namespace results
