#pragma once

#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_rows.h"
#include "results/common/store_error.h"

// The tables of the line's server, the steps that bring an older schema up to date, the station
// interface (the functions through which a station stores its passes) and the roles that may
// use them.
namespace results {

class ServerConnection;

// The schema this program writes.
inline constexpr int kServerSchemaVersion = 6;
// The version of the station interface this program stores passes through.
inline constexpr int kStationInterface = 1;
// The characters of a pass's card and station that the server's indexes hold.
inline constexpr int kServerKeyPrefix = 64;
// Every table, sequence and function of the results is in this schema.
inline constexpr StoreTables kServerTables{"brenkor.", true, kServerKeyPrefix, true};

// Where MigrateServerSchema stops: at this program's version, unless a test makes the server an
// older program left (an earlier version) or one a newer program made (steps after this
// program's, each taking the schema one version further, its version row included).
struct SchemaPlan {
    int version = kServerSchemaVersion;
    std::vector<std::string> newerSteps;
    // The line may wait: passes of an older schema move however many there are, holding
    // every store meanwhile.
    bool offline = false;
};

// For readers: nothing when the server has the tables this program reads, at this program's
// version or a newer one (later versions only add); kSchemaMissing when it has no schema or an
// older one.
std::optional<StoreError> CheckServerSchema(ServerConnection& connection);

// For stations, in one round trip: nothing when the server offers kStationInterface;
// kSchemaMissing when it has no schema or one older than the interface, kSchemaTooNew when it
// offers only later versions.
std::optional<StoreError> CheckStationInterface(ServerConnection& connection);

// Brings the schema to the plan's version one step per version, each in a short transaction of
// its own that holds an advisory lock, so that several runs at once take turns and a step that
// another run has made is skipped; then makes the coming months' partitions. A schema newer
// than the plan is kSchemaTooNew, left as it is. Moving more than kPassesMovedAtOnce passes
// into partitions is refused unless the plan is offline, with an estimate of its time.
std::optional<StoreError> MigrateServerSchema(ServerConnection& connection,
                                              const SchemaPlan& plan = {});

std::string ServerRolesSql();

}  // namespace results
