// One test pass through the real dialog, the real modem library and a simulated card: the
// rows, the verdict, the retries and pauses, and the ways a pass stops early.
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
#include "tests/common/table_rows.h"

namespace station_test {
namespace {

using harness::PrintTo;
using harness::RowName;
using ::testing::ElementsAre;

constexpr int kPause = 500;

// A three-command plan in the command layout; sections listed out of order on purpose.
constexpr const char* kCommandLayoutPlan = R"([Setting]
TITAL=run
COMANDINDEX=7,2,5
DISP_TYPE=1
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

// Single mode: every command passes, rows in both layouts, the verdict in blue
TEST_F(StationRun, PassingCardGivesRowsAndPass) {
    ASSERT_TRUE(StartCard());
    OpenStation(kCommandLayoutPlan);

    StartAndRunOnePass();

    EXPECT_THAT(Rows(), ElementsAre(MakeRow({"Open device", "Open com5", "PASS"}),
                                    MakeRow({"1、AT", "OK", "PASS"}),
                                    MakeRow({"2、AT+CSQ", " +CSQ: 17,99   ", "PASS"}),
                                    MakeRow({"3、AT+CGACT=1,1", "", "PASS"})));
    EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
    EXPECT_EQ(InkLeftOn(Dialog().m_lblResult), Ink::kBlue);
    EXPECT_EQ(Dialog().m_lblPrompt.Text(), QString::fromUtf8("测试结束，请拔出网卡"));
    EXPECT_EQ(ModemState.opened, 0) << "the pass closes the modem";
    EXPECT_EQ(TimesReceived("AT+CGACT=1,1"), 1);
    EXPECT_THAT(m_clock->Pauses(), ElementsAre(kPause, kPause, kPause, kPause))
        << "after each command and before the verdict";
}

TEST_F(StationRun, DescriptionLayoutShowsDescriptionsAndVerdicts) {
    ASSERT_TRUE(StartCard());
    std::string plan = kCommandLayoutPlan;
    plan.replace(plan.find("DISP_TYPE=1"), 11, "DISP_TYPE=0");
    OpenStation(plan);

    StartAndRunOnePass();

    EXPECT_THAT(Rows(),
                ElementsAre(MakeRow({"Open device", "PASS"}), MakeRow({"1、应答", "PASS"}),
                            MakeRow({"2、信号", " +CSQ: 17,99   "}), MakeRow({"3、激活", "PASS"})));
}

// Judging: a mismatch fails at once, silence is retried, other types pass unseen
TEST_F(StationRun, MismatchFailsAtOnceWithoutResend) {
    ASSERT_TRUE(StartCard("AT+CGMR: reply=\"REV 9\"\n"));
    OpenStation(R"([Setting]
COMANDINDEX=1,2,3
DISP_TYPE=1
LOOP_NUM=1
[1]
COMMANDTYPE=1
ATCOMMAND=AT
RETURNVALUE=OK
[2]
COMMANDTYPE=1
ATCOMMAND=AT+CGMR
RETURNVALUE=11.608
[3]
COMMANDTYPE=1
ATCOMMAND=AT+CSQ
RETURNVALUE=OK
)");

    StartAndRunOnePass();

    EXPECT_THAT(Rows(), ElementsAre(MakeRow({"Open device", "Open com5", "PASS"}),
                                    MakeRow({"1、AT", "OK", "PASS"}),
                                    MakeRow({"2、AT+CGMR", " REV 9   ", "FAIL"})));
    EXPECT_EQ(TimesReceived("AT+CGMR"), 1);
    EXPECT_EQ(TimesReceived("AT+CSQ"), 0) << "commands after a failure are not sent";
    EXPECT_EQ(Dialog().m_lblResult.Text(), "FAIL");
    EXPECT_EQ(InkLeftOn(Dialog().m_lblResult), Ink::kRed);
    EXPECT_THAT(m_clock->Pauses(), ElementsAre(kPause)) << "only after the passed command";
}

TEST_F(StationRun, SilentCommandIsSentSixTimesThenFails) {
    ASSERT_TRUE(StartCard("AT+CGSN: silent\n"));
    OpenStation(R"([Setting]
COMANDINDEX=4
DISP_TYPE=0
LOOP_NUM=1
[4]
DISCRIPTION=IMEI
COMMANDTYPE=2
TIMEOUT=100
ATCOMMAND=AT+CGSN
)");

    StartAndRunOnePass();

    EXPECT_THAT(Rows(),
                ElementsAre(MakeRow({"Open device", "PASS"}), MakeRow({"1、IMEI", "FAIL"})));
    EXPECT_EQ(TimesReceived("AT+CGSN"), 6);
    EXPECT_EQ(m_clock->Pauses(), std::vector<int>(6, kPause)) << "after every unanswered send";
    EXPECT_EQ(Dialog().m_lblResult.Text(), "FAIL");
}

TEST_F(StationRun, SilentCommandIsResentHalfASecondApartInRealTime) {
    ASSERT_TRUE(StartCard("AT+CGSN: silent\n"));
    OpenStation(
        "[Setting]\nCOMANDINDEX=1\nDISP_TYPE=0\nLOOP_NUM=1\n"
        "[1]\nCOMMANDTYPE=1\nTIMEOUT=50\nATCOMMAND=AT+CGSN\n");
    Dialog().SetPassClock(std::make_shared<PassClock>());
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));

    Dialog().OnTimer(TIMER_RUN_START);
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return !Dialog().PassRunning(); },
                                            std::chrono::seconds(30)));

    std::vector<harness::LogLine> sends = Logged("RX");
    std::erase_if(sends, [](const auto& line) { return line.detail != "AT+CGSN"; });
    ASSERT_EQ(sends.size(), 6u);
    for (std::size_t i = 1; i < sends.size(); ++i) {
        EXPECT_GE(sends[i].ms - sends[i - 1].ms, 500) << "no pause before send " << i + 1;
    }
}

TEST_F(StationRun, UnansweredCommandNeverShowsAnEarlierReply) {
    ASSERT_TRUE(StartCard("AT+CGMR: delay=1 times=1\nAT+CGMR: silent\n"));
    OpenStation(OneCommandPlan("AT+CGMR", 2, 100, 0));
    StartAndRunOnePass();
    ASSERT_EQ(Rows().back(), MakeRow({"1、AT+CGMR", " 11.608.09.01.21   ", "PASS"}));

    ASSERT_TRUE(RunPass());

    EXPECT_EQ(Rows().back(), MakeRow({"1、AT+CGMR", "", "FAIL"}));
}

TEST_F(StationRun, AnsweredCommandOfOtherTypeWritesNoRowAndLeavesAGap) {
    ASSERT_TRUE(StartCard());
    OpenStation(R"([Setting]
COMANDINDEX=1,2,3,4
DISP_TYPE=0
LOOP_NUM=1
[1]
DISCRIPTION=one
COMMANDTYPE=1
ATCOMMAND=AT
RETURNVALUE=OK
[2]
DISCRIPTION=two
COMMANDTYPE=3
ATCOMMAND=AT+CREG?
[3]
DISCRIPTION=three
ATCOMMAND=AT+COPS?
[4]
DISCRIPTION=four
COMMANDTYPE=1
ATCOMMAND=AT
RETURNVALUE=OK
)");

    StartAndRunOnePass();

    EXPECT_THAT(Rows(), ElementsAre(MakeRow({"Open device", "PASS"}), MakeRow({"1、one", "PASS"}),
                                    MakeRow({"4、four", "PASS"})))
        << "type 3 and a missing type are judged neither way; numbers keep run positions";
    EXPECT_EQ(TimesReceived("AT+CREG?"), 1);
    EXPECT_EQ(TimesReceived("AT+COPS?"), 1);
    EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
}

// Passes that end without commands, or without a verdict
TEST_F(StationRun, EmptyRunOrderPassesAfterTheDeviceRow) {
    ASSERT_TRUE(StartCard());
    OpenStation("[Setting]\nDISP_TYPE=0\nLOOP_NUM=1\n");

    StartAndRunOnePass();

    EXPECT_THAT(Rows(), ElementsAre(MakeRow({"Open device", "PASS"})));
    EXPECT_THAT(m_clock->Pauses(), ElementsAre(kPause));
    EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
}

struct StoppingPlan {
    const char* name;
    std::string section;
    QString message;
};

class PassStopsWithMessage : public StationRun,
                             public ::testing::WithParamInterface<StoppingPlan> {};

TEST_P(PassStopsWithMessage, NoVerdictAndTheModemStaysOpen) {
    ASSERT_TRUE(StartCard());
    OpenStation(std::string("[Setting]\nCOMANDINDEX=1,9\nDISP_TYPE=0\nLOOP_NUM=1\n"
                            "[1]\nDISCRIPTION=one\nCOMMANDTYPE=1\nATCOMMAND=AT\nRETURNVALUE=OK\n") +
                GetParam().section);
    BoxAnswerer boxes;

    StartAndRunOnePass();

    EXPECT_THAT(boxes.texts, ElementsAre(GetParam().message));
    EXPECT_THAT(Rows(), ElementsAre(MakeRow({"Open device", "PASS"}), MakeRow({"1、one", "PASS"})));
    EXPECT_EQ(Dialog().m_lblResult.Text(), "") << "no verdict";
    EXPECT_EQ(ModemState.opened, 1) << "left open until the card is pulled";
}

INSTANTIATE_TEST_SUITE_P(
    StationRun, PassStopsWithMessage,
    ::testing::Values(StoppingPlan{"MissingSection", "", QString::fromUtf8("请选择正确的命令!")},
                      StoppingPlan{"EmptyCommand", "[9]\nCOMMANDTYPE=1\nATCOMMAND=\n",
                                   QString::fromUtf8("请选择正确的命令!")},
                      StoppingPlan{
                          "TextLongerThanTheSendBuffer",
                          "[9]\nCOMMANDTYPE=1\nATCOMMAND=AT+CGDCONT\nSETVALUE=1,\"IP\",\"" +
                              std::string(120, 'a') + "\"\n",
                          QString::fromUtf8("[9] 的命令超过127字节，无法发送，请修改test.ini!")}),
    RowName<StoppingPlan>);

// The card goes away
TEST_F(StationRun, CardPulledMidPassEndsItPromptlyAsFailed) {
    ASSERT_TRUE(StartCard("AT+CGMR: delay=3000\n"));
    OpenStation(R"([Setting]
COMANDINDEX=1,2
DISP_TYPE=1
LOOP_NUM=1
[1]
COMMANDTYPE=1
TIMEOUT=5000
ATCOMMAND=AT+CGMR
RETURNVALUE=OK
[2]
COMMANDTYPE=1
ATCOMMAND=AT
RETURNVALUE=OK
)");
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));
    Dialog().OnTimer(TIMER_RUN_START);
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return TimesReceived("AT+CGMR") == 1; }));

    m_card.Signal(SIGUSR1);
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return !Dialog().PassRunning(); }))
        << "the pass waits out the card's reply";

    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][2], "FAIL");
    EXPECT_EQ(Dialog().m_lblResult.Text(), "FAIL");
    EXPECT_EQ(Dialog().m_lblPrompt.Text(), QString::fromUtf8("测试结束，请拔出网卡"));
}

TEST_F(StationRun, NoCardPortGivesFindDeviceRowAfterSixQueries) {
    ASSERT_TRUE(StartCard());
    OpenStation("[Setting]\nCOMANDINDEX=1\nDISP_TYPE=1\nLOOP_NUM=1\n");
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));
    m_card.Signal(SIGUSR1);
    ASSERT_TRUE(harness::WaitFor([&] { return !harness::Exists(m_deviceDir + "/modem"); }));

    ASSERT_TRUE(RunPass());

    EXPECT_THAT(Rows(), ElementsAre(MakeRow({"Find device", "Find no device", "FAIL"})));
    EXPECT_EQ(m_clock->Pauses(), std::vector<int>(6, kPause));
    EXPECT_EQ(Dialog().m_lblResult.Text(), "FAIL");
}

// One pass at a time, and none outliving the window
TEST_F(StationRun, SecondRunStartWaitsForThePassStillRunning) {
    ASSERT_TRUE(StartCard("AT+CGMR: delay=300\n"));
    OpenStation(OneCommandPlan("AT+CGMR", 1, 1000, 0));
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));

    Dialog().OnTimer(TIMER_RUN_START);
    Dialog().OnTimer(TIMER_RUN_START);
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
    EXPECT_GT(opens[1], firmware[0]) << "the second pass opened the modem before the first "
                                        "pass had its reply";
    EXPECT_EQ(Rows()[3][2], "PASS");
}

// The system refuses the first pass's thread, as pthread_create does at its thread limit.
TEST_F(StationRun, PassWhoseThreadCannotStartLeavesTheCardWaitingAndTheNextOneTested) {
    ASSERT_TRUE(StartCard());
    OpenStation(OneCommandPlan("AT", 1, 1000));
    int starts = 0;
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
    EXPECT_FALSE(Dialog().KillTimer(TIMER_RUN_START)) << "the run start is gone";
    EXPECT_TRUE(Dialog().KillTimer(TIMER_ELAPSED)) << "the elapsed time still counts";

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

TEST_F(StationRun, ClosingDuringAPassStopsItSafely) {
    ASSERT_TRUE(StartCard("AT+CGMR: delay=4000\n"));
    OpenStation(OneCommandPlan("AT+CGMR", 1, 5000));
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));
    Dialog().OnTimer(TIMER_RUN_START);
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return TimesReceived("AT+CGMR") == 1; }));

    Dialog().OnClose();

    EXPECT_FALSE(Dialog().PassRunning());
    EXPECT_EQ(Dialog().m_pProfile, nullptr);
    EXPECT_EQ(Rows().size(), 1u) << "the stopped pass wrote no more rows";
    EXPECT_EQ(Dialog().m_lblResult.Text(), "") << "and no verdict";
}

}  // namespace
}  // namespace station_test
