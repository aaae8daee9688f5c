#include "results/local/result_writer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_lock.h"
#include "platform/shared_file.h"
#include "results/local/fallback_file.h"
#include "results/local/file_error.h"
#include "results/local/results_path.h"

namespace results {

namespace {

// Only a damaged file of ours: one that is not ours (kNotADatabase) or not a regular file
// (kCannotOpen) is left where it is, and the passes go to the fallback file.
bool IsDamaged(const StoreError& error) {
    return error.kind == StoreError::Kind::kCorrupt;
}

// The first line kept for a person and how many more there are.
std::string FirstBadLine(const std::vector<std::pair<std::size_t, std::string>>& lines,
                         std::size_t refused, const std::string& refusedReason) {
    std::string why =
        lines.empty() ? refusedReason
                      : "line " + std::to_string(lines.front().first) + ": " + lines.front().second;
    std::size_t more = lines.size() + refused - 1;
    if (more > 0) {
        why += " (and " + std::to_string(more) + " more)";
    }
    return why;
}

}  // namespace

ResultWriter::ResultWriter(std::string databasePath, WriterEvents& events)
    : m_path(std::move(databasePath)), m_events(events) {}

ResultWriter::~ResultWriter() {
    Close();
}

std::string ResultWriter::PrimaryFallbackPath() const {
    return FallbackPathFor(m_path);
}

std::string ResultWriter::SecondaryFallbackPath() const {
    return FallbackPathFor(UserDataFolder() + "/results.db");
}

std::vector<std::string> ResultWriter::FallbackPaths() const {
    std::vector<std::string> paths = {PrimaryFallbackPath()};
    if (SecondaryFallbackPath() != paths.front()) {
        paths.push_back(SecondaryFallbackPath());
    }
    return paths;
}

void ResultWriter::Start() {
    m_worker.Start([this] { Run(); });
}

void ResultWriter::Submit(PassRecord record) {
    m_worker.Wake([this, &record] {
        m_incoming.push_back(std::move(record));
        m_passArrived = true;
    });
}

void ResultWriter::Retry() {
    m_worker.Wake([this] { m_retry = true; });
}

void ResultWriter::Close() {
    m_worker.Stop();
}

void ResultWriter::Run() {
    // Passes kept by an earlier run come first, so the database holds passes in the order
    // they were tested wherever it can.
    m_wait.Start(kBusyWait);
    std::string reason;
    if (EnsureOpen(&reason)) {
        ImportFallbacks();
    } else {
        Failed(reason);
    }
    for (;;) {
        bool idle = false;
        bool running = m_worker.WaitFor(
            IdleWait(), [this] { return m_retry || !m_incoming.empty(); },
            [this, &idle] {
                idle = !m_retry && m_incoming.empty();
                m_passArrived = false;
                while (!m_incoming.empty()) {
                    m_held.push_back(std::move(m_incoming.front()));
                    m_incoming.pop_front();
                }
                m_retry = false;
            });
        if (running && idle) {
            LookAfterFile();
            continue;
        }
        // At close the next start imports: a long file must not hold the close up.
        RecordHeld(running);
        if (!running) {
            if (!m_held.empty()) {
                m_events.OnPassesLost(m_held.size(), m_unrecordedReason);
            }
            // Closed here, while the waits it may ask for can still be answered.
            m_store.reset();
            return;
        }
    }
}

void ResultWriter::RecordHeld(bool mayImport) {
    // The fallback files hold older passes than those held here: they go in first, and while
    // the database refuses them it is not tried again for the passes of this round.
    bool databaseWorks = !mayImport || !m_importDue || ImportFallbacks();
    std::string reason;
    while (!m_held.empty()) {
        const PassRecord& record = m_held.front();
        std::string fallbackPath;
        if (!databaseWorks || !Commit(record)) {
            databaseWorks = false;
            std::optional<std::string> kept = KeepInFallback(record, &reason);
            if (!kept) {
                // Later passes wait behind it, so that none is told before an earlier one.
                m_unrecordedReason = reason;
                if (!m_unrecorded) {
                    m_unrecorded = true;
                    m_events.OnPassesUnrecorded(m_held.size(), reason);
                }
                return;
            }
            fallbackPath = *kept;
        }
        m_unrecorded = false;
        m_events.OnPassRecorded(record, fallbackPath);
        m_held.pop_front();
    }
}

bool ResultWriter::EnsureOpen(std::string* reason) {
    if (m_store) {
        return true;
    }
    Result<ResultStore> opened = ResultStore::OpenForWriting(m_path, m_wait.AsBusyWait());
    if (!opened.ok() && IsDamaged(opened.error())) {
        return ReplaceDamagedFile(reason);
    }
    if (!opened.ok()) {
        *reason = opened.error().message;
        return false;
    }
    m_store.emplace(std::move(opened.value()));
    return true;
}

bool ResultWriter::ReplaceDamagedFile(std::string* reason) {
    m_store.reset();
    // The station of another socket may have found it damaged too and set it aside: then
    // the file at the path is its new one.
    Result<ResultStore::Replacement> replaced =
        ResultStore::ReplaceDamaged(m_path, m_wait.AsBusyWait());
    if (!replaced.ok()) {
        *reason = replaced.error().message;
        return false;
    }
    if (replaced->setAsideAs) {
        std::string why = replaced->damage;
        if (replaced->unread) {
            why += "; of its passes not yet forwarded, " + std::to_string(replaced->imported) +
                   " were taken into the new file, the rest stay only in it: " +
                   replaced->unread->message;
        }
        m_events.OnDatabaseSetAside(m_path, *replaced->setAsideAs, why);
        if (replaced->imported > 0) {
            m_events.OnPassesImported(*replaced->setAsideAs, replaced->imported);
        }
    }
    m_store.emplace(std::move(replaced->store));
    // A new file, or one another process has just checked whole.
    m_checkDue = false;
    return true;
}

std::optional<std::chrono::steady_clock::time_point> ResultWriter::RemovalAt() {
    if (!m_retention || !m_removalDue) {
        return std::nullopt;
    }
    std::chrono::steady_clock::time_point at = m_lastCommit + kIdleBeforeRemoval;
    if (m_lastRemoval) {
        at = std::max(at, *m_lastRemoval + kRemovalEvery);
    }
    return at;
}

std::optional<std::chrono::steady_clock::time_point> ResultWriter::TallyAt() {
    if (m_tallied || !m_tallyDue) {
        return std::nullopt;
    }
    return m_lastCommit + kIdleBeforeRemoval;
}

std::optional<std::chrono::steady_clock::time_point> ResultWriter::CheckAt() {
    if (!m_checkDue) {
        return std::nullopt;
    }
    return m_lastCommit + kIdleBeforeCheck;
}

std::optional<std::chrono::milliseconds> ResultWriter::IdleWait() {
    if (!m_committed || !m_store || !m_held.empty()) {
        return std::nullopt;
    }
    std::optional<std::chrono::steady_clock::time_point> at;
    for (const std::optional<std::chrono::steady_clock::time_point>& due :
         {RemovalAt(), TallyAt(), CheckAt()}) {
        if (due && (!at || *due < *at)) {
            at = due;
        }
    }
    if (!at) {
        return std::nullopt;
    }
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(*at - m_worker.Now()));
}

// Removal first: it is short, and frees the space the check would read.
void ResultWriter::LookAfterFile() {
    std::chrono::steady_clock::time_point now = m_worker.Now();
    if (std::optional<std::chrono::steady_clock::time_point> at = RemovalAt(); at && *at <= now) {
        RemoveOldPasses();
        return;
    }
    if (std::optional<std::chrono::steady_clock::time_point> at = TallyAt(); at && *at <= now) {
        TallyEarlierPasses();
        return;
    }
    if (std::optional<std::chrono::steady_clock::time_point> at = CheckAt(); at && *at <= now) {
        CheckWholeFile();
    }
}

ResultStore::PruneSteps ResultWriter::IdleSteps() {
    return {[this] { return m_passArrived.load() || m_worker.Stopping(); },
            [this] { m_worker.Sleep(ResultStore::kRestBetweenBatches); }};
}

bool ResultWriter::SetAsideIfDamaged(const StoreError& error) {
    if (!IsDamaged(error)) {
        return false;
    }
    std::string reason;
    if (!ReplaceDamagedFile(&reason)) {
        Failed(reason);
    }
    return true;
}

void ResultWriter::TallyEarlierPasses() {
    m_wait.Start(kBusyWait);
    Result<ResultStore::Upkeep> tallied = m_store->TallyBacklog(IdleSteps());
    if (tallied.ok()) {
        m_tallied = *tallied == ResultStore::Upkeep::kDone;
        // Another station at it: looked at again after the next pass.
        m_tallyDue = *tallied == ResultStore::Upkeep::kStopped;
        return;
    }
    m_tallyDue = false;
    if (SetAsideIfDamaged(tallied.error())) {
        return;
    }
    // Statistics read the passes meanwhile; tried again after the next pass.
    m_events.OnUpkeepFailed("adding the passes of an earlier release to the sums: " +
                            tallied.error().message);
}

void ResultWriter::RemoveOldPasses() {
    m_wait.Start(kBusyWait);
    const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    const std::int64_t beforeMs = m_retention->BeforeMs(nowMs);
    Result<ResultStore::Retained> retained =
        m_store->Retain(beforeMs, m_retention->scope, IdleSteps());
    if (retained.ok()) {
        if (retained->passes > 0) {
            m_events.OnPassesRemoved(retained->passes, beforeMs);
        }
        // Stopped by a pass: the rest goes at the next idle time.
        if (retained->outcome != ResultStore::Upkeep::kStopped) {
            m_removalDue = false;
            m_lastRemoval = m_worker.Now();
        }
        return;
    }
    m_removalDue = false;
    m_lastRemoval = m_worker.Now();
    if (SetAsideIfDamaged(retained.error())) {
        return;
    }
    m_events.OnUpkeepFailed("removing old passes: " + retained.error().message);
}

void ResultWriter::CheckWholeFile() {
    m_wait.Start(kBusyWait);
    Result<ResultStore::WholeCheck> checked = m_store->CheckWhole(IdleSteps().stop);
    if (checked.ok()) {
        // Stopped by a pass: tried again at the next idle time.
        m_checkDue = *checked == ResultStore::WholeCheck::kStopped;
        return;
    }
    if (SetAsideIfDamaged(checked.error())) {
        return;
    }
    // Not tried again in this run: the next pass shows whether the file works.
    m_checkDue = false;
}

bool ResultWriter::Commit(const PassRecord& record) {
    m_wait.Start(m_failing ? kBusyWaitWhileFailing : kBusyWait);
    std::string reason;
    if (!EnsureOpen(&reason)) {
        Failed(reason);
        return false;
    }
    std::optional<StoreError> error = m_store->Insert(record);
    if (error && IsDamaged(*error)) {
        // Straight to the set-aside: opening reads only part of the file, and may not meet the
        // damaged page again.
        if (!ReplaceDamagedFile(&reason)) {
            Failed(reason);
            return false;
        }
        error = m_store->Insert(record);
    }
    if (error) {
        // Opened anew next time: the fault may be the folder or the file system.
        m_store.reset();
        Failed(error->message);
        return false;
    }
    m_committed = true;
    m_lastCommit = m_worker.Now();
    m_removalDue = true;
    m_tallyDue = true;
    Resumed();
    return true;
}

std::optional<std::string> ResultWriter::KeepInFallback(const PassRecord& record,
                                                        std::string* reason) {
    reason->clear();
    for (const std::string& path : FallbackPaths()) {
        m_wait.Start(kLockWait);
        std::optional<StoreError> error = AppendToFallback(path, {record}, m_wait.AsBusyWait());
        if (!error) {
            m_importDue = true;
            m_fallbackTrouble.erase(path);
            return path;
        }
        // A file planted in its place, or its lock held by another program past the wait, is
        // told on its own: the passes go on to the next file, and the failure of the database
        // alone would not explain why.
        if (error->kind == StoreError::Kind::kBusy || !platform::NotRegularKind(path).empty() ||
            !platform::NotRegularKind(FallbackLockPathFor(path)).empty()) {
            FallbackTrouble(path, error->message);
        }
        if (!reason->empty()) {
            *reason += "; ";
        }
        *reason += error->message;
    }
    return std::nullopt;
}

bool ResultWriter::ImportFallbacks() {
    bool allDone = true;
    for (const std::string& path : FallbackPaths()) {
        Import import = ImportFallback(path);
        if (import == Import::kDatabaseFailed) {
            return false;
        }
        allDone = allDone && import == Import::kDone;
    }
    m_importDue = !allDone;
    return true;
}

ResultWriter::Import ResultWriter::ImportFallback(const std::string& path) {
    auto missing = [&path] {
        std::error_code error;
        return std::filesystem::symlink_status(path, error).type() ==
               std::filesystem::file_type::not_found;
    };
    if (missing()) {
        return Import::kDone;
    }
    m_wait.Start(kLockWait);
    // The station of another socket may be appending to it, or importing it too.
    const std::string lockPath = FallbackLockPathFor(path);
    platform::FileLock lock(lockPath, FallbackLockWait(m_wait.AsBusyWait()));
    if (lock.Error() == std::errc::timed_out) {
        FallbackTrouble(path, path + ": its passes are not taken in now: its lock " + lockPath +
                                  " stayed held by another program for " +
                                  std::to_string(kLockWait.count()) +
                                  " ms; tried again with the next pass");
        return Import::kLeft;  // tried again later, or by brenkor_results import
    }
    if (lock.Error()) {
        FallbackTrouble(path,
                        FileError(lockPath, lock.Error(), "locking the fallback file").message);
        return Import::kLeft;
    }
    if (missing()) {
        return Import::kDone;  // another station took it in
    }
    Result<FallbackContents> contents = ReadFallback(path);
    if (!contents.ok()) {
        FallbackTrouble(path, contents.error().message);
        return Import::kLeft;
    }
    std::size_t refused = 0;
    std::string refusedReason;
    if (!contents->records.empty()) {
        m_wait.Start(m_failing ? kBusyWaitWhileFailing : kBusyWait);
        std::string reason;
        if (!EnsureOpen(&reason)) {
            Failed(reason);
            return Import::kDatabaseFailed;
        }
        // One transaction: the lock is held, and other stations wait for it, no longer than
        // one commit. A pass stored already is left as it is, so the file may be imported again.
        std::optional<StoreError> failed = m_store->InsertBatch(contents->records);
        if (failed && failed->kind == StoreError::Kind::kBadInput) {
            // A pass the database will not take must not keep the others out: each alone.
            failed.reset();
            for (const PassRecord& record : contents->records) {
                std::optional<StoreError> one = m_store->Insert(record);
                if (one && one->kind == StoreError::Kind::kBadInput) {
                    if (refused++ == 0) {
                        refusedReason = "pass " + record.id + ": " + one->message;
                    }
                } else if (one) {
                    failed = std::move(one);
                    break;
                }
            }
        }
        if (failed) {
            m_store.reset();
            Failed(failed->message);
            return Import::kDatabaseFailed;
        }
        Resumed();
    }
    std::size_t kept = contents->badLines.size() + refused;
    std::string keptAs;
    // Emptied only now that its passes are committed.
    if (kept == 0) {
        std::error_code error;
        std::filesystem::remove(path, error);
    } else {
        // Kept whole for a person, out of the next import's way, beside any kept before.
        Result<std::string> moved = SetAsideUnreadableFallback(path);
        if (!moved.ok()) {
            FallbackTrouble(path, moved.error().message);
            return Import::kLeft;
        }
        keptAs = moved.value();
    }
    m_fallbackTrouble.erase(path);
    std::size_t imported = contents->records.size() - refused;
    // An empty file is what an append to a full disk leaves: nothing to tell.
    if (imported > 0 || kept > 0) {
        m_events.OnPassesImported(path, imported);
    }
    if (kept > 0) {
        m_events.OnFallbackLinesKept(path, keptAs, kept,
                                     FirstBadLine(contents->badLines, refused, refusedReason));
    }
    return Import::kDone;
}

void ResultWriter::Failed(const std::string& reason) {
    if (!m_failing) {
        m_failing = true;
        m_events.OnWritingFailed(m_path, reason);
    }
}

void ResultWriter::FallbackTrouble(const std::string& path, const std::string& reason) {
    if (m_fallbackTrouble.insert(path).second) {
        m_events.OnFallbackTrouble(path, reason);
    }
}

void ResultWriter::Resumed() {
    if (m_failing) {
        m_failing = false;
        m_events.OnWritingResumed(m_path);
    }
}

}  // namespace results
