// The card (and in loop mode the relay adapter) taken away at every step of a pass, and cards
// that flood, babble or answer too late, through the real dialog, the real modem library and
// cardsim: each time the station ends where it should, leaves no thread behind, and tests the
// next card as usual.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/ui_thread.h"
#include "tests/app/station_run.h"
#include "tests/common/table_rows.h"

namespace station_test {
namespace {

using harness::PrintTo;
using harness::RowName;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kPlan = R"([Setting]
COMANDINDEX=1,2
DISP_TYPE=1
LOOP_NUM=1
[1]
COMMANDTYPE=1
TIMEOUT=300
ATCOMMAND=AT
RETURNVALUE=OK
[2]
COMMANDTYPE=1
TIMEOUT=300
ATCOMMAND=AT+CGMR
RETURNVALUE=11.608
)";

const Row kOpened = MakeRow({"Open device", "Open com5", "PASS"});
const Row kFirstPassed = MakeRow({"1、AT", "OK", "PASS"});
const Row kSecondPassed = MakeRow({"2、AT+CGMR", "11.608", "PASS"});
const Row kSecondFailed = MakeRow({"2、AT+CGMR", "", "FAIL"});
const std::vector<Row> kAllPassed = {kOpened, kFirstPassed, kSecondPassed};

// Threads of this process now.
int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Resident memory of this process in KiB.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

class CardTaken : public StationRun {
public:
    using StationRun::RunPass;

    // The card leaves, as the operator pulls it: its links are gone when this returns.
    void Pull() {
        m_card.Signal(SIGUSR1);
        EXPECT_TRUE(harness::WaitFor([&] { return !harness::Exists(m_deviceDir + "/modem"); }))
            << "the card's port stayed";
    }

    // The tick that starts the pass; the pass runs on.
    void StartPass() { Dialog().OnTimer(TIMER_RUN_START); }

    void WaitForCommand(const std::string& command) {
        ASSERT_TRUE(window_test::RunEventsUntil([&] { return TimesReceived(command) >= 1; }))
            << "the card never got " << command;
    }

    // The card pulled as a pause begins: the nth of the pass, counted from 1.
    void PullInPause(int n) {
        m_clock->OnPauseNumber(n, [this] { Pull(); });
    }

    // After the first card is gone: another plugged in gets its whole pass and a PASS.
    void ExpectNextCardPasses(std::size_t passesBefore) {
        m_card.Signal(SIGUSR2);
        ASSERT_TRUE(PollUntil(1)) << "the next card was not seen";
        EXPECT_EQ(Dialog().m_lblResult.Text(), "") << "the next card starts without a verdict";
        EXPECT_EQ(Dialog().m_lblPrompt.Text(), QString::fromUtf8("已经检测到网卡，开始测试"));
        ASSERT_TRUE(RunPass());
        EXPECT_THAT(Rows(), ElementsAreArray(kAllPassed));
        EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
        std::vector<results::PassRecord> passes = StoredPasses(passesBefore + 1);
        ASSERT_EQ(passes.size(), passesBefore + 1);
        EXPECT_EQ(passes.back().verdict, results::Verdict::kPass);
    }
};

// Where the card goes: `take` runs once the card was seen and returns with the pass started
// (or, where the card went before it, not started).
struct PullCase {
    const char* name;
    std::string script;
    std::function<void(CardTaken&)> take;
    std::vector<Row> rows;  // left in the list by the first card
    QString verdict;
    bool recorded;  // the first card's pass is in the records
};

class CardPulledAt : public CardTaken, public ::testing::WithParamInterface<PullCase> {};

TEST_P(CardPulledAt, StationEndsTheCardAndTestsTheNextOne) {
    const PullCase& row = GetParam();
    ASSERT_TRUE(StartCard(row.script));
    OpenStation(kPlan);
    const int threads = ThreadCount();
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));

    row.take(*this);
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return !Dialog().PassRunning(); }))
        << "the pass did not end";
    ASSERT_TRUE(PollUntil(0)) << "the pulled card was still seen";

    EXPECT_THAT(Rows(), ElementsAreArray(row.rows));
    EXPECT_EQ(Dialog().m_lblResult.Text(), row.verdict);
    EXPECT_EQ(Dialog().m_lblPrompt.Text(), QString::fromUtf8("网卡已经被拔出，请插入网卡"));
    EXPECT_FALSE(Dialog().KillTimer(TIMER_RUN_START)) << "a pass is still due for the card";
    EXPECT_FALSE(Dialog().KillTimer(TIMER_ELAPSED)) << "the time still counts";
    EXPECT_EQ(ModemState.opened, 0) << "the modem stayed open";
    EXPECT_EQ(ThreadCount(), threads) << "a thread was left behind";
    std::vector<results::PassRecord> passes = StoredPasses(row.recorded ? 1 : 0);
    ASSERT_EQ(passes.size(), row.recorded ? 1u : 0u);
    if (row.recorded) {
        EXPECT_EQ(passes[0].verdict,
                  row.verdict == "PASS" ? results::Verdict::kPass : results::Verdict::kFail);
    }

    ExpectNextCardPasses(passes.size());
}

// Pauses of the plan's pass: 1 after command 1, 2 after command 2 (or after its unanswered
// send), 3 before the verdict.
INSTANTIATE_TEST_SUITE_P(
    StationRun, CardPulledAt,
    ::testing::Values(
        PullCase{"DuringTheWaitBeforeThePass", "", [](CardTaken& t) { t.Pull(); }, {}, "", false},
        PullCase{"AsThePassLooksForThePort",
                 "",
                 [](CardTaken& t) {
                     t.Pull();
                     t.StartPass();
                 },
                 {MakeRow({"Find device", "Find no device", "FAIL"})},
                 "FAIL",
                 true},
        PullCase{"DuringTheOpen",
                 "ATE0: delay=2000 times=1\n",
                 [](CardTaken& t) {
                     t.StartPass();
                     t.WaitForCommand("ATE0");
                     t.Pull();
                 },
                 {MakeRow({"Open device", "FAIL", "FAIL"})},
                 "FAIL",
                 true},
        PullCase{"DuringACommandsSend",
                 "AT+CGMR: delay=2000 times=1\n",
                 [](CardTaken& t) {
                     t.StartPass();
                     t.WaitForCommand("AT+CGMR");
                     t.Pull();
                 },
                 {kOpened, kFirstPassed, kSecondFailed},
                 "FAIL",
                 true},
        PullCase{"InThePauseAfterAPassedCommand",
                 "",
                 [](CardTaken& t) {
                     t.PullInPause(1);
                     t.StartPass();
                 },
                 {kOpened, kFirstPassed, kSecondFailed},
                 "FAIL",
                 true},
        PullCase{"InThePauseAfterAnUnansweredSend",
                 "AT+CGMR: silent=1\n",
                 [](CardTaken& t) {
                     t.PullInPause(2);
                     t.StartPass();
                 },
                 {kOpened, kFirstPassed, kSecondFailed},
                 "FAIL",
                 true},
        PullCase{"InThePauseBeforeTheVerdict", "",
                 [](CardTaken& t) {
                     t.PullInPause(3);
                     t.StartPass();
                 },
                 kAllPassed, "PASS", true},
        PullCase{"AfterTheVerdict", "",
                 [](CardTaken& t) {
                     ASSERT_TRUE(t.RunPass());
                     t.Pull();
                 },
                 kAllPassed, "PASS", true}),
    RowName<PullCase>);

// Cards that answer AT+CGMR with what is no reply, the first six times: the command ends at its
// time-out each time, the card fails on it, and the next card is tested on time.
struct BadCardCase {
    const char* name;
    std::string script;
    int received;  // sends the card took in; the others wait behind a late reply
};

class BadCard : public CardTaken, public ::testing::WithParamInterface<BadCardCase> {};

TEST_P(BadCard, FailsOnTheCommandAtItsTimeOutAndTheNextCardPasses) {
    ASSERT_TRUE(StartCard(GetParam().script));
    OpenStation(kPlan);
    const int threads = ThreadCount();
    const long residentBefore = ResidentKiB();
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));

    StartPass();
    // Six sends of 300 ms each, the pauses between them taking no time.
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return !Dialog().PassRunning(); }))
        << "the command did not end at its time-out";

    EXPECT_THAT(Rows(), ElementsAre(kOpened, kFirstPassed, kSecondFailed));
    EXPECT_EQ(Dialog().m_lblResult.Text(), "FAIL");
    EXPECT_EQ(TimesReceived("AT+CGMR"), GetParam().received);
    std::vector<results::PassRecord> passes = StoredPasses(1);
    ASSERT_EQ(passes.size(), 1u);
    ASSERT_EQ(passes[0].commands.size(), 2u);
    EXPECT_EQ(passes[0].commands[1].attempts, 6);
    EXPECT_EQ(passes[0].commands[1].reply, "") << "nothing of it is taken for a reply";
#if !defined(BRENKOR_ADDRESS_SANITIZER)
    // AddressSanitizer holds freed memory back, so only the plain build can tell.
    EXPECT_LT(ResidentKiB() - residentBefore, 32 * 1024) << "what the card sent was all kept";
#else
    (void)residentBefore;
#endif

    Pull();
    ASSERT_TRUE(PollUntil(0));
    EXPECT_EQ(ThreadCount(), threads) << "a thread was left behind";
    ExpectNextCardPasses(1);
}

INSTANTIATE_TEST_SUITE_P(
    StationRun, BadCard,
    ::testing::Values(
        BadCardCase{"FloodingUnsolicitedLines", "AT+CGMR: endless reply=\"^RSSI: 5\" times=6\n", 6},
        BadCardCase{"AnsweringGarbage",
                    "AT+CGMR: raw=\"\\x81\\xff\\x00\\x1b[2J\\xfe\\r\\r\\n\\xa1\" times=6\n", 6},
        BadCardCase{"AnsweringAfterTenSeconds", "AT+CGMR: delay=10000 times=1\n", 1}),
    RowName<BadCardCase>);

// Loop mode: the off time, with the card or the relay adapter taken away meanwhile.
class LoopCardTaken : public CardTaken {
protected:
    void OpenLoopStation(int loops) {
        std::string plan = kPlan;
        plan.replace(
            plan.find("LOOP_NUM=1"), 10,
            "LOOP_NUM=" + std::to_string(loops) + "\nOPEN_SWITCH_TIME=" + std::to_string(kOffTime));
        OpenStation(plan);
    }

    // In every off time the card is seen losing its power, as the presence poll would see it;
    // in the first one, take runs too. The recording clock does not wait, so without this the
    // relay would be on again before the card noticed it was off.
    void OnOffTime(std::function<void()> take) {
        m_clock->OnPauseOf(kOffTime, [this, take = std::move(take), first = true]() mutable {
            EXPECT_TRUE(harness::WaitFor([&] { return !harness::Exists(m_deviceDir + "/modem"); }))
                << "the card kept its power through the off time";
            if (std::exchange(first, false)) {
                take();
            }
            platform::RunOnUiThread([this] { Dialog().OnTimer(TIMER_PRESENCE); });
        });
    }

    std::vector<std::string> RelaySwitches() const {
        return harness::RelaySwitches(harness::ReadLog(LogPath()));
    }

    std::vector<QString> Counts() {
        return {Dialog().m_lblCurrentNum.Text(), Dialog().m_lblFailNum.Text()};
    }
};

TEST_F(LoopCardTaken, CardPulledDuringTheOffTimeIsTestedWhenItComesBack) {
    ASSERT_TRUE(StartCard("", {"--relay"}));
    OpenLoopStation(3);
    OnOffTime([this] { m_card.Signal(SIGUSR1); });
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));
    ASSERT_TRUE(RunPass());
    ASSERT_TRUE(harness::WaitFor([&] { return RelaySwitches().size() >= 3; }));

    EXPECT_THAT(RelaySwitches(), ElementsAre("on", "off", "on")) << "power back after the off time";
    EXPECT_EQ(Dialog().m_bSwitchOpen.load(), 1);
    EXPECT_THAT(Counts(), ElementsAre("1", "0"));
    EXPECT_FALSE(Dialog().PassRunning());
    EXPECT_FALSE(Dialog().KillTimer(TIMER_RUN_START)) << "no card, no pass due";

    m_card.Signal(SIGUSR2);
    ASSERT_TRUE(PollUntil(1));
    ASSERT_TRUE(RunPass());
    EXPECT_THAT(Counts(), ElementsAre("2", "0"));
    EXPECT_EQ(Dialog().m_nPassCount.load() + Dialog().m_nFailCount.load(), 2);
    EXPECT_EQ(StoredPasses(2).size(), 2u);
}

TEST_F(LoopCardTaken, RelayAdapterPulledDuringTheOffTimeIsReportedAndStopStartRecovers) {
    ASSERT_TRUE(StartCard("", {"--relay"}));
    OpenLoopStation(3);
    const std::string relay = m_deviceDir + "/COM1";
    const std::string away = m_dir.PathOf("COM1.away");
    OnOffTime([&] { std::filesystem::rename(relay, away); });  // its link goes, as udev does
    BoxAnswerer boxes;
    StartButton()->click();
    ASSERT_TRUE(PollUntil(1));
    ASSERT_TRUE(RunPass());

    EXPECT_THAT(boxes.texts, ElementsAre(QString::fromUtf8("打开COM1失败!")));
    ASSERT_TRUE(harness::WaitFor([&] { return RelaySwitches().size() >= 2; }));
    EXPECT_THAT(RelaySwitches(), ElementsAre("on", "off")) << "the card stays without power";
    EXPECT_THAT(Counts(), ElementsAre("1", "0"));
    EXPECT_FALSE(Dialog().PassRunning());
    EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS") << "the first card's verdict stays";

    std::filesystem::rename(away, relay);
    StartButton()->click();  // STOP
    StartButton()->click();  // START
    ASSERT_TRUE(PollUntil(1)) << "the card did not get its power back";
    ASSERT_TRUE(RunPass());
    ASSERT_TRUE(harness::WaitFor([&] { return RelaySwitches().size() >= 5; }));
    EXPECT_THAT(RelaySwitches(), ElementsAre("on", "off", "on", "off", "on"));
    EXPECT_THAT(Counts(), ElementsAre("1", "0")) << "STOP started the count again";
    EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
}

}  // namespace
}  // namespace station_test
