#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_query.h"
#include "results/common/pass_record.h"
#include "results/common/pass_source.h"
#include "results/common/store_error.h"
#include "results/local/busy_wait.h"
#include "results/local/schema.h"

namespace results {

class Database;

// The station's results database: one SQLite file, versioned schema, WAL, full sync. Several
// processes may write and read the same file; a busy file is waited for, not failed on, up to
// the busy time-out. Not shared between threads: each thread opens its own.
class ResultStore : public PassSource {
public:
    static constexpr int kSchemaVersion = kStoreSchemaVersion;
    static constexpr int kBusyTimeoutMs = 5000;

    ResultStore(ResultStore&&) noexcept;
    ResultStore& operator=(ResultStore&&) noexcept;
    ~ResultStore() override;

    // Opens the file for writing, creating it (and its folder) when missing, and brings its
    // schema to kSchemaVersion. Every file is left as it is when it is not ours
    // (kNotADatabase: another program's SQLite database, a file that is not one), when it is
    // not a regular file (kCannotOpen: a symbolic link, a pipe, a device, a folder) or when
    // it is ours but damaged (kCorrupt: only then may the caller set it aside); see
    // database_file.h. With a busy wait, that decides every wait for another program, in
    // opening and in every write after.
    static Result<ResultStore> OpenForWriting(const std::string& path, BusyWait wait = {});
    // Opens an existing file read-only, refused as for writing; never creates or changes
    // anything.
    static Result<ResultStore> OpenReadOnly(const std::string& path);

    // Stores the whole pass in one transaction. A pass whose id is stored already is left as
    // it is and counts as stored, so a retry or an import never doubles it.
    std::optional<StoreError> Insert(const PassRecord& record);
    // Many passes in one transaction, for imports and generated data; all or nothing.
    std::optional<StoreError> InsertBatch(const std::vector<PassRecord>& records);
    // Whether a pass with this id is stored.
    Result<bool> Contains(const std::string& id);

    // Newest first.
    Result<std::vector<PassSummary>> List(const PassFilter& filter) override;
    // nullopt when no pass has this id.
    Result<std::optional<PassRecord>> Get(const std::string& id) override;
    // Passes newest first, each whole (commands only when withCommands), one at a time, so an
    // export of a month never holds it all in memory. Stops early when visit returns false.
    std::optional<StoreError> ForEach(const PassFilter& filter, bool withCommands,
                                      const std::function<bool(const PassRecord&)>& visit) override;
    Result<PassStats> Stats(const PassFilter& filter) override;

    // Forwarding to the line's server. Which passes the server has confirmed is kept in the
    // file itself, so a restart resumes where the last run stopped.
    struct Backlog {
        std::int64_t passes = 0;  // not yet confirmed by the server
        std::optional<std::int64_t> oldestStartedAtMs;
    };
    // Up to limit passes the server has not confirmed, whole, in the order they were stored.
    Result<std::vector<PassRecord>> Unforwarded(int limit);
    // The server has the pass: it is never sent again. An unknown id changes nothing.
    std::optional<StoreError> MarkForwarded(const std::string& id);
    Result<Backlog> ForwardBacklog();

    const std::string& Path() const { return m_path; }

private:
    ResultStore(std::string path, std::unique_ptr<Database> db);

    std::string m_path;
    std::unique_ptr<Database> m_db;
};

}  // namespace results
