// Runs from a folder whose libGPRS.so lacks the send entry points and counts its calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/modem_api.h"
#include "platform/executable_path.h"

namespace {

// RTLD_NOLOAD yields a handle only when the library is already in the process, so the test sees
// the copy that the station bound and never loads one itself. The result refers to the library's
// own variable: assigning to it changes what the library does next. T has to match the type the
// variable is declared with.
template <typename T>
T& LibraryVariable(const char* name) {
    std::string path = platform::ExecutableDirectory() + "libGPRS.so";
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr) << "the station did not load " << path;
    return *static_cast<T*>(::dlsym(library, name));
}

class PartialLibrary : public testing::Test {
protected:
    // Binding comes first because the lookups below need the library loaded. The variables live as
    // long as the process, so counts and results left by an earlier test are reset here.
    void SetUp() override {
        ASSERT_EQ(BindModemLibrary(), 1);
        LibraryVariable<int>("partialOpenCalls") = 0;
        LibraryVariable<int>("partialCloseCalls") = 0;
        LibraryVariable<int>("partialActivePort") = 7;
        LibraryVariable<int>("partialOpenResult") = 0;
    }
};

// ---- Binding ----------------------------------------------------------------------------

TEST_F(PartialLibrary, BindsWhatTheLibraryHasAndLeavesTheRestEmpty) {
    // Slots without a name are checked too and have to stay null.
    for (std::size_t i = 0; i < kModemApiSlots; ++i) {
        const char* name = kModemSlotNames[i];
        bool present =
            name != nullptr &&
            (std::strcmp(name, "mdmGetActiveComPort") == 0 || std::strcmp(name, "mdmOpen") == 0 ||
             std::strcmp(name, "mdmClose") == 0 || std::strcmp(name, "mdmCsq") == 0);
        EXPECT_EQ(ModemApi.slot[i] != nullptr, present) << "slot " << i;
    }
}

// An empty send slot gives 0 and leaves the caller's buffer as it was.
TEST_F(PartialLibrary, MissingSendsAreNeverAnswered) {
    char reply[260] = "untouched";
    EXPECT_EQ(ModemSendAtCommand(7, "AT", reply, 100), 0);
    ModemSendNoReturnAtCommand(7, "AT", reply, 100);
    EXPECT_STREQ(reply, "untouched");
}

// ---- Open and close -----------------------------------------------------------------------

TEST_F(PartialLibrary, OpenThenTwoClosesCloseOnceAndKeepThePort) {
    EXPECT_EQ(OpenModem(nullptr), 0);
    EXPECT_EQ(ModemState.opened, 1);
    EXPECT_EQ(ModemState.activePort, 7);
    CloseModem();
    CloseModem();
    // The first close clears opened, so the second does not reach the library.
    EXPECT_EQ(LibraryVariable<int>("partialCloseCalls"), 1);
    EXPECT_EQ(LibraryVariable<int>("partialLastClosedPort"), 7);
    EXPECT_EQ(ModemState.opened, 0);
    EXPECT_EQ(ModemState.activePort, 7);
}

TEST_F(PartialLibrary, NoActivePortGivesHundredWithoutCallingOpen) {
    // Port 0 stands for no active port, and the station returns before it calls mdmOpen.
    LibraryVariable<int>("partialActivePort") = 0;
    EXPECT_EQ(OpenModem(nullptr), kOpenNoActivePort);
    EXPECT_EQ(LibraryVariable<int>("partialOpenCalls"), 0);
    EXPECT_EQ(ModemState.opened, 0);
    EXPECT_EQ(ModemState.activePort, 0);
}

TEST_F(PartialLibrary, FailedOpenKeepsTheTriedPortAndStaysClosed) {
    // The library's non-zero result is handed back unchanged. Port 7 is remembered, but opened
    // stays 0, so the CloseModem below makes no library call.
    LibraryVariable<int>("partialOpenResult") = 9;
    EXPECT_EQ(OpenModem(nullptr), 9);
    EXPECT_EQ(ModemState.opened, 0);
    EXPECT_EQ(ModemState.activePort, 7);
    CloseModem();
    EXPECT_EQ(LibraryVariable<int>("partialCloseCalls"), 0);
}

}  // namespace
