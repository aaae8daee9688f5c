#include "results/local/results_path.h"

#include <cstdlib>

#include "platform/host.h"

namespace results {
namespace {

constexpr const char* kDatabaseName = "results.db";

// The variable's value when it is set and not empty.
const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::string ResultsDatabasePath() {
    return ResultsDatabasePath(kSharedResultsFolder);
}

std::string ResultsDatabasePath(const std::string& sharedFolder) {
    if (const char* path = Variable("BRENKOR_RESULTS")) {
        return path;
    }
    if (platform::IsWritableDirectory(sharedFolder)) {
        return sharedFolder + "/" + kDatabaseName;
    }
    return UserDataFolder() + "/" + kDatabaseName;
}

std::string UserDataFolder() {
    // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
    const char* data = Variable("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/brenkor_test";
    }
    return platform::HomeFolder() + "/.local/share/brenkor_test";
}

std::string StationName() {
    if (const char* name = Variable("BRENKOR_STATION")) {
        return name;
    }
    return platform::HostName();
}

}  // namespace results
