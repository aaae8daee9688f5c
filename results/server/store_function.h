#pragma once

#include <string>

namespace results {

// How the server keeps passes and their rows: in one table each (schema versions 2 and 3), in
// monthly partitions (from version 4), and with what a command's measuring keys judged on its
// row (from version 6).
enum class PassTables { kOneTable, kByMonth, kByMonthJudged };

// The SQL that makes or replaces brenkor.store_pass_v1, the station interface's store of a
// whole pass, for tables kept so.
std::string StorePassFunction(PassTables tables);

}  // namespace results
