#pragma once

#include <memory>
#include <optional>
#include <string>

#include "results/common/pass_source.h"
#include "results/common/store_error.h"
#include "results/local/result_store.h"
#include "tools/results/arguments.h"

// The database the invocation names: --db, else the one the station writes.
std::string DatabasePathFor(const Invocation& invocation);

// Opens it read-only. A path with no file is an error: a mistyped path must not read as an
// empty database.
results::Result<results::ResultStore> OpenForReading(const std::string& path);

// The line's configured server (results::ResultsServer), with a warning on standard error, once,
// when its configuration file lets others read a password.
std::optional<std::string> ConfiguredServer();

// The connection string a --server value (or server-init's operand) stands for: itself, or
// the configured server for kConfiguredServer; kCannotOpen when none is configured.
results::Result<std::string> ServerConnInfo(const std::string& server);

// What the invocation reads from: the server of --server, else the database file read-only.
results::Result<std::unique_ptr<results::PassSource>> OpenSource(const Invocation& invocation);

// "cannot read the results: <why>" and "cannot write the results: <why>", and what to do
// about a server without the schema.
std::string CannotRead(const results::StoreError& error);
std::string CannotWrite(const results::StoreError& error);
