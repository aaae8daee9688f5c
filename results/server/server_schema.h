#pragma once

#include <optional>
#include <string>

#include "results/common/store_error.h"

// The tables of the line's server, the steps that bring an older schema up to date, and the
// roles that may use them.
namespace results {

class ServerConnection;

// The schema this program writes.
inline constexpr int kServerSchemaVersion = 1;

// Nothing when the server's schema is the one this program knows; kSchemaMissing when it has
// none or an older one, kSchemaTooNew when a newer program made it.
std::optional<StoreError> CheckServerSchema(ServerConnection& connection);

// Brings the schema to kServerSchemaVersion one step per version, each in a transaction
// of its own that holds an advisory lock, so that several runs at once take turns and a step
// that another run has made is skipped.
std::optional<StoreError> MigrateServerSchema(ServerConnection& connection);

std::string ServerRolesSql();

}  // namespace results
