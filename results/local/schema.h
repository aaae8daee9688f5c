#pragma once

#include <optional>

#include "results/common/store_error.h"

// The tables of the results database and the steps that bring an older file up to date.
namespace results {

class Database;

// The schema this program writes.
inline constexpr int kStoreSchemaVersion = 5;
// The version from which a command's row keeps what its measuring keys judged.
inline constexpr int kJudgedCommandsVersion = 5;

// The version of the file's schema, PRAGMA user_version: 0 for a new, empty file.
Result<int> SchemaVersion(Database& db);

// Reads, in a file of the given schema version, the pages of every table and index that the
// next write goes through; a damaged one is kCorrupt. What it reads does not grow with the
// file (a page per level of each tree), unlike a check of the whole file.
std::optional<StoreError> ReadWhereNewRowsGo(Database& db, int version);

// Brings the schema to kStoreSchemaVersion one step per version, each step in a write
// transaction of its own. A step that another process has made meanwhile is skipped.
std::optional<StoreError> MigrateSchema(Database& db);

}  // namespace results
