#pragma once

#include <string>

#include "results/result_store.h"
#include "results/store_error.h"
#include "tools/results/arguments.h"

// The database the invocation names: --db, else the one the station writes.
std::string DatabasePathFor(const Invocation& invocation);

// Opens it read-only. A path with no file is an error: a mistyped path must not read as an
// empty database.
results::Result<results::ResultStore> OpenForReading(const std::string& path);
