#pragma once

// The month of a whole line on one results server, generated once into a PostgreSQL cluster
// kept under /var/tmp/brenkor-bench/server-<passes>/ and used again by later runs: a marker
// file, written when generation finished, names the schema version, the pass count and the
// month. One data set is kept at a time.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "tests/common/postgres_server.h"

namespace bench {

// Passes inserted in one statement: a failure loses at most these.
inline constexpr std::int64_t kServerBatch = 1'000'000;

struct DataSetMark {
    std::int64_t schema = 0;
    std::int64_t passes = 0;
    std::int64_t monthStartMs = 0;  // the month the passes started in, UTC
    std::int64_t monthEndMs = 0;
};

std::filesystem::path DataSetFolder(std::int64_t passes);

// The marker of a finished data set; nullopt when there is none or it cannot be read.
std::optional<DataSetMark> ReadMark(const std::filesystem::path& folder);

// Held for the whole run, so that two runs never make or use the data sets at once; false,
// having said why, when another run holds it.
bool LockDataSets(proc::Fd& lock);

// Finished, of this program's schema version and of that many passes.
bool Usable(const std::optional<DataSetMark>& mark, std::int64_t passes);

// Every data set beside `keep` removed; false, having said why, when one could not be.
bool ClearOtherDataSets(const std::filesystem::path& keep);
bool RemoveDataSet(const std::filesystem::path& folder);

// The current month's partitions dropped with their counts and made again empty, as the data
// set was made: the passes a bench stores into a data set go there.
bool EmptyCurrentMonth(const proc::PostgresServer& server);

// Fills the started, newly made server with the month before the current one, printing each
// stage's time, and writes the marker; nullopt, having said why, on failure.
std::optional<DataSetMark> Generate(const proc::PostgresServer& server, std::int64_t passes);

}  // namespace bench
