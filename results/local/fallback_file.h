#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_record.h"
#include "results/common/store_error.h"

namespace results {

// Passes that could not reach the database before the station closed, one JSON object per
// line. Appended to, read back and emptied by the next start; never the only copy of a pass
// that the database has confirmed.
std::optional<StoreError> AppendToFallback(const std::string& path,
                                           const std::vector<PassRecord>& records);

struct FallbackContents {
    std::vector<PassRecord> records;
    // 1-based line numbers and reasons of lines that could not be read; they are kept.
    std::vector<std::pair<std::size_t, std::string>> badLines;
};
// A missing file reads as empty.
Result<FallbackContents> ReadFallback(const std::string& path);

// The fallback file for a database: "<database>.pending.jsonl" beside it.
std::string FallbackPathFor(const std::string& databasePath);

// The lock file that whoever appends to a fallback file or imports and removes it holds
// meanwhile: the stations of several sockets share one.
std::string FallbackLockPathFor(const std::string& fallbackPath);

}  // namespace results
