#include "tools/results/store_access.h"

#include <filesystem>
#include <system_error>

#include "results/results_path.h"

std::string DatabasePathFor(const Invocation& invocation) {
    return invocation.databasePath ? *invocation.databasePath : results::ResultsDatabasePath();
}

results::Result<results::ResultStore> OpenForReading(const std::string& path) {
    std::error_code error;
    bool there = std::filesystem::exists(path, error);
    if (error || !there) {
        return results::StoreError{
            results::StoreError::Kind::kCannotOpen,
            error ? path + ": " + error.message() : "no results database at " + path};
    }
    return results::ResultStore::OpenReadOnly(path);
}
