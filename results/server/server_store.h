#pragma once

#include <memory>
#include <optional>
#include <string>

#include "results/common/pass_record.h"
#include "results/common/pass_source.h"
#include "results/common/store_error.h"
#include "results/server/server_schema.h"

namespace results {

class ServerConnection;

// The line's PostgreSQL server: every station's passes in the same model as a station's own
// file, versioned. Only InitSchema creates or changes tables; a station or reader that finds
// no schema, or a newer one, is told so and changes nothing.
class ServerStore : public PassSource {
public:
    static constexpr int kSchemaVersion = kServerSchemaVersion;

    ServerStore(ServerStore&&) noexcept;
    ServerStore& operator=(ServerStore&&) noexcept;
    ~ServerStore() override;

    // Connects through libpq (connection string or URI; passwords only through libpq's own
    // means: ~/.pgpass, PGPASSFILE, a service file) and checks the schema: none is
    // kSchemaMissing, a newer one kSchemaTooNew. A server that cannot be reached is
    // kUnreachable, a refused login kRefused. Messages never hold a password.
    static Result<ServerStore> Connect(const std::string& conninfo);

    // Creates the schema or brings it to kSchemaVersion; running it again changes nothing.
    static std::optional<StoreError> InitSchema(const std::string& conninfo);
    // The SQL an administrator runs to make the two roles: a station role that may only add
    // records and read what it needs to resume, and a reader role that may only read.
    static std::string RolesSql();

    // The whole pass in one transaction; a pass whose id is there already changes nothing and
    // counts as stored.
    std::optional<StoreError> Insert(const PassRecord& record);

    Result<std::vector<PassSummary>> List(const PassFilter& filter) override;
    Result<std::optional<PassRecord>> Get(const std::string& id) override;
    std::optional<StoreError> ForEach(const PassFilter& filter, bool withCommands,
                                      const std::function<bool(const PassRecord&)>& visit) override;
    Result<PassStats> Stats(const PassFilter& filter) override;

private:
    explicit ServerStore(std::unique_ptr<ServerConnection> connection);

    std::unique_ptr<ServerConnection> m_connection;
};

}  // namespace results
