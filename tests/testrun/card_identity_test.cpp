// The station's own IMEI query: how long it may wait, so that the verdict waits at most the
// budget for it.
#include "testrun/card_identity.h"

#include <gtest/gtest.h>

#include "tests/common/table_rows.h"

namespace {

using harness::PrintTo;
using harness::RowName;

struct QueryTimeoutCase {
    const char* name;
    bool afterNoReturnSend;
    int timeoutMs;
    // The library waits for a late reply to a command sent without waiting, up to the time-out,
    // before it sends.
    int sendsWaitedFor;
};

class ImeiQueryTimeout : public ::testing::TestWithParam<QueryTimeoutCase> {};

TEST_P(ImeiQueryTimeout, KeepsTheVerdictWithinTheBudget) {
    const QueryTimeoutCase& row = GetParam();
    int timeout = ImeiQueryTimeoutMs(row.afterNoReturnSend);
    EXPECT_EQ(timeout, row.timeoutMs);
    EXPECT_LE(row.sendsWaitedFor * timeout, kImeiQueryBudgetMs);
    EXPECT_LE(kImeiQueryBudgetMs, 1000) << "the operator would see the verdict come later";
}

INSTANTIATE_TEST_SUITE_P(Rows, ImeiQueryTimeout,
                         ::testing::Values(QueryTimeoutCase{"AfterAnAnsweredCommand", false, 1000,
                                                            1},
                                           QueryTimeoutCase{"AfterANoReturnSend", true, 500, 2}),
                         RowName<QueryTimeoutCase>);

TEST(ImeiQuery, IsAQuestionForTheImeiAsThePlansAre) {
    EXPECT_TRUE(AsksForImei(kImeiQuery));
}

}  // namespace
