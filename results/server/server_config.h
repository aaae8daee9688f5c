#pragma once

#include <optional>
#include <string>

namespace results {

inline constexpr const char* kResultsConfigFile = "/etc/brenkor_test/results.conf";

// The line's results server, as a libpq connection string or URI: $BRENKOR_RESULTS_SERVER
// when set and not empty, else the key `server` of the configuration file (lines
// `key = value`, `#` comments); nullopt when neither names one.
std::optional<std::string> ResultsServer(const std::string& configFile = kResultsConfigFile);

// The connection string as it may be shown or logged: every password removed.
std::string WithoutPassword(const std::string& conninfo);

}  // namespace results
