#pragma once

#include <optional>
#include <string>
#include <vector>

#include "results/common/results_config.h"

namespace results {

// The line's results server, as a libpq connection string or URI: $BRENKOR_RESULTS_SERVER
// when set and not empty, else the key `server` of the configuration file (lines
// `key = value`, `#` comments); nullopt when neither names one.
std::optional<std::string> ResultsServer(const std::string& configFile = kResultsConfigFile);

// The connection string as it may be shown or logged: every secret it can carry removed (a
// password, an SSL key's passphrase, whatever libpq marks as one, also inside a `dbname` that
// is itself a connection string or URI).
std::string WithoutPassword(const std::string& conninfo);

// The keyword of the first secret the connection string holds ("password", "sslpassword"),
// for a refusal that does not repeat it; nullopt when it holds none or cannot be read (which
// connecting refuses without repeating it).
std::optional<std::string> HeldSecret(const std::string& conninfo);

// Every text in a message that would give a secret of the connection string away: the
// secrets' values, and a `dbname` that holds one whole; longest first.
std::vector<std::string> SecretTexts(const std::string& conninfo);

// text with every one of secrets in it replaced.
std::string HideSecrets(std::string text, const std::vector<std::string>& secrets);

// When the configuration file names a server with a secret in it and users other than its
// owner may read it: what to say, once. nullopt otherwise.
std::optional<std::string> ExposedSecretWarning(const std::string& configFile = kResultsConfigFile);

}  // namespace results
