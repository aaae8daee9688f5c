// One test pass through the real dialog, the real modem library and a simulated card, beyond
// the scenarios of pass_scenarios_test.cpp: the description layout, resends in real time, a
// reply that never comes back from an earlier pass, and passes that cannot start or overlap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/app/station_run.h"

namespace station_test {
namespace {

using ::testing::ElementsAre;

// Sections listed out of order on purpose.
constexpr const char* kDescriptionLayoutPlan = R"([Setting]
TITAL=run
COMANDINDEX=7,2,5
DISP_TYPE=0
LOOP_NUM=1

[7]
DISCRIPTION=应答
COMMANDTYPE=1
TIMEOUT=1000
ATCOMMAND=AT
SETVALUE=
RETURNVALUE=OK

[2]
DISCRIPTION=信号
COMMANDTYPE=2
TIMEOUT=1000
ATCOMMAND=AT+CSQ
SETVALUE=
RETURNVALUE=

[5]
DISCRIPTION=激活
COMMANDTYPE=0
TIMEOUT=1000
ATCOMMAND=AT+CGACT
SETVALUE=1,1
RETURNVALUE=
)";

// The rows follow COMANDINDEX=7,2,5 and not the order of the sections, and their numbers count
// positions in that run: section 7 comes out as "1、", 2 as "2、" and 5 as "3、". The COMMANDTYPE=2
// command shows the card's reply in the cell where the other two show their verdict.
TEST_F(StationRun, DescriptionLayoutShowsDescriptionsAndVerdicts) {
    ASSERT_TRUE(StartCard());
    OpenStation(kDescriptionLayoutPlan);

    StartAndRunOnePass();

    EXPECT_THAT(Rows(),
                ElementsAre(MakeRow({"Open device", "PASS"}), MakeRow({"1、应答", "PASS"}),
                            MakeRow({"2、信号", " +CSQ: 17,99   "}), MakeRow({"3、激活", "PASS"})));
}

TEST_F(StationRun, SilentCommandIsResentHalfASecondApartInRealTime) {
    ASSERT_TRUE(StartCard("AT+CGSN: silent\n"));
    OpenStation(
        "[Setting]\nCOMANDINDEX=1\nDISP_TYPE=0\nLOOP_NUM=1\n"
        "[1]\nCOMMANDTYPE=1\nTIMEOUT=50\nATCOMMAND=AT+CGSN\n");
    // Replaces the fixture's recording clock, so the pauses between resends really elapse. It has
    // to be in place before the run start fires, because the pass begins there.
    Dialog().SetPassClock(std::make_shared<PassClock>());
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));

    Dialog().OnTimer(TIMER_RUN_START);
    // Five pauses of half a second plus the command timeouts take well over two seconds, hence the
    // long limit.
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return !Dialog().PassRunning(); },
                                            std::chrono::seconds(30)));

    std::vector<harness::LogLine> sends = Logged("RX");
    // The card logs every command it receives, including the ATE0 of opening the modem, so only
    // the command under test is kept.
    std::erase_if(sends, [](const auto& line) { return line.detail != "AT+CGSN"; });
    // Must be an assertion that stops the test: with an empty or one-line log the loop below would
    // check nothing and pass.
    ASSERT_EQ(sends.size(), 6u);
    for (std::size_t i = 1; i < sends.size(); ++i) {
        // Index i is the later send of a pair, so i = 1 compares the first two sends and is
        // reported as send 2.
        EXPECT_GE(sends[i].ms - sends[i - 1].ms, 500) << "no pause before send " << i + 1;
    }
}

TEST_F(StationRun, UnansweredCommandNeverShowsAnEarlierReply) {
    // The rules are used up in order: the first AT+CGMR is answered after 1 ms, and each later one
    // gets no reply.
    ASSERT_TRUE(StartCard("AT+CGMR: delay=1 times=1\nAT+CGMR: silent\n"));
    OpenStation(OneCommandPlan("AT+CGMR", 2, 100, 0));
    StartAndRunOnePass();
    // The second half proves something only if a reply was on show first, so a failure here ends
    // the test.
    ASSERT_EQ(Rows().back(), MakeRow({"1、AT+CGMR", " 11.608.09.01.21   ", "PASS"}));

    ASSERT_TRUE(RunPass());

    EXPECT_EQ(Rows().back(), MakeRow({"1、AT+CGMR", "", "FAIL"}));
}

// A pass without commands
TEST_F(StationRun, EmptyRunOrderPassesAfterTheDeviceRow) {
    ASSERT_TRUE(StartCard());
    OpenStation("[Setting]\nDISP_TYPE=0\nLOOP_NUM=1\n");

    StartAndRunOnePass();

    EXPECT_THAT(Rows(), ElementsAre(MakeRow({"Open device", "PASS"})));
    // The clock records pauses instead of only serving them, so this also proves that no resend or
    // command pause crept in.
    EXPECT_THAT(m_clock->Pauses(), ElementsAre(kPause));
    EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
}

// One pass at a time, and one that cannot start
TEST_F(StationRun, SecondRunStartWaitsForThePassStillRunning) {
    ASSERT_TRUE(StartCard("AT+CGMR: delay=300\n"));
    OpenStation(OneCommandPlan("AT+CGMR", 1, 1000, 0));
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));

    Dialog().OnTimer(TIMER_RUN_START);
    // Fires while the first pass is still waiting for its reply, which the card holds back for 300
    // ms.
    Dialog().OnTimer(TIMER_RUN_START);
    // Two passes of two rows each, one for the device and one for the command.
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return Rows().size() == 4; }));
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return !Dialog().PassRunning(); }));

    // Each pass opens the modem with ATE0; the second only once the first had its reply.
    std::vector<double> opens;
    for (const harness::LogLine& line : Logged("RX")) {
        if (line.detail == "ATE0") {
            opens.push_back(line.ms);
        }
    }
    std::vector<double> firmware;
    for (const harness::LogLine& line : Logged("TX")) {
        if (line.detail.find("11.608") != std::string::npos) {
            firmware.push_back(line.ms);
        }
    }
    ASSERT_EQ(opens.size(), 2u);
    ASSERT_EQ(firmware.size(), 2u);
    // Both times come from the card's own log, so they can be compared directly.
    EXPECT_GT(opens[1], firmware[0]) << "the second pass opened the modem before the first "
                                        "pass had its reply";
    EXPECT_EQ(Rows()[3][2], "PASS");
}

// The system refuses the first pass's thread, as pthread_create does at its thread limit.
TEST_F(StationRun, PassWhoseThreadCannotStartLeavesTheCardWaitingAndTheNextOneTested) {
    ASSERT_TRUE(StartCard());
    OpenStation(OneCommandPlan("AT", 1, 1000));
    int starts = 0;
    // Only the first call throws; the second starts a real thread. The lambda holds a reference to
    // starts, which therefore has to outlive the dialog's use of it.
    Dialog().SetPassThreadStart([&starts](std::function<void()> body) {
        if (++starts == 1) {
            throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
        }
        return std::thread(std::move(body));
    });
    BoxAnswerer boxes;
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));

    Dialog().OnTimer(TIMER_RUN_START);

    EXPECT_FALSE(Dialog().PassRunning());
    EXPECT_TRUE(boxes.texts.empty()) << "nothing is reported";
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Dialog().m_lblResult.Text(), "");
    EXPECT_EQ(Dialog().m_lblPrompt.Text(), QString::fromUtf8("已经检测到网卡，开始测试"));
    // KillTimer returns whether the timer was set, so it serves as a probe here. It also stops the
    // timer it finds, as the next line does to the elapsed time.
    EXPECT_FALSE(Dialog().KillTimer(TIMER_RUN_START)) << "the run start is gone";
    EXPECT_TRUE(Dialog().KillTimer(TIMER_ELAPSED)) << "the elapsed time still counts";

    // SIGUSR1 takes the card away and SIGUSR2 brings it back. The station must see the absence
    // first, since it is a new detection that arms the next run start.
    m_card.Signal(SIGUSR1);
    ASSERT_TRUE(PollUntil(0));
    m_card.Signal(SIGUSR2);
    ASSERT_TRUE(PollUntil(1));
    ASSERT_TRUE(RunPass());

    EXPECT_EQ(starts, 2);
    EXPECT_THAT(Rows(), ElementsAre(MakeRow({"Open device", "Open com5", "PASS"}),
                                    MakeRow({"1、AT", "OK", "PASS"})));
    EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
}

}  // namespace
}  // namespace station_test
