#pragma once

#include <optional>

#include "results/common/store_error.h"

// The tables of the results database and the steps that bring an older file up to date.
namespace results {

class Database;

// The schema this program writes.
inline constexpr int kStoreSchemaVersion = 3;

// The version of the file's schema, PRAGMA user_version: 0 for a new, empty file.
Result<int> SchemaVersion(Database& db);

// Brings the schema to kStoreSchemaVersion one step per version, each step in a write
// transaction of its own. A step that another process has made meanwhile is skipped.
std::optional<StoreError> MigrateSchema(Database& db);

}  // namespace results
