#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_record.h"
#include "results/common/pass_source.h"
#include "results/common/store_error.h"
#include "results/server/monthly_partitions.h"
#include "results/server/server_schema.h"

namespace results {

class ServerConnection;
struct SqlParam;

// The line's PostgreSQL server: every station's passes in the same model as a station's own
// file, versioned, with the login that stored each. Only InitSchema creates or changes tables;
// a reader reads them, a station stores through the station interface and touches no table.
class ServerStore : public PassSource {
public:
    static constexpr int kSchemaVersion = kServerSchemaVersion;

    ServerStore(ServerStore&&) noexcept;
    ServerStore& operator=(ServerStore&&) noexcept;
    ~ServerStore() override;

    // Connects through libpq (connection string or URI; passwords only through libpq's own
    // means: ~/.pgpass, PGPASSFILE, a service file) to read, and checks that the server has
    // the tables this program reads: none, or an older schema, is kSchemaMissing; a newer one
    // is read. A server that cannot be reached is kUnreachable, a refused login kRefused.
    // Messages never hold a password.
    static Result<ServerStore> Connect(const std::string& conninfo);
    // Connects as Connect does, to store passes as a station: asks which station interface
    // versions the server offers, and takes kStationInterface. A server without it is
    // kSchemaMissing (none yet, or older than this program), one that offers only later ones
    // kSchemaTooNew; a login without the station role is kRefused.
    static Result<ServerStore> ConnectStation(const std::string& conninfo);

    // Creates the schema or brings it to kSchemaVersion (or as far as the plan says); running
    // it again changes nothing. A schema newer than that is kSchemaTooNew, left as it is.
    static std::optional<StoreError> InitSchema(const std::string& conninfo,
                                                const SchemaPlan& plan = {});
    // The SQL an administrator runs to make the two roles: a station role that may only store
    // passes through the station interface, under the stations its login was given, and a
    // reader role that may only read.
    static std::string RolesSql();

    // The whole pass in one call of the station interface, one round trip; a pass whose id is
    // there already changes nothing and counts as stored. A pass the server cannot take is
    // kBadInput naming its id; one of a station the login was not given is kRefused.
    std::optional<StoreError> Insert(const PassRecord& record);

    // How many times the store has waited for the server.
    std::int64_t RoundTrips() const;

    // Connected over TCP without encryption.
    bool InTheClear() const;

    Result<std::vector<PassSummary>> List(const PassFilter& filter) override;
    Result<std::optional<PassRecord>> Get(const std::string& id) override;
    std::optional<StoreError> ForEach(const PassFilter& filter, bool withCommands,
                                      const std::function<bool(const PassRecord&)>& visit) override;
    std::optional<StoreError> ForEachMeasure(
        const PassFilter& filter, const std::function<bool(const MeasureFact&)>& visit) override;
    std::optional<StoreError> ForEachFact(
        const PassFilter& filter, const std::function<bool(const PassFacts&)>& visit) override;
    // From the counts when they answer the filter (Sums), else from the passes.
    Result<PassStats> Stats(const PassFilter& filter) override;
    // The sums of the passes the filter takes in, unless it names a card (nullopt): the whole
    // hours (UTC) of its period from the counts, with its station, verdict and plan hash (or
    // its start), and a part of an hour at either end of the period from the passes, so that
    // at most two hours' passes are read. Durations are counted in bins of kDurationBinMs.
    Result<std::optional<PassSums>> Sums(const PassFilter& filter) override;
    Result<PassStats> StatsOfPasses(const PassFilter& filter);
    // The counts of the measurements unless the filter names a card, a verdict, a station or a
    // plan (nullopt): the whole hours of its period from the counts, and the parts of an hour at
    // its ends from the commands.
    Result<std::optional<MeasureCounts>> CountMeasures(const PassFilter& filter) override;
    Result<std::vector<MeasurePoint>> LatestValues(const PassFilter& filter,
                                                   const MeasureGroup& group, std::size_t most,
                                                   std::int64_t fromMs,
                                                   std::int64_t beforeMs) override;

    // The months the server keeps, oldest first, and the passes no month took.
    Result<std::vector<ServerMonth>> Months();
    Result<std::vector<StrayPasses>> PassesOutsideMonths();
    // Drops a month with every pass in it (the login must own the tables); month.passes is
    // set to those dropped.
    std::optional<StoreError> DropMonth(ServerMonth& month, const DropPatience& patience = {});

private:
    explicit ServerStore(std::unique_ptr<ServerConnection> connection);
    // ForEachFact within the transaction open.
    std::optional<StoreError> ReadFacts(const PassFilter& filter,
                                        const std::function<bool(const PassFacts&)>& visit);
    // ForEachMeasure within the transaction open, with a condition on c and p added.
    std::optional<StoreError> ReadMeasures(const PassFilter& filter, const std::string& condition,
                                           const std::vector<SqlParam>& conditionValues,
                                           const char* order,
                                           const std::function<bool(const MeasureFact&)>& visit);

    std::unique_ptr<ServerConnection> m_connection;
};

}  // namespace results
