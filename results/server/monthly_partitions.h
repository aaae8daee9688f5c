#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/common/store_error.h"

// The line's server keeps passes and their rows in monthly partitions (UTC months of the
// pass's start), from schema version 4: a month is removed by dropping its tables, and a pass
// that no month takes is kept in a default partition.
namespace results {

class ServerConnection;

// At most this many passes of version 3 move into partitions while server-init runs, which
// holds every store meanwhile: under a second on a 2-core server. More move only when the line
// is told to wait (server-init --offline).
inline constexpr std::int64_t kPassesMovedAtOnce = 800;
// Passes of 20 commands moved a second on that server (50,000 in 54.6 s), for the estimate of
// a longer move.
inline constexpr std::int64_t kPassesMovedASecond = 900;

// The step that takes the schema from version 3 to 4.
std::string MonthlyPartitionsStep();

// Of the step from version 4 to 5: the months' functions made again, and each month's rows
// referring to that month's passes.
std::string MonthReferencesStep();

// What makes brenkor.drop_month, which drops a month's counts with its partitions; those of
// its measurements too from version 6.
std::string DropMonthFunction(bool measures);

// The passes the step would move from version 3's table: exact up to kPassesMovedAtOnce,
// above it the server's estimate.
Result<std::int64_t> PassesToMove(ServerConnection& connection);

// Makes the partitions of the server's month and the two after it, unless there; a month
// whose tables are held longer than a second is not waited for (kBusy).
std::optional<StoreError> MakeComingMonths(ServerConnection& connection);

struct ServerMonth {
    std::int64_t startMs = 0;  // ms since the epoch
    std::int64_t endMs = 0;
    std::int64_t passes = 0;
};

// Every month with partitions, oldest first, with its passes.
Result<std::vector<ServerMonth>> ServerMonths(ServerConnection& connection);

// The passes that no month took, by station: their stations' clocks were wrong.
struct StrayPasses {
    std::string station;
    std::int64_t passes = 0;
    std::int64_t firstStartMs = 0;
    std::int64_t lastStartMs = 0;
};
Result<std::vector<StrayPasses>> PassesOutsideMonths(ServerConnection& connection);

// How often a drop is tried while the month's tables are in use, each try waiting a second
// for them, and how long it pauses between tries.
struct DropPatience {
    int attempts = 5;
    std::chrono::milliseconds pause{1000};
};

// Drops the month's partitions with every pass in them, setting month.passes to those
// dropped. Tables in use (a long report, a store) are waited for as patience says; then the
// month is left, kBusy.
std::optional<StoreError> DropMonth(ServerConnection& connection, ServerMonth& month,
                                    const DropPatience& patience);

}  // namespace results
