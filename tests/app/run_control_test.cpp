// Run control through the real dialog: START and STOP, cards coming and going, and loop mode
// with cardsim's relay, which powers the card only while the station holds COM1 open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/window/ui_thread.h"
#include "tests/app/station_run.h"
#include "tests/common/table_rows.h"

namespace station_test {
namespace {

using harness::PrintTo;
using harness::RowName;
using ::testing::ElementsAre;

// Builds a loop mode plan with one command whose reply must match 11.608. The off time is
// kOffTime, so tests can pick that pause out of the clock's record by its length and attach a hook
// to it.
std::string LoopPlan(int loops) {
    return "[Setting]\nCOMANDINDEX=1\nDISP_TYPE=1\nOPEN_SWITCH_TIME=" + std::to_string(kOffTime) +
           "\nLOOP_NUM=" + std::to_string(loops) +
           "\n[1]\nCOMMANDTYPE=1\nTIMEOUT=1000\nATCOMMAND=AT+CGMR\nRETURNVALUE=11.608\n";
}

// Adds to the station fixture what loop mode needs: a presence poll during the off time, the
// relay's history as the card logged it, and the two counter labels read as one value.
class LoopRun : public StationRun {
protected:
    // During the off time, as the presence poll would, see the card lose its port.
    void PollDuringOffTime() {
        // The hook runs while the pass is pausing, away from the UI thread, so the poll is handed
        // over to that thread. It first waits for the modem's port to vanish; a poll made earlier
        // would still find the card and no new detection would follow.
        m_clock->OnPauseOf(kOffTime, [this] {
            bool gone = harness::WaitFor([&] { return !harness::Exists(m_deviceDir + "/modem"); });
            EXPECT_TRUE(gone) << "the card kept its power through the off time";
            platform::RunOnUiThread([this] { Dialog().OnTimer(TIMER_PRESENCE); });
        });
    }

    // Reads the log afresh at each call, so it can be used as a condition to wait on.
    std::vector<std::string> RelaySwitches() const {
        return harness::RelaySwitches(harness::ReadLog(LogPath()));
    }

    // Holds the label texts as shown, not the dialog's counters, because the two differ once a run
    // has ended. The defaulted comparison lets matchers compare whole pairs.
    struct Counts {
        QString current;
        QString failed;
        bool operator==(const Counts&) const = default;
    };
    Counts Shown() { return {Dialog().m_lblCurrentNum.Text(), Dialog().m_lblFailNum.Text()}; }

    QString Caption() { return StartButton()->text(); }
};

// Loop mode: passes counted, the card's power cycled between them, the run stopping itself
TEST_F(LoopRun, ThreePassesCountPassesAndFailuresThenStop) {
    // The first AT+CGMR is answered, the second gets an error and the third falls back to the
    // card's usual reply, which gives pass, fail, pass.
    ASSERT_TRUE(StartCard("AT+CGMR: delay=1 times=1\nAT+CGMR: error times=1\n", {"--relay"}));
    OpenStation(LoopPlan(3));
    // Has to be set before START, since the first off time comes at the end of the first pass.
    PollDuringOffTime();

    StartButton()->click();
    EXPECT_EQ(Shown(), (Counts{"0", "0"}));
    std::vector<Counts> afterEachPass;
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass + 1);
        // From the second round on, this succeeds only if the relay was switched on again after
        // the off time.
        ASSERT_TRUE(PollUntil(1)) << "the card did not come back";
        ASSERT_TRUE(RunPass());
        afterEachPass.push_back(Shown());
    }

    // The first label counts every pass, failed ones included, and the second only failures: the
    // failed second pass moves them from 1 and 0 to 2 and 1.
    EXPECT_THAT(afterEachPass, ElementsAre(Counts{"1", "0"}, Counts{"2", "1"}, Counts{"3", "1"}));
    // The card writes its log on its own, so the last switch may appear a little after the pass
    // has ended.
    ASSERT_TRUE(harness::WaitFor([&] { return RelaySwitches().size() >= 6; }));
    EXPECT_THAT(RelaySwitches(), ElementsAre("on", "off", "on", "off", "on", "off"))
        << "cycled after the first and second pass, left off after the third";
    // The counters are back at zero although the labels still showed 3 and 1 after the last pass.
    EXPECT_EQ(Dialog().m_nPassCount.load(), 0);
    EXPECT_EQ(Dialog().m_nFailCount.load(), 0);
    EXPECT_EQ(Dialog().m_bSwitchOpen.load(), 0);
    EXPECT_EQ(Dialog().m_bRunning.load(), 0);
    EXPECT_EQ(Caption(), "&START");
    std::vector<int> pauses = m_clock->Pauses();
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), kOffTime), 3) << "the last wait runs too";
    // Three passes, each with a device row and a command row.
    EXPECT_EQ(Rows().size(), 6u) << "loop mode keeps the rows of every pass";

    std::vector<results::PassRecord> passes = StoredPasses(3);
    ASSERT_EQ(passes.size(), 3u);
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(passes[pass].loop.has_value());
        // The stored index counts from 1.
        EXPECT_EQ(passes[pass].loop->index, pass + 1);
        EXPECT_EQ(passes[pass].loop->total, 3);
    }
    EXPECT_EQ(passes[1].verdict, results::Verdict::kFail);
}

TEST_F(LoopRun, StopDuringAPassCountsItButCyclesNothing) {
    ASSERT_TRUE(StartCard("AT+CGMR: delay=300\n", {"--relay"}));
    OpenStation(LoopPlan(5));
    PollDuringOffTime();
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));
    Dialog().OnTimer(TIMER_RUN_START);
    // Waits until the card has the command, so STOP falls within the 300 ms before its reply.
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return TimesReceived("AT+CGMR") == 1; }));

    StartButton()->click();  // STOP
    EXPECT_EQ(Caption(), "&START");
    // Checked before any event is processed, so the running pass has had no chance to report yet.
    EXPECT_EQ(Dialog().m_nPassCount.load() + Dialog().m_nFailCount.load(), 0) << "cleared at once";
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return !Dialog().PassRunning(); }));

    // STOP cleared the counters before this pass reported, so its failure is counted from zero and
    // stays there after the run.
    EXPECT_EQ(Dialog().m_nFailCount.load(), 1)
        << "the pass still ends and is counted; STOP took the card's power";
    EXPECT_EQ(Dialog().m_lblResult.Text(), "FAIL");
    ASSERT_TRUE(harness::WaitFor([&] { return RelaySwitches().size() >= 2; }));
    EXPECT_THAT(RelaySwitches(), ElementsAre("on", "off")) << "STOP switched it off, once";
    // The pass ended outside a run, so it never entered the off time and the hook set above did
    // not fire.
    EXPECT_THAT(m_clock->Pauses(), ::testing::Not(::testing::Contains(kOffTime)));

    StartButton()->click();  // START again shows that count
    // START does not clear the counters; it shows the failure left by the stopped pass. A fresh
    // station shows 0 and 0 at this point.
    EXPECT_EQ(Shown(), (Counts{"1", "1"}));
    ASSERT_TRUE(harness::WaitFor([&] { return RelaySwitches().size() == 3; }));
    EXPECT_THAT(RelaySwitches(), ElementsAre("on", "off", "on"));
}

TEST_F(LoopRun, StopDuringTheOffTimeLeavesThePowerOff) {
    ASSERT_TRUE(StartCard("", {"--relay"}));
    OpenStation(LoopPlan(5));
    // The click is posted to the UI thread, so STOP arrives while the pass is still in its off
    // time or just leaving it.
    m_clock->OnPauseOf(kOffTime,
                       [this] { platform::RunOnUiThread([this] { StartButton()->click(); }); });
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));

    ASSERT_TRUE(RunPass());

    EXPECT_EQ(Caption(), "&START");
    EXPECT_EQ(Dialog().m_bSwitchOpen.load(), 0);
    // Waiting for two entries and then comparing the whole list catches a third switch that has
    // already been logged.
    ASSERT_TRUE(harness::WaitFor([&] { return RelaySwitches().size() >= 2; }));
    EXPECT_THAT(RelaySwitches(), ElementsAre("on", "off"))
        << "the power must not come back after STOP";
    EXPECT_EQ(Shown(), (Counts{"1", "0"})) << "the labels keep what they showed";
}

TEST_F(LoopRun, StopAndStartDuringTheOffTimeSwitchTheRelayOnOnce) {
    ASSERT_TRUE(StartCard("", {"--relay"}));
    OpenStation(LoopPlan(5));
    BoxAnswerer boxes;
    m_clock->OnPauseOf(kOffTime, [this] {
        // Both clicks run in one UI task, so no other UI work comes between them. START has then
        // already opened COM1 when the old pass finishes its off time, and that pass must not open
        // it again.
        platform::RunOnUiThread([this] {
            StartButton()->click();  // STOP
            StartButton()->click();  // START
        });
    });
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));

    ASSERT_TRUE(RunPass());

    // A failed open shows a message box, as the test of a missing COM1 below relies on, so an
    // empty list means no failed attempt.
    EXPECT_TRUE(boxes.texts.empty()) << "COM1 was opened a second time";
    EXPECT_EQ(Caption(), "&STOP");
    EXPECT_EQ(Dialog().m_bSwitchOpen.load(), 1);
    EXPECT_TRUE(Dialog().m_modem.m_pSerial->IsOpen());
}

TEST_F(LoopRun, StartWithTheSwitchAlreadyOnDoesNotOpenComOneAgain) {
    ASSERT_TRUE(StartCard("", {"--relay"}));
    OpenStation(LoopPlan(2));
    // Sets only the flag and leaves the port closed. If START ignored the flag and opened COM1,
    // the port would be open afterwards and the relay would log a switch.
    Dialog().m_bSwitchOpen = 1;

    StartButton()->click();

    EXPECT_EQ(Caption(), "&STOP");
    EXPECT_FALSE(Dialog().m_modem.m_pSerial->IsOpen());
    EXPECT_TRUE(RelaySwitches().empty());
}

TEST_F(LoopRun, ComOneThatCannotOpenIsReportedAndTheRunStartsAnyway) {
    ASSERT_TRUE(StartCard());  // no relay: there is no COM1
    OpenStation(LoopPlan(2));
    BoxAnswerer boxes;

    StartButton()->click();

    EXPECT_THAT(boxes.texts, ElementsAre(QString::fromUtf8("打开串口失败！")));
    // The flag records that the run asked for power, not that the port is open: it is 1 here even
    // though opening failed.
    EXPECT_EQ(Dialog().m_bSwitchOpen.load(), 1);
    EXPECT_EQ(Caption(), "&STOP");
}

// Single mode: START, STOP and the captions
TEST_F(StationRun, StartClearsTheListAndStopEndsThePoll) {
    ASSERT_TRUE(StartCard());
    OpenStation("[Setting]\nDISP_TYPE=0\nLOOP_NUM=1\n");
    StartAndRunOnePass();
    ASSERT_EQ(Rows().size(), 1u);
    // In single mode the run goes on after a pass, waiting for the next card, so the button still
    // reads STOP and this click ends it.
    StartButton()->click();  // STOP
    EXPECT_EQ(StartButton()->text(), "&START");

    StartButton()->click();

    // With LOOP_NUM=1, START empties the list of the row left by the earlier pass.
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(StartButton()->text(), "&STOP");
    EXPECT_EQ(Dialog().m_bRunning.load(), 1);
}

// A caption to put on the button and the value m_bRunning must have after one click.
struct CaptionCase {
    const char* name;
    const char* caption;
    int runningAfter;
};

class CaptionTest : public StationRun, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(CaptionTest, ClickActsOnTheCaption) {
    OpenStation("[Setting]\nDISP_TYPE=0\nLOOP_NUM=1\n");
    // Overwrites the caption without touching the run state, so the click's effect depends on the
    // text alone.
    StartButton()->setText(QString::fromUtf8(GetParam().caption));

    StartButton()->click();

    EXPECT_EQ(Dialog().m_bRunning.load(), GetParam().runningAfter);
}

// Upper and lower case make no difference, but the ampersand does: "&start" begins a run, while
// "START" and unrelated text leave the station idle.
INSTANTIATE_TEST_SUITE_P(StationRun, CaptionTest,
                         ::testing::Values(CaptionCase{"Start", "&START", 1},
                                           CaptionCase{"LowerCaseStart", "&start", 1},
                                           CaptionCase{"MixedCaseStop", "&sToP", 0},
                                           CaptionCase{"WithoutAmpersand", "START", 0},
                                           CaptionCase{"Other", "GO", 0}),
                         RowName<CaptionCase>);

// Cards coming and going
TEST_F(StationRun, DetectionResetsTheCardAndArmsTheRunStart) {
    ASSERT_TRUE(StartCard());
    OpenStation("[Setting]\nDISP_TYPE=0\nLOOP_NUM=0\n");
    StartAndRunOnePass();
    ASSERT_EQ(Dialog().m_lblResult.Text(), "PASS");
    m_card.Signal(SIGUSR1);
    // The station has to notice the absence, or the returning card would not count as a new
    // detection.
    ASSERT_TRUE(PollUntil(0));
    EXPECT_EQ(Dialog().m_lblPrompt.Text(), QString::fromUtf8("网卡已经被拔出，请插入网卡"));

    m_card.Signal(SIGUSR2);
    ASSERT_TRUE(PollUntil(1));

    EXPECT_EQ(Dialog().m_lblResult.Text(), "");
    EXPECT_EQ(Dialog().m_lblTime.Text(), "0");
    EXPECT_EQ(Dialog().m_lblPrompt.Text(), QString::fromUtf8("已经检测到网卡，开始测试"));
    EXPECT_EQ(Rows().size(), 1u) << "LOOP_NUM 0 keeps the rows of earlier cards";
    ASSERT_TRUE(RunPass());
    // The plan has no commands, so each pass adds just its device row: one kept from before and
    // one new.
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(StationRun, PassOfAReplacedCardLeavesTheNewCardAlone) {
    ASSERT_TRUE(StartCard("AT+CGMR: delay=2000 times=1\n"));
    OpenStation(OneCommandPlan("AT+CGMR", 1, 5000));
    // Set by the test and read in the clock's hook while the pass is running, hence atomic. Once
    // true it stays true, so later pauses of the same length return at once.
    std::atomic<bool> replaced{false};
    // Holds the old pass in its 500 ms pause until the new card has been detected. Without this
    // the old pass could end first, and the test would not show what a late result does to the new
    // card.
    m_clock->OnPauseOf(500,
                       [&] { EXPECT_TRUE(harness::WaitFor([&] { return replaced.load(); })); });
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));
    Dialog().OnTimer(TIMER_RUN_START);
    // The old card must have taken the command, and with it the single delayed reply, before it is
    // pulled; the new card's pass then gets its answer without delay.
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return TimesReceived("AT+CGMR") == 1; }));

    m_card.Signal(SIGUSR1);
    ASSERT_TRUE(PollUntil(0));
    m_card.Signal(SIGUSR2);
    ASSERT_TRUE(PollUntil(1));
    replaced = true;
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return !Dialog().PassRunning(); }));

    EXPECT_TRUE(Rows().empty()) << "the old card's rows went into the new card's list";
    EXPECT_EQ(Dialog().m_lblResult.Text(), "") << "the new card shows no verdict";
    EXPECT_EQ(Dialog().m_lblPrompt.Text(), QString::fromUtf8("已经检测到网卡，开始测试"));
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
    EXPECT_THAT(Rows(), ElementsAre(MakeRow({"Open device", "Open com5", "PASS"}),
                                    MakeRow({"1、AT+CGMR", "OK", "PASS"})));

    // Dropping the old rows from the screen does not drop the record: both passes are stored, the
    // failed one first.
    std::vector<results::PassRecord> passes = StoredPasses(2);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].verdict, results::Verdict::kFail) << "the old card's record keeps its rows";
    ASSERT_EQ(passes[0].commands.size(), 1u);
    EXPECT_EQ(passes[0].commands[0].outcome, results::Outcome::kFail);
    EXPECT_EQ(passes[1].verdict, results::Verdict::kPass);
}

TEST_F(StationRun, RemovalNoticeOfTheModemsPortEndsTheCardWithoutAPoll) {
    ASSERT_TRUE(StartCard());
    OpenStation("[Setting]\nDISP_TYPE=0\nLOOP_NUM=1\n");
    StartAndRunOnePass();
    // Overwrites the prompt, so the removal text seen below can only have been written after this
    // point.
    Dialog().ShowPrompt(QStringLiteral("-"));

    // The test makes no presence poll from here on; it only lets events run, so the change must
    // come from the device notice.
    m_card.Signal(SIGUSR1);

    EXPECT_TRUE(window_test::RunEventsUntil([&] {
        return Dialog().m_lblPrompt.Text() == QString::fromUtf8("网卡已经被拔出，请插入网卡");
    })) << "the device notice did not reach the dialog";
}

}  // namespace
}  // namespace station_test
