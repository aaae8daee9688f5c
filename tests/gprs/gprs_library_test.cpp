// The modem library as the station uses it: loaded with dlopen, talking to the simulated card
// over real pseudo-terminals.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "gprs/gprs.h"
#include "tests/common/cardsim_harness.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"

namespace {

using namespace harness;

// Binds five functions of the library once and drives them from gtest cases, each of which checks
// return values, the reply buffer, the events received or the card's own log. The fixture starts a
// card from a short script, most tests then open port 5 with RecordEvent, and TearDown closes that
// port. The callback is a plain function pointer that carries no context, so events collect in
// globals under a mutex, and SetUp empties them. Sends that must be interrupted or bounded in time
// run on a second thread while the test acts on the card or the port.
struct Library {
    int (*getActiveComPort)();
    int (*open)(int, MdmEventCallback);
    int (*close)(int);
    int (*send)(int, const char*, char*, int);
    int (*sendNoReturn)(int, const char*, char*, int);
};

// The static is initialised on the first call, once even if two threads arrive together, which
// matters because background sends call this too. The handle is not closed, so the pointers stay
// valid until the process ends.
const Library& Gprs() {
    static Library library = [] {
        // RTLD_NOW resolves the library's undefined functions here, so a missing one fails at load
        // and not in the middle of a test.
        void* handle = ::dlopen(GPRS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << ::dlerror();
        auto bind = [handle](const char* name) {
            void* symbol = ::dlsym(handle, name);
            EXPECT_NE(symbol, nullptr) << name;
            return symbol;
        };
        // The initialisers are matched to the fields by position. send and sendNoReturn have the
        // same type, so swapping their two lines would still compile and quietly test the wrong
        // function.
        return Library{
            reinterpret_cast<int (*)()>(bind("mdmGetActiveComPort")),
            reinterpret_cast<int (*)(int, MdmEventCallback)>(bind("mdmOpen")),
            reinterpret_cast<int (*)(int)>(bind("mdmClose")),
            reinterpret_cast<int (*)(int, const char*, char*, int)>(bind("mdmSendAtCommand")),
            reinterpret_cast<int (*)(int, const char*, char*, int)>(
                bind("mdmSendNoReturnAtCommand")),
        };
    }();
    return library;
}

// Events the library handed to the station's callback.
std::mutex g_eventsLock;
// One "event:text" entry per callback, in order of arrival. Read and write it only under
// g_eventsLock.
std::vector<std::string> g_events;
// Sum of the codes that came with unsolicited events, under the same lock.
long g_droppedReported = 0;

// A null text is stored as "<null>" to keep it apart from an empty one: event 2 without text
// becomes "2:<null>".
int RecordEvent(int event, int code, const char* text) {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    g_events.push_back(std::to_string(event) + ":" + (text ? text : "<null>"));
    if (event == MDM_EVENT_UNSOLICITED) {
        g_droppedReported += code;
    }
    return 0;
}

long DroppedReported() {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    return g_droppedReported;
}

// Returns a copy, so a test can go through the events after the lock is released while more may
// still arrive.
std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    return g_events;
}

class GprsLibrary : public testing::Test {
protected:
    // The globals outlive each fixture, so without this a test would see the events of the one
    // before it.
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_eventsLock);
        g_events.clear();
        g_droppedReported = 0;
    }
    // Runs before the members are destroyed, so the port is closed while the card and its
    // directory still exist. Tests that opened nothing rely on close giving 0 for a port that is
    // not open.
    void TearDown() override { Gprs().close(5); }

    std::string Log() const { return m_dir.PathOf("cardsim.log"); }

    testing::AssertionResult StartCard(const std::string& script = "",
                                       std::vector<std::string> args = {}) {
        // The log option goes in front of the test's own arguments; Received and WaitReceived read
        // the file it names.
        args.insert(args.begin(), {"--log", Log()});
        return m_card.StartIn(m_dir, script, args);
    }

    // Starts the card and opens its modem, as the station's device-open step does.
    testing::AssertionResult OpenCard(const std::string& script = "") {
        testing::AssertionResult started = StartCard(script);
        if (!started) {
            return started;
        }
        int result = Gprs().open(5, RecordEvent);
        if (result != MDM_OPEN_OK) {
            return testing::AssertionFailure() << "mdmOpen gave " << result;
        }
        return testing::AssertionSuccess();
    }

    // Reads the log afresh on each call and keeps the RX entries in log order, so front is the
    // first command the card got and back the latest.
    std::vector<std::string> Received() {
        std::vector<std::string> commands;
        for (const LogLine& line : OfEvent(ReadLog(Log()), "RX")) {
            commands.push_back(line.detail);
        }
        return commands;
    }

    // Sends from a thread of its own, leaving the test free to act while the send waits.
    static std::future<int> SendInBackground(const std::string& command, int timeoutMs) {
        // The async policy forces a real thread; a deferred call would not start until get. The
        // command is captured by value because the caller's string may be gone by then. The
        // returned future's destructor waits for the send to finish.
        return std::async(std::launch::async, [command, timeoutMs] {
            char reply[MDM_REPLY_SIZE] = {};
            return Gprs().send(5, command.c_str(), reply, timeoutMs);
        });
    }

    // True once the card has logged the command as the last it received.
    bool WaitReceived(const std::string& command) {
        return WaitFor([this, &command] {
            std::vector<std::string> received = Received();
            return !received.empty() && received.back() == command;
        });
    }

    // Declared first because m_deviceDir's initialiser uses it. Destruction runs in reverse, so
    // the card goes first and the directory last.
    TempDir m_dir;
    ScopedEnv m_deviceDir{"BRENKOR_DEVICE_DIR", m_dir.PathOf("dev").c_str()};
    Cardsim m_card;
};

// ---- Finding the card ---------------------------------------------------------------------

TEST_F(GprsLibrary, TheActivePortFollowsTheCard) {
    EXPECT_EQ(Gprs().getActiveComPort(), 0) << "no device directory yet";
    ASSERT_TRUE(StartCard("", {"--port", "12"}));
    EXPECT_EQ(Gprs().getActiveComPort(), 12);
    m_card.Signal(SIGUSR1);
    // The signal makes the card go away, but not at once, so the port is polled until it reads 0.
    EXPECT_TRUE(WaitFor([] { return Gprs().getActiveComPort() == 0; }));
}

// ---- Opening --------------------------------------------------------------------------------

struct OpenRow {
    const char* name;
    std::string script;
    int port;
    int expected;
};

class GprsOpen : public GprsLibrary, public testing::WithParamInterface<OpenRow> {};

// Uses StartCard and not OpenCard, since the result of open is itself what the row checks.
TEST_P(GprsOpen, GivesTheResultCode) {
    ASSERT_TRUE(StartCard(GetParam().script));
    EXPECT_EQ(Gprs().open(GetParam().port, RecordEvent), GetParam().expected);
}

// Silence to either ATE0 or the SIM query gives NO_ANSWER, and an error to either gives
// OTHER_ERROR. A SIM that is absent or wants its PIN gives NO_SIM. Port 9 fails because the card
// sits at port 5.
const OpenRow kOpenRows[] = {
    {"CardAnswers", "", 5, MDM_OPEN_OK},
    {"NoSuchPort", "", 9, MDM_OPEN_PORT_FAILED},
    {"SilentCard", "ATE0: silent", 5, MDM_OPEN_NO_ANSWER},
    {"NoSimInserted", "set sim=absent", 5, MDM_OPEN_NO_SIM},
    {"SimLocked", "set sim=pin", 5, MDM_OPEN_NO_SIM},
    {"CardRefusesEchoOff", "ATE0: error", 5, MDM_OPEN_OTHER_ERROR},
    {"SimQueryUnanswered", "AT+CPIN?: silent", 5, MDM_OPEN_NO_ANSWER},
    {"SimBusy", "AT+CPIN?: cme=14", 5, MDM_OPEN_OTHER_ERROR},
};

INSTANTIATE_TEST_SUITE_P(Cards, GprsOpen, testing::ValuesIn(kOpenRows), RowName<OpenRow>);

TEST_F(GprsLibrary, OpenTurnsEchoOffFirst) {
    ASSERT_TRUE(OpenCard());
    std::vector<std::string> received = Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), "ATE0");
}

// ---- Replies --------------------------------------------------------------------------------

struct LibraryReplyRow {
    const char* name;
    std::string script;
    std::string command;
    std::string reply;
    // The whole list of events expected, so an empty one also asserts that the callback was not
    // called.
    std::vector<std::string> events;
};

class GprsReply : public GprsLibrary, public testing::WithParamInterface<LibraryReplyRow> {};

// A nonzero result means that a reply came, not that the command succeeded: the ERROR and CME rows
// expect it too.
TEST_P(GprsReply, KeepsTheFramingAndNothingElse) {
    ASSERT_TRUE(OpenCard(GetParam().script));
    char reply[MDM_REPLY_SIZE] = {};
    EXPECT_NE(Gprs().send(5, GetParam().command.c_str(), reply, 2000), 0);
    EXPECT_EQ(Visible(reply), Visible(GetParam().reply));
    EXPECT_EQ(Events(), GetParam().events);
}

// An echo of the command is removed, and an unsolicited line goes to the callback without its line
// ends, as "1:^RSSI: 5". Other framing must survive byte for byte, even the doubled carriage
// return in OddFraming.
const LibraryReplyRow kLibraryReplyRows[] = {
    {"Signal", "", "AT+CSQ", "\r\n+CSQ: 17,99\r\n\r\nOK\r\n", {}},
    {"Imei", "", "AT+CGSN", "\r\n354237065082224\r\n\r\nOK\r\n", {}},
    {"EchoedAnyway", "AT+CSQ: echo", "AT+CSQ", "\r\n+CSQ: 17,99\r\n\r\nOK\r\n", {}},
    {"ErrorIsAReply", "AT+FOO: error", "AT+FOO", "\r\nERROR\r\n", {}},
    {"CmeErrorIsAReply", "AT+COPS?: cme=30", "AT+COPS?", "\r\n+CME ERROR: 30\r\n", {}},
    {"UrcBeforeTheReplyGoesToTheCallback",
     "AT+CSQ: urc=\"^RSSI: 5\"",
     "AT+CSQ",
     "\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
     {"1:^RSSI: 5"}},
    {"OddFraming",
     "AT+CGMR: raw=\"\\r\\n11.608\\r\\r\\n\\r\\nOK\\r\\n\"",
     "AT+CGMR",
     "\r\n11.608\r\r\n\r\nOK\r\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cards, GprsReply, testing::ValuesIn(kLibraryReplyRows),
                         RowName<LibraryReplyRow>);

TEST_F(GprsLibrary, AnOversizeReplyIsCutTo259BytesAndNeverOneMore) {
    ASSERT_TRUE(OpenCard("AT+BIG: size=5000"));
    // Longer by 64 bytes than the size the library writes to, and filled with 'G', so that an
    // overrun lands in memory the test owns and shows up as a changed byte.
    char buffer[MDM_REPLY_SIZE + 64];
    std::memset(buffer, 'G', sizeof buffer);
    EXPECT_NE(Gprs().send(5, "AT+BIG", buffer, 3000), 0);
    // One byte of the buffer is left for the terminating zero.
    EXPECT_EQ(std::strlen(buffer), MDM_REPLY_SIZE - 1u);
    for (std::size_t i = MDM_REPLY_SIZE; i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], 'G') << "byte " << i << " past the reply buffer was written";
    }
}

TEST_F(GprsLibrary, AnEndlessReplyEndsAtTheTimeOut) {
    ASSERT_TRUE(OpenCard("AT+FLOW: endless reply=\"^DSFLOWRPT: 1\""));
    char reply[MDM_REPLY_SIZE] = {};
    EXPECT_EQ(Gprs().send(5, "AT+FLOW", reply, 300), 0);
    // The port must still be usable after a time-out, and what is left of the endless reply must
    // not end up in this one.
    EXPECT_NE(Gprs().send(5, "AT", reply, 2000), 0);
    EXPECT_EQ(Visible(reply), Visible("\r\nOK\r\n"));
}

TEST_F(GprsLibrary, ACardFloodingUnsolicitedLinesEndsAtTheTimeOutAndIsReportedBounded) {
    ASSERT_TRUE(OpenCard("AT+CSQ: endless reply=\"^RSSI: 5\""));
    std::future<int> sending = SendInBackground("AT+CSQ", 300);
    std::future_status status = sending.wait_for(kDeadline);
    if (status != std::future_status::ready) {
        // A failing ASSERT below leaves the test, and the future's destructor would then wait for
        // a send that does not end.
        m_card.Signal(SIGUSR1);  // the only way left to end the send
    }
    ASSERT_EQ(status, std::future_status::ready) << "the send outlived its time-out";
    EXPECT_EQ(sending.get(), 0);
    EXPECT_LE(Events().size(), std::size_t{MDM_UNSOLICITED_KEPT});
    EXPECT_GT(DroppedReported(), 0) << "the callback is told that lines were dropped";
    char reply[MDM_REPLY_SIZE] = {};
    EXPECT_NE(Gprs().send(5, "AT", reply, 2000), 0) << "the next command is answered";
    EXPECT_EQ(Visible(reply), Visible("\r\nOK\r\n"));
}

TEST_F(GprsLibrary, ASilentCommandIsNoReply) {
    ASSERT_TRUE(OpenCard("AT+CGSN: silent"));
    // Starts with text so that the check can tell a cleared buffer from one left alone.
    char reply[MDM_REPLY_SIZE] = "an earlier reply";
    EXPECT_EQ(Gprs().send(5, "AT+CGSN", reply, 200), 0);
    EXPECT_STREQ(reply, "") << "an earlier reply would pass for this command's";
}

TEST_F(GprsLibrary, AZeroOrNegativeTimeOutWaitsTheDefault) {
    // The card answers after 300 ms, so taking 0 or -9999 literally would give up before the
    // reply.
    ASSERT_TRUE(OpenCard("AT+SLOW: delay=300"));
    char reply[MDM_REPLY_SIZE] = {};
    EXPECT_NE(Gprs().send(5, "AT+SLOW", reply, -9999), 0);
    EXPECT_NE(Gprs().send(5, "AT+SLOW", reply, 0), 0);
}

TEST_F(GprsLibrary, UnsolicitedCodesBetweenCommandsGoToTheCallback) {
    ASSERT_TRUE(OpenCard("urc text=\"^RSSI: 9\" every=20"));
    // One sent while the port is open, after mdmOpen's own commands.
    ASSERT_TRUE(WaitFor([this] {
        std::vector<LogLine> lines = ReadLog(Log());
        int lastCommand = -1;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].event == "RX") {
                lastCommand = static_cast<int>(i);
            }
        }
        // Searching from the last RX entry finds a line sent after the opening commands, not one
        // sent among them.
        return lastCommand >= 0 && FindLog(lines, "URC", "^RSSI: 9", lastCommand) >= 0;
    }));
    char reply[MDM_REPLY_SIZE] = {};
    EXPECT_NE(Gprs().send(5, "AT", reply, 2000), 0);
    EXPECT_EQ(Visible(reply), Visible("\r\nOK\r\n"));
    std::vector<std::string> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "1:^RSSI: 9");
}

// ---- Replies that come late ----------------------------------------------------------------

TEST_F(GprsLibrary, ALateReplyToAForgottenCommandNeverPassesForTheNext) {
    ASSERT_TRUE(OpenCard("AT+CGACT=1,1: delay=300 reply=\"LATE\""));
    char reply[MDM_REPLY_SIZE] = {};
    // Gives up after 100 ms while the card answers at 300 ms, so "LATE" arrives when AT+CSQ is
    // already being sent or awaited.
    Gprs().sendNoReturn(5, "AT+CGACT=1,1", reply, 100);
    EXPECT_NE(Gprs().send(5, "AT+CSQ", reply, 2000), 0);
    EXPECT_EQ(Visible(reply), Visible("\r\n+CSQ: 17,99\r\n\r\nOK\r\n"));
}

// The station's IMEI query relies on it: waiting for the late reply counts against the next
// send's own time-out, not a grace of its own.
TEST_F(GprsLibrary, ALateReplyIsAwaitedNoLongerThanTheNextSendsTimeOut) {
    ASSERT_TRUE(OpenCard("AT+CGACT=1,1: delay=1500 reply=\"LATE\""));
    char reply[MDM_REPLY_SIZE] = {};
    Gprs().sendNoReturn(5, "AT+CGACT=1,1", reply, 100);
    // This send runs from about 100 ms to 400 ms, well before the late reply at 1500 ms, so it
    // must end with 0 and an empty buffer.
    EXPECT_EQ(Gprs().send(5, "AT+CSQ", reply, 300), 0)
        << "the send waited past its time-out for the reply to the command before";
    EXPECT_STREQ(reply, "");
}

// sendNoReturn reports by its result that the card answered, but leaves the caller's buffer as it
// was.
TEST_F(GprsLibrary, AForgottenCommandsReplyIsNotWritten) {
    ASSERT_TRUE(OpenCard());
    char reply[MDM_REPLY_SIZE] = "untouched";
    EXPECT_NE(Gprs().sendNoReturn(5, "AT+CMGF=1", reply, 1000), 0);
    EXPECT_STREQ(reply, "untouched");
}

// ---- The card going away, and the port closing under a send --------------------------------

TEST_F(GprsLibrary, ACardPulledMidCommandEndsTheSendAtOnce) {
    ASSERT_TRUE(OpenCard("AT+SLOW: delay=60000"));
    std::future<int> sending = SendInBackground("AT+SLOW", 60000);
    // Without this wait the card could be gone before the command reached it, and the test would
    // not cover a send in progress.
    ASSERT_TRUE(WaitReceived("AT+SLOW"));
    m_card.Signal(SIGUSR1);
    ASSERT_EQ(sending.wait_for(kDeadline), std::future_status::ready)
        << "the send is still waiting for a card that is gone";
    EXPECT_EQ(sending.get(), 0);
    EXPECT_EQ(Events().back(), "2:<null>");
}

TEST_F(GprsLibrary, ACloseFromAnotherThreadEndsASendInProgress) {
    ASSERT_TRUE(OpenCard("AT+SLOW: delay=60000"));
    // Delay and time-out are both a minute, so a send that ends soon was ended by the close.
    std::future<int> sending = SendInBackground("AT+SLOW", 60000);
    ASSERT_TRUE(WaitReceived("AT+SLOW"));
    Gprs().close(5);
    ASSERT_EQ(sending.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(sending.get(), 0);
    char reply[MDM_REPLY_SIZE] = {};
    EXPECT_EQ(Gprs().send(5, "AT", reply, 100), 0) << "the port is closed";
}

TEST_F(GprsLibrary, ClosingAPortThatIsNotOpenIsHarmless) {
    EXPECT_EQ(Gprs().close(5), 0);
    EXPECT_EQ(Gprs().close(5), 0);
}

}  // namespace
