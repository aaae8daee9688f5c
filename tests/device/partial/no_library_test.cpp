// Runs from a folder without libGPRS.so, with no other copy on the search path.
#include <gtest/gtest.h>

#include "device/modem_api.h"

namespace {

TEST(NoLibrary, BindingFailsAndLeavesEverySlotEmpty) {
    EXPECT_EQ(BindModemLibrary(), 0);
    for (void* slot : ModemApi.slot) {
        EXPECT_EQ(slot, nullptr);
    }
}

TEST(NoLibrary, TheStationStillRunsWithoutACard) {
    ASSERT_EQ(BindModemLibrary(), 0);
    EXPECT_EQ(ModemGetActiveComPort(), 0);
    EXPECT_EQ(OpenModem(nullptr), kOpenNoActivePort);
    CloseModem();
    char reply[260] = "untouched";
    EXPECT_EQ(ModemSendAtCommand(5, "AT", reply, 100), 0);
    EXPECT_STREQ(reply, "untouched");
}

}  // namespace
