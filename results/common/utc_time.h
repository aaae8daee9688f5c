#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Times of the record, milliseconds since 1970-01-01 UTC, as calendar text and back.
namespace results {

// "2026-12-15T09:30:00.123Z"
std::string IsoUtc(std::int64_t msSinceEpoch);

// "20261215T093000Z", for file names.
std::string CompactUtc(std::int64_t msSinceEpoch);

// "2026-12-15T09:30:00.123Z" or "2026-12-15T09:30:00Z" (1 to 3 digits of a second's
// fraction); nullopt for anything else, a day or time that does not exist included.
std::optional<std::int64_t> ParseIsoUtc(std::string_view text);

}  // namespace results
