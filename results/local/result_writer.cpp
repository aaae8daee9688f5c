#include "results/local/result_writer.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_lock.h"
#include "results/local/fallback_file.h"
#include "results/local/results_path.h"
#include "results/local/set_aside.h"

namespace results {

namespace {

bool IsDamaged(const StoreError& error) {
    return error.kind == StoreError::Kind::kNotADatabase ||
           error.kind == StoreError::Kind::kCorrupt;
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

void ResultWriter::Start() {
    m_worker.Start([this] { Run(); });
}

void ResultWriter::Submit(PassRecord record) {
    m_worker.Wake([this, &record] { m_incoming.push_back(std::move(record)); });
}

void ResultWriter::Retry() {
    m_worker.Wake([this] { m_retry = true; });
}

void ResultWriter::Close() {
    m_worker.Stop();
}

void ResultWriter::Run() {
    // Kept passes of an earlier run come first, so the database holds passes in the order
    // they were tested wherever it can.
    std::string reason;
    if (!EnsureOpen(&reason)) {
        Failed(reason);
    }
    for (;;) {
        bool running = m_worker.WaitFor(
            std::nullopt, [this] { return m_retry || !m_incoming.empty(); },
            [this] {
                while (!m_incoming.empty()) {
                    m_kept.push_back({std::move(m_incoming.front()), false});
                    m_incoming.pop_front();
                }
                m_retry = false;
            });
        WriteKept();
        if (!running) {
            KeepInFallback();
            return;
        }
    }
}

bool ResultWriter::EnsureOpen(std::string* reason) {
    if (m_store) {
        return true;
    }
    Result<ResultStore> opened = ResultStore::OpenForWriting(m_path);
    std::optional<platform::FileLock> setAsideLock;
    if (!opened.ok() && IsDamaged(opened.error())) {
        // The station of another socket may have found it damaged too and set it aside: the
        // file at the path now may be its new, whole one. A lock that cannot be had does not
        // keep a damaged file in the way.
        setAsideLock.emplace(m_path + ".lock");
        opened = ResultStore::OpenForWriting(m_path);
    }
    if (!opened.ok() && IsDamaged(opened.error())) {
        // Never overwritten, never deleted: the records in it may still be read by hand.
        Result<std::string> setAside = SetAsideDatabase(m_path);
        if (!setAside.ok()) {
            *reason = opened.error().message + "; " + setAside.error().message;
            return false;
        }
        m_events.OnDatabaseSetAside(m_path, setAside.value(), opened.error().message);
        opened = ResultStore::OpenForWriting(m_path);
    }
    if (!opened.ok()) {
        *reason = opened.error().message;
        return false;
    }
    m_store.emplace(std::move(opened.value()));
    if (!m_imported) {
        ImportFallbacks();
    }
    return true;
}

void ResultWriter::ImportFallbacks() {
    m_imported = true;
    ImportFallback(PrimaryFallbackPath());
    if (SecondaryFallbackPath() != PrimaryFallbackPath()) {
        ImportFallback(SecondaryFallbackPath());
    }
}

void ResultWriter::ImportFallback(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return;
    }
    // The station of another socket may be appending to it, or importing it too.
    platform::FileLock lock(FallbackLockPathFor(path));
    if (lock.Error() || !std::filesystem::exists(path, error)) {
        return;  // left for the next start, or for brenkor_results import; or already imported
    }
    Result<FallbackContents> contents = ReadFallback(path);
    if (!contents.ok()) {
        return;  // left for the next start, or for brenkor_results import
    }
    std::size_t imported = 0;
    for (const PassRecord& record : contents->records) {
        if (m_store->Insert(record)) {
            return;  // the file stays whole; importing it again doubles nothing
        }
        ++imported;
    }
    if (contents->badLines.empty()) {
        std::filesystem::remove(path, error);
    } else {
        // Lines nobody can read are kept for a person, out of the next start's way.
        std::filesystem::rename(path, path + ".unreadable", error);
    }
    m_events.OnPassesImported(path, imported);
}

void ResultWriter::WriteKept() {
    if (m_kept.empty()) {
        return;
    }
    std::string reason;
    if (!EnsureOpen(&reason)) {
        Failed(reason);
        return;
    }
    while (!m_kept.empty()) {
        std::optional<StoreError> error = m_store->Insert(m_kept.front().record);
        if (error && IsDamaged(*error)) {
            m_store.reset();
            if (!EnsureOpen(&reason)) {
                Failed(reason);
                return;
            }
            error = m_store->Insert(m_kept.front().record);
        }
        if (error) {
            // Opened anew next time: the fault may be the folder or the file system.
            m_store.reset();
            Failed(error->message);
            return;
        }
        if (m_failing) {
            m_failing = false;
            m_events.OnWritingResumed(m_path);
        }
        if (!m_kept.front().told) {
            m_events.OnPassHandled(m_kept.front().record, true);
        }
        m_kept.pop_front();
    }
}

void ResultWriter::Failed(const std::string& reason) {
    if (!m_failing) {
        m_failing = true;
        m_events.OnWritingFailed(m_path, reason);
    }
    for (Kept& kept : m_kept) {
        if (!kept.told) {
            kept.told = true;
            m_events.OnPassHandled(kept.record, false);
        }
    }
}

void ResultWriter::KeepInFallback() {
    if (m_kept.empty()) {
        return;
    }
    std::vector<PassRecord> records;
    for (Kept& kept : m_kept) {
        records.push_back(std::move(kept.record));
    }
    m_kept.clear();
    std::string reason;
    for (const std::string& path : {PrimaryFallbackPath(), SecondaryFallbackPath()}) {
        std::optional<StoreError> error = AppendToFallback(path, records);
        if (!error) {
            m_events.OnPassesKept(path, records.size(), std::string());
            return;
        }
        reason = error->message;
    }
    m_events.OnPassesKept(std::string(), records.size(), reason);
}

}  // namespace results
