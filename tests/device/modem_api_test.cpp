// The station's modem connection over the real library and the simulated card.
#include "device/modem_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/common/cardsim_harness.h"
#include "tests/common/scoped_env.h"

namespace {

using namespace harness;

// A window that records being shown, at once; the real one does it on its own thread.
class RecordingWindow : public ModemOwnerWindow {
public:
    // The callback runs on the caller's stack, so the show that was posted counts as handled
    // before PostShow returns. The counter moves only when a hidden window becomes visible.
    void PostShow(std::function<void()> handled) override {
        if (!visible) {
            visible = true;
            ++shown;
        }
        handled();
    }
    std::atomic<bool> visible{false};
    std::atomic<int> shown{0};
};

// A window whose thread is busy: what is posted to it waits until the test runs it.
class BusyWindow : public ModemOwnerWindow {
public:
    // Nothing is run here, so the sender's show stays outstanding until RunWaiting is called.
    void PostShow(std::function<void()> handled) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_waiting.push_back(std::move(handled));
    }
    std::size_t Waiting() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_waiting.size();
    }
    // The list is swapped out under the lock and run without it. A callback that posts again can
    // then take the mutex, and its entry waits for the next call.
    void RunWaiting() {
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            waiting.swap(m_waiting);
        }
        for (const std::function<void()>& handled : waiting) {
            handled();
        }
    }

private:
    std::mutex m_lock;
    std::vector<std::function<void()>> m_waiting;
};

// The members are built in the order declared: the directory comes first because the environment
// variable is set from its path. TearDown runs before they are destroyed, so the modem is closed
// while the fixture's card and window still exist.
class ModemConnection : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(BindModemLibrary(), 1); }
    void TearDown() override { CloseModem(); }
    testing::AssertionResult StartCard(const std::string& script = "") {
        return m_card.StartIn(m_dir, script);
    }

    TempDir m_dir;
    ScopedEnv m_deviceDir{"BRENKOR_DEVICE_DIR", m_dir.PathOf("dev").c_str()};
    Cardsim m_card;
    RecordingWindow m_window;
};

// ---- Binding -------------------------------------------------------------------------------

TEST_F(ModemConnection, BindsEveryNamedSlotOfOurLibraryThatItExports) {
    for (ModemSlot slot : {kSlotMdmOpen, kSlotMdmClose, kSlotMdmGetActiveComPort,
                           kSlotMdmSendAtCommand, kSlotMdmSendNoReturnAtCommand}) {
        EXPECT_NE(ModemApi.slot[slot], nullptr) << kModemSlotNames[slot];
    }
    // The name table may hold null entries, so only real names are counted. The fixed total
    // catches a name that is lost or added by accident.
    int named = 0;
    for (const char* name : kModemSlotNames) {
        named += name != nullptr;
    }
    EXPECT_EQ(named, 47);
}

// ---- Open, send, close ---------------------------------------------------------------------

TEST_F(ModemConnection, OpensTheActivePortAndSendsToIt) {
    ASSERT_TRUE(StartCard());
    ASSERT_EQ(OpenModem(&m_window), 0);
    EXPECT_EQ(ModemState.opened, 1);
    EXPECT_EQ(ModemState.activePort, 5);
    char reply[260] = {};
    // A non-zero result means that an answer came in time. The reply keeps its CR and LF framing,
    // and the comparison includes it.
    EXPECT_NE(ModemSendAtCommand(ModemState.activePort, "AT+CSQ", reply, 2000), 0);
    EXPECT_STREQ(reply, "\r\n+CSQ: 17,99\r\n\r\nOK\r\n");
    CloseModem();
    EXPECT_EQ(ModemState.opened, 0);
    // Closing clears only the opened flag; the last port number stays readable.
    EXPECT_EQ(ModemState.activePort, 5);
    EXPECT_EQ(ModemSendAtCommand(5, "AT", reply, 200), 0) << "the library closed the port";
}

// No card is started, so no port is found and activePort ends as 0.
TEST_F(ModemConnection, NoCardGivesHundred) {
    EXPECT_EQ(OpenModem(&m_window), kOpenNoActivePort);
    EXPECT_EQ(ModemState.opened, 0);
    EXPECT_EQ(ModemState.activePort, 0);
}

// The port is found before the open is refused, so activePort is 5 although opened stays 0.
TEST_F(ModemConnection, ACardWithoutSimGivesTheLibrarysCode) {
    ASSERT_TRUE(StartCard("set sim=absent"));
    EXPECT_EQ(OpenModem(&m_window), MDM_OPEN_NO_SIM);
    EXPECT_EQ(ModemState.opened, 0);
    EXPECT_EQ(ModemState.activePort, 5);
}

// ---- Events --------------------------------------------------------------------------------

TEST_F(ModemConnection, AnEventShowsAHiddenOwnerOnlyOnce) {
    // The script adds a notice to each AT+CSQ, so the two sends raise two events. The first makes
    // the window visible and the second finds it so, which leaves the count at 1.
    ASSERT_TRUE(StartCard("AT+CSQ: urc=\"^RSSI: 5\""));
    ASSERT_EQ(OpenModem(&m_window), 0);
    char reply[260] = {};
    ASSERT_NE(ModemSendAtCommand(5, "AT+CSQ", reply, 2000), 0);
    ASSERT_NE(ModemSendAtCommand(5, "AT+CSQ", reply, 2000), 0);
    EXPECT_TRUE(m_window.visible);
    EXPECT_EQ(m_window.shown, 1) << "a visible window is left alone";
}

TEST_F(ModemConnection, AFloodingCardsSendEndsAtItsTimeOutAndPostsOneShow) {
    // The card repeats its line without a final code, so only the 300 ms limit can end this send,
    // with result 0.
    ASSERT_TRUE(StartCard("AT+CSQ: endless reply=\"^RSSI: 5\""));
    BusyWindow window;
    ASSERT_EQ(OpenModem(&window), 0);
    char reply[260] = {};
    EXPECT_EQ(ModemSendAtCommand(5, "AT+CSQ", reply, 300), 0);
    EXPECT_EQ(window.Waiting(), 1u) << "every line after the first adds nothing";
    window.RunWaiting();
    // The port has to stay usable after the flood: a plain AT is still answered.
    EXPECT_NE(ModemSendAtCommand(5, "AT", reply, 2000), 0);
}

// The handler is called directly here, without a card. ModemState is shared by the whole process,
// so the test sets the owner and the flag it depends on first.
TEST(ModemEvent, OneShowAtATimeIsOnItsWayToTheWindow) {
    BusyWindow window;
    ModemState.ownerWindow = &window;
    ModemState.showPosted = false;
    for (int i = 0; i < 1000; ++i) {
        OnModemEvent(MDM_EVENT_UNSOLICITED, 0, "^RSSI: 5");
    }
    EXPECT_EQ(window.Waiting(), 1u);
    // Running the callback ends the outstanding show, and that is what lets the hangup event post
    // again.
    window.RunWaiting();
    OnModemEvent(MDM_EVENT_HANGUP, 0, nullptr);
    EXPECT_EQ(window.Waiting(), 1u) << "once the window has seen to it, the next event posts";
    window.RunWaiting();
    // The window is a local variable, so the global pointer to it is cleared before it goes out of
    // scope.
    ModemState.ownerWindow = nullptr;
}

TEST(ModemEvent, WithoutAnOwnerNothingHappens) {
    ModemState.ownerWindow = nullptr;
    EXPECT_EQ(OnModemEvent(1, 0, "^RSSI: 5"), 0);
}

}  // namespace
