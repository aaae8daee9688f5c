#pragma once

#include <string>

namespace results {

// The folder every operator of the station writes (group dialout, mode 2775).
inline constexpr const char* kSharedResultsFolder = "/var/lib/brenkor_test";

// Where the station keeps its results: $BRENKOR_RESULTS when set and not empty; otherwise
// /var/lib/brenkor_test/results.db when that folder is writable; otherwise
// $XDG_DATA_HOME/brenkor_test/results.db ($HOME/.local/share when XDG_DATA_HOME is unset,
// empty or not an absolute path).
std::string ResultsDatabasePath();
// The same with another folder in place of /var/lib/brenkor_test.
std::string ResultsDatabasePath(const std::string& sharedFolder);

// The folder used when the database's own folder cannot take a fallback file:
// $XDG_DATA_HOME/brenkor_test, with the same default as above.
std::string UserDataFolder();

// The station's name: $BRENKOR_STATION when set and not empty, else the host name.
std::string StationName();

}  // namespace results
