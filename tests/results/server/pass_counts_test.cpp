// The counts the server keeps as passes arrive equal those made from the passes afterwards,
// whatever order a card's passes arrive in.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "results/server/server_store.h"
#include "tests/results/every_kind_of_pass.h"
#include "tests/results/line_server.h"

namespace results {
namespace {

class PassCountsTest : public harness::LineServerTest {};

// Every count row, in one order.
constexpr const char* kCounts =
    "SELECT string_agg(c::text, E'\\n' ORDER BY c::text) FROM brenkor.count_hour c "
    "UNION ALL "
    "SELECT string_agg(d::text, E'\\n' ORDER BY d::text) FROM brenkor.count_duration d";

TEST_F(PassCountsTest, KeptAsPassesArriveTheyEqualTheCountsOfThePasses) {
    ASSERT_FALSE(ServerStore::InitSchema(ConnInfo()));
    Result<ServerStore> station = ServerStore::ConnectStation(ConnInfo());
    ASSERT_TRUE(station) << station.error().message;
    for (std::uint32_t seed : {7u, 8u}) {
        for (const PassRecord& pass : samples::EveryKindOfPass(200, seed)) {
            std::optional<StoreError> error = station->Insert(pass);
            ASSERT_FALSE(error) << error->message;
        }
    }
    // Sent again: counted once.
    for (const PassRecord& pass : samples::EveryKindOfPass(20, 7)) {
        ASSERT_FALSE(station->Insert(pass));
    }
    const std::string kept = Value(kCounts);
    EXPECT_EQ(Value("SELECT sum(passes) FROM brenkor.count_hour"), "400");
    ASSERT_TRUE(Psql("SELECT brenkor.recount()").exitedZero);
    EXPECT_EQ(Value(kCounts), kept);
}

}  // namespace
}  // namespace results
