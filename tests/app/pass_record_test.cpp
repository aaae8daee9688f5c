// The record each pass leaves, read back from the station's database: what the card said, who
// the card is, and how the pass ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "results/common/pass_identity.h"
#include "tests/app/station_run.h"

namespace station_test {
namespace {

using results::Outcome;
using results::Verdict;
using ::testing::ElementsAre;
using ::testing::Pair;

// Plays one plan per test against a simulated card and compares the stored record with exact
// values. Each test starts the card with its scripted replies, opens the station on a plan, lets
// one pass end, then reads the record through OnlyPass. Undisturbed passes use StartAndRunOnePass.
// The tests that interrupt one press START, poll until the card is seen and start the pass
// themselves, so that a signal or a close can land at a chosen moment.
class PassRecords : public StationRun {
protected:
    PassRecords() : m_station("BRENKOR_STATION", "line3-pc7") {}

    // The one pass recorded; a failure when there is none.
    results::PassRecord OnlyPass() {
        std::vector<results::PassRecord> passes = StoredPasses(1);
        EXPECT_EQ(passes.size(), 1u);
        // ASSERT_ macros need a void function, so the size check above cannot stop the test. The
        // empty record keeps front() off an empty vector and lets the caller's checks go on.
        return passes.empty() ? results::PassRecord() : passes.front();
    }

    // Set while the fixture is constructed, so the variable is in place before a test body calls
    // OpenStation, and it stays until the fixture is destroyed.
    harness::ScopedEnv m_station;
};

// One entry per command the pass reached, in run order, so the length of the list also shows where
// the pass stopped.
std::vector<Outcome> Outcomes(const results::PassRecord& pass) {
    std::vector<Outcome> outcomes;
    for (const results::CommandResult& command : pass.commands) {
        outcomes.push_back(command.outcome);
    }
    return outcomes;
}

// COMANDINDEX sets the run order: sections 4, 7 and 9 become positions 1, 2 and 3.
// RETURNVALUE=11.608 is just the start of the version the card reports, which passes the command,
// while RECORD=FIRMWARE keeps the whole 11.608.09.01.21.
constexpr const char* kIdentityPlan = R"([Setting]
TITAL=3G 卡测试
COMANDINDEX=4,7,9
DISP_TYPE=1
LOOP_NUM=1
[4]
DISCRIPTION=IMEI
COMMANDTYPE=2
ATCOMMAND=AT+CGSN
[7]
DISCRIPTION=固件
COMMANDTYPE=1
TIMEOUT=1000
ATCOMMAND=AT+CGMR
RETURNVALUE=11.608
RECORD=FIRMWARE
[9]
DISCRIPTION=激活
COMMANDTYPE=0
ATCOMMAND=AT+CGACT
SETVALUE=1,1
)";

// A whole pass: the station, the plan, the card and every command
TEST_F(PassRecords, PassingPassKeepsPlanCardAndEveryCommand) {
    ASSERT_TRUE(StartCard());
    OpenStation(kIdentityPlan);

    StartAndRunOnePass();
    results::PassRecord pass = OnlyPass();

    EXPECT_EQ(pass.id.size(), 36u);
    EXPECT_EQ(pass.station, "line3-pc7");
    EXPECT_EQ(pass.socket, 0);
    EXPECT_EQ(pass.verdict, Verdict::kPass);
    EXPECT_FALSE(pass.reason.has_value());
    // Hashed from the same string OpenStation was given, so the record must identify the plan by
    // its exact text.
    EXPECT_EQ(pass.plan.sha256, results::Sha256Hex(kIdentityPlan));
    EXPECT_EQ(pass.plan.title, "3G 卡测试");
    EXPECT_EQ(pass.plan.dispType, 1);
    EXPECT_FALSE(pass.loop.has_value()) << "single mode";
    EXPECT_THAT(pass.card,
                ElementsAre(Pair("FIRMWARE", "11.608.09.01.21"), Pair("IMEI", "354237065082227")));
    EXPECT_EQ(pass.endedAtMs - pass.startedAtMs, pass.durationMs);
    EXPECT_GE(pass.durationMs, 4 * 500) << "three pauses after the commands, one before the end";

    // Fatal, because the lines below index commands 1 and 2.
    ASSERT_EQ(pass.commands.size(), 3u);
    const results::CommandResult& firmware = pass.commands[1];
    EXPECT_EQ(firmware.position, 2);
    EXPECT_EQ(firmware.section, "7");
    EXPECT_EQ(firmware.description, "固件");
    EXPECT_EQ(firmware.commandType, 1);
    EXPECT_EQ(firmware.sent, "AT+CGMR");
    EXPECT_EQ(firmware.expected, "11.608");
    EXPECT_EQ(firmware.reply, "\r\n11.608.09.01.21\r\n\r\nOK\r\n") << "the bytes as returned";
    EXPECT_EQ(firmware.attempts, 1);
    // The sent text joins ATCOMMAND and SETVALUE with an equals sign: AT+CGACT and 1,1 give
    // AT+CGACT=1,1.
    EXPECT_EQ(pass.commands[2].sent, "AT+CGACT=1,1");
    EXPECT_EQ(pass.commands[2].reply, "") << "a command sent without a reply has none";
    EXPECT_THAT(Outcomes(pass), ElementsAre(Outcome::kPass, Outcome::kPass, Outcome::kPass));
}

// Both commands get an answer, but the card has one IMEI entry: the value from the RECORD=IMEI
// command takes the place of the AT+CGSN reply.
TEST_F(PassRecords, RecordImeiNamesTheCardInsteadOfTheImeiQuery) {
    ASSERT_TRUE(StartCard("AT+XSN: reply=\"SN-0042\"\n"));
    OpenStation(R"([Setting]
COMANDINDEX=1,2
DISP_TYPE=0
[1]
COMMANDTYPE=2
ATCOMMAND=AT+CGSN
[2]
COMMANDTYPE=2
ATCOMMAND=AT+XSN
RECORD=IMEI
)");

    StartAndRunOnePass();

    EXPECT_THAT(OnlyPass().card, ElementsAre(Pair("IMEI", "SN-0042")));
}

// How a pass ends: the verdict, its reason, and the commands it reached
TEST_F(PassRecords, MismatchFailsWithTheCommandAsReason) {
    // REV 9 does not contain the expected 11.608, so the second of three commands fails. AT+CSQ
    // must then be absent from the record, not listed without an outcome.
    ASSERT_TRUE(StartCard("AT+CGMR: reply=\"REV 9\"\n"));
    OpenStation(R"([Setting]
COMANDINDEX=1,2,3
DISP_TYPE=1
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
)");

    StartAndRunOnePass();
    results::PassRecord pass = OnlyPass();

    EXPECT_EQ(pass.verdict, Verdict::kFail);
    EXPECT_EQ(pass.reason, "AT+CGMR");
    EXPECT_THAT(Outcomes(pass), ElementsAre(Outcome::kPass, Outcome::kFail))
        << "nothing after the failed command";
    EXPECT_EQ(pass.commands[1].reply, "\r\nREV 9\r\n\r\nOK\r\n");
}

TEST_F(PassRecords, SilentCommandCountsItsSendsAndTheirTime) {
    ASSERT_TRUE(StartCard("AT+CSQ: silent\n"));
    OpenStation(OneCommandPlan("AT+CSQ", 2, 100));

    StartAndRunOnePass();
    results::PassRecord pass = OnlyPass();

    ASSERT_EQ(pass.commands.size(), 1u);
    EXPECT_EQ(pass.commands[0].attempts, 6);
    // Six sends with a 500 ms pause for each make at least 3000 ms, so the command's elapsed time
    // has to include the pauses.
    EXPECT_GE(pass.commands[0].elapsedMs, 6 * 500);
    EXPECT_EQ(pass.commands[0].reply, "");
    EXPECT_EQ(pass.commands[0].outcome, Outcome::kFail);
}

// Type 3 is not judged: the reply is stored, the outcome stays kNone, and the pass still ends as
// kPass.
TEST_F(PassRecords, AnsweredCommandOfOtherTypeIsKeptWithoutOutcome) {
    ASSERT_TRUE(StartCard());
    OpenStation(OneCommandPlan("AT+CSQ", 3, 1000));

    StartAndRunOnePass();
    results::PassRecord pass = OnlyPass();

    EXPECT_EQ(pass.verdict, Verdict::kPass);
    EXPECT_THAT(Outcomes(pass), ElementsAre(Outcome::kNone));
    EXPECT_EQ(pass.commands[0].reply, "\r\n+CSQ: 17,99\r\n\r\nOK\r\n");
}

TEST_F(PassRecords, MissingSectionEndsWithoutVerdictAndTheMessageAsReason) {
    ASSERT_TRUE(StartCard());
    OpenStation("[Setting]\nCOMANDINDEX=1,8\nDISP_TYPE=1\n[1]\nCOMMANDTYPE=1\nATCOMMAND=AT\n");
    // In scope before the pass starts, because the message about the missing section 8 comes up
    // while the pass runs.
    BoxAnswerer boxes;

    StartAndRunOnePass();
    results::PassRecord pass = OnlyPass();

    EXPECT_EQ(pass.verdict, Verdict::kNone);
    EXPECT_EQ(pass.reason, "请选择正确的命令!");
    ASSERT_EQ(pass.commands.size(), 2u);
    EXPECT_EQ(pass.commands[1].section, "8");
    EXPECT_EQ(pass.commands[1].attempts, 0) << "reached, never sent";
    EXPECT_EQ(pass.commands[1].outcome, Outcome::kNone);
}

TEST_F(PassRecords, NoCardPortFailsAsNoDevice) {
    ASSERT_TRUE(StartCard());
    OpenStation(OneCommandPlan("AT", 1, 1000));
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));
    m_card.Signal(SIGUSR1);
    // The signal takes effect in another process, so the pass must wait until the modem node is
    // gone; started earlier, it could still find the port.
    ASSERT_TRUE(harness::WaitFor([&] { return !harness::Exists(m_deviceDir + "/modem"); }));

    ASSERT_TRUE(RunPass());
    results::PassRecord pass = OnlyPass();

    EXPECT_EQ(pass.verdict, Verdict::kFail);
    EXPECT_EQ(pass.reason, "no device");
    EXPECT_TRUE(pass.commands.empty());
}

TEST_F(PassRecords, CardPulledMidPassFailsOnTheCommandItWasIn) {
    // The 3000 ms delay leaves time to pull the card after the command has arrived and before its
    // reply is due.
    ASSERT_TRUE(StartCard("AT+CGMR: delay=3000\n"));
    OpenStation(OneCommandPlan("AT+CGMR", 1, 5000));
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));
    // Fires the start timer by hand, so the test has control again while the pass is still in
    // progress.
    Dialog().OnTimer(TIMER_RUN_START);
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return TimesReceived("AT+CGMR") == 1; }));

    m_card.Signal(SIGUSR1);
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return !Dialog().PassRunning(); }));
    results::PassRecord pass = OnlyPass();

    EXPECT_EQ(pass.verdict, Verdict::kFail);
    EXPECT_EQ(pass.reason, "AT+CGMR");
    ASSERT_EQ(pass.commands.size(), 1u);
    // Losing the port does not cut the command short: it uses up the same six sends as a command
    // the card ignores.
    EXPECT_EQ(pass.commands[0].attempts, 6);
    EXPECT_EQ(pass.commands[0].reply, "");
}

TEST_F(PassRecords, ClosingMidPassKeepsThePassAsStopped) {
    ASSERT_TRUE(StartCard("AT+CGMR: delay=4000\n"));
    OpenStation(OneCommandPlan("AT+CGMR", 1, 5000));
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));
    Dialog().OnTimer(TIMER_RUN_START);
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return TimesReceived("AT+CGMR") == 1; }));

    // Closes while the reply is still held back, so the command has been sent but has no outcome
    // to record.
    Dialog().OnClose();
    results::PassRecord pass = OnlyPass();

    EXPECT_EQ(pass.verdict, Verdict::kNone);
    EXPECT_EQ(pass.reason, "stopped");
    EXPECT_THAT(Outcomes(pass), ElementsAre(Outcome::kNone));
}

}  // namespace
}  // namespace station_test
