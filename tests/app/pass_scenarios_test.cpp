// Each way a pass can go, played once through the real dialog, the real modem library and a
// simulated card: what the window shows of it and the record the station keeps of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "results/common/pass_identity.h"
#include "testrun/card_identity.h"
#include "tests/app/station_run.h"
#include "tests/common/table_rows.h"

namespace station_test {
namespace {

using harness::PrintTo;
using harness::RowName;
using results::Outcome;
using results::Verdict;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs a table of scenarios through one parameterized test. Scenarios() lists the rows; for each,
// PlayedPass starts the card with the row's script, opens the station on its plan, plays the pass
// as its Play value says, then compares first the window and then the single stored record with
// the row. Commands are reduced to Reached values so that they can be compared and printed whole.
// What just one or a few scenarios show is checked last, by the row's extra function, which
// receives a Played view of the finished pass.
constexpr const char* kStationName = "line3-pc7";
// The last digit is a valid Luhn check digit, which CHECK=IMEI depends on. Doubling every second
// digit of the first fourteen and adding the digits of the results gives 21, the other seven add
// up to 25, and 46 needs 4 to reach 50. The scenario with a wrong check digit ends the same number
// in 7.
constexpr const char* kCardImei = "354237065082224";  // cardsim's, unless its script sets another
// The command a card holds back its reply to, while the pass is interrupted.
constexpr const char* kSlowCommand = "AT+CGMR";

// "Network card detected, test starting." It stays on the window when a pass stops without a
// verdict.
const QString kTesting = QString::fromUtf8("已经检测到网卡，开始测试");
// "Test finished, please remove the network card." Expected after both PASS and FAIL.
const QString kEnded = QString::fromUtf8("测试结束，请拔出网卡");
// "Please choose the correct command!" Expected both in the message box and as the record's
// reason, for a missing section and for an empty ATCOMMAND.
const std::string kNoCommand = "请选择正确的命令!";

// What the record keeps of a command the pass reached.
struct Reached {
    // kNone for a command that was not judged: one of another type, one never sent, or one cut off
    // by closing the window.
    Outcome outcome;
    // 0 when the pass reached the entry but could not send it, 6 when every send went unanswered.
    int attempts;
    // The raw bytes, line ends and final OK included; empty when nothing came back.
    std::string reply;
    // What its measuring keys judged, as JudgedText writes it.
    std::string judged{};

    // Compares all four members, which ElementsAreArray needs to match a row's commands with the
    // recorded ones.
    bool operator==(const Reached&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Reached. PrintToString quotes and escapes the reply, which makes its \r\n visible in a
// failure message.
void PrintTo(const Reached& command, std::ostream* out) {
    *out << results::OutcomeName(command.outcome) << " after " << command.attempts
         << " sends, reply " << ::testing::PrintToString(command.reply) << ", judged "
         << ::testing::PrintToString(command.judged);
}

// %g drops trailing zeros, so 17.0 becomes "17", and it keeps six significant digits: values that
// differ beyond those give the same text. An absent value or limit reads "none".
std::string Optional(std::optional<double> value) {
    char text[32] = "none";
    if (value) {
        std::snprintf(text, sizeof text, "%g", *value);
    }
    return text;
}

// "RSSI=17 in [10, 31] asu PASS; IMEI=354237065082224 PASS"
std::string JudgedText(const results::CommandResult& command) {
    // Stays empty for a command with neither a measurement nor a check, which matches the default
    // of Reached::judged.
    std::string text;
    // A missing unit is written as "-", so RSSI 5 with limits 10 and 31 and no UNIT reads "RSSI=5
    // in [10, 31] - FAIL".
    if (const auto& m = command.measurement) {
        text = m->name + "=" + Optional(m->value) + " in [" + Optional(m->low) + ", " +
               Optional(m->high) + "] " + m->unit.value_or("-") + " " +
               results::OutcomeName(m->outcome);
    }
    if (const auto& k = command.check) {
        // The separator goes in only after a measurement; a check alone starts the text, as in
        // "IMEI=354237065082224 PASS".
        text += (text.empty() ? "" : "; ") + k->kind + "=" + k->value.value_or("none") + " " +
                results::OutcomeName(k->outcome);
    }
    return text;
}

// Keeps the run order and leaves out what a row does not list, such as section, sent text and
// elapsed time; the extra functions check those where they matter.
std::vector<Reached> ReachedIn(const results::PassRecord& pass) {
    std::vector<Reached> reached;
    for (const results::CommandResult& command : pass.commands) {
        reached.push_back({command.outcome, command.attempts, command.reply, JudgedText(command)});
    }
    return reached;
}

// What a scenario's own checks see once the pass is over.
struct Played {
    // This and the next member are references into the running test, so a Played must not outlive
    // the call to extra.
    const std::string& plan;
    const results::PassRecord& pass;
    std::vector<int> pauses;
    // Forwards to the fixture's own count, because the extra functions are free functions or
    // lambdas without access to the fixture.
    std::function<int(const std::string&)> timesReceived;
    OpenedDialog& dialog;
};

// The two interrupting plays wait until the card has received kSlowCommand, so their rows need a
// plan that sends it and a card script that delays the reply.
enum class Play {
    kWhole,        // START, the card seen, and the pass to its end
    kWithoutPort,  // the card's port gone once the card was seen, before the pass
    kPullCard,     // the card pulled while it holds back its reply to kSlowCommand
    kCloseWindow,  // the window closed at that moment
};

// How the window is left at the end of the pass.
struct Ending {
    // Compared in every scenario, unlike the optional members below, which are checked only when
    // they hold a value.
    QString label;
    std::optional<Ink> ink;  // none where the window is gone
    std::optional<QString> prompt;
    // true expects one open modem, false expects none.
    std::optional<bool> modemOpen;
};

// Copies kEnded, so the prompt strings must stay defined above the endings: globals of one source
// file are initialized in the order of their definitions.
const Ending kPassShown = {"PASS", Ink::kBlue, kEnded, false};
const Ending kFailShown = {"FAIL", Ink::kRed, kEnded, false};
// The modem stays open until the card is pulled.
const Ending kNoVerdictShown = {"", Ink::kBlue, kTesting, true};
// Leaves ink, prompt and modem unchecked, but the result label must still be empty.
const Ending kWindowClosed = {"", std::nullopt, std::nullopt, std::nullopt};

// The rows use designated initializers, which C++ accepts only in declaration order, so moving a
// member means reordering it in every row that names it. Leaving a member out does not switch its
// check off: without boxes, reason, attributes or imeiAsked, a row expects no message box, no
// reason, no card attributes and no IMEI query.
struct PassScenario {
    const char* name = "";
    std::string card{};  // cardsim's script
    std::string plan{};
    Play play = Play::kWhole;
    // The window
    std::vector<Row> rows{};
    // The default checks little of the window, so a scenario that keeps the window open should
    // name its ending.
    Ending ending = kWindowClosed;
    std::vector<QString> boxes{};
    // The record
    Verdict verdict = Verdict::kNone;
    // Compared as an optional: a row without a reason requires the record to have none, which is
    // what a passing pass gives.
    std::optional<std::string> reason{};
    std::vector<Reached> commands{};
    // The map sorts by key, so the order in which a row lists its attributes has no effect on the
    // comparison.
    std::map<std::string, std::string> attributes{};  // the card's
    // How often the card was asked for its IMEI: by the plan, and by the station at the end of a
    // pass that lacked it.
    int imeiAsked = 0;
    // What only this scenario shows
    std::function<void(const Played&)> extra{};
};

class PlayedPass : public StationRun, public ::testing::WithParamInterface<PassScenario> {
protected:
    PlayedPass() : m_station("BRENKOR_STATION", kStationName) {}

    // Returns void because ASSERT_ macros require it. A fatal failure leaves just this function,
    // so the caller has to check for it before it looks at the window.
    void PlayPass(Play play) {
        if (play == Play::kWhole) {
            StartAndRunOnePass();
            return;
        }
        // The other plays take the helper's steps one at a time, to get in between seeing the card
        // and the end of the pass.
        StartButton()->click();
        ASSERT_TRUE(PollUntil(1)) << "the card was not seen";
        if (play == Play::kWithoutPort) {
            m_card.Signal(SIGUSR1);
            // The signal is handled in the card's own process; the pass may start only once the
            // modem node is gone, or it could still open the port.
            ASSERT_TRUE(harness::WaitFor([&] { return !harness::Exists(m_deviceDir + "/modem"); }));
            ASSERT_TRUE(RunPass());
            return;
        }
        // Starts the pass through its timer handler, so that control returns here while the
        // command is waiting for its reply.
        Dialog().OnTimer(TIMER_RUN_START);
        // A count of one means the first send has arrived and its reply is being held back, which
        // is the moment both interruptions need.
        ASSERT_TRUE(window_test::RunEventsUntil([&] { return TimesReceived(kSlowCommand) == 1; }));
        if (play == Play::kPullCard) {
            m_card.Signal(SIGUSR1);
            // The pass has to end by itself after the card is gone, so events are run until it
            // does.
            ASSERT_TRUE(window_test::RunEventsUntil([&] { return !Dialog().PassRunning(); }))
                << "the pass waits out the card's reply";
        } else {
            // Nothing is waited for afterwards: the test checks right away that no pass is
            // running, so OnClose must have stopped it by the time it returns.
            Dialog().OnClose();
        }
    }

    // Constructed before the test body opens the station, so the records carry kStationName.
    harness::ScopedEnv m_station;
};

TEST_P(PlayedPass, ShowsItAndRecordsIt) {
    const PassScenario& row = GetParam();
    ASSERT_TRUE(StartCard(row.card));
    OpenStation(row.plan);
    // Must exist before the pass is played, since the boxes come up during it; it also collects
    // their texts for the comparison below.
    BoxAnswerer boxes;

    // Without this wrapper a failed ASSERT inside PlayPass would return here, and the checks would
    // run on a pass that was never played properly.
    ASSERT_NO_FATAL_FAILURE(PlayPass(row.play));

    EXPECT_FALSE(Dialog().PassRunning());
    EXPECT_THAT(Rows(), ElementsAreArray(row.rows));
    const Ending& ending = row.ending;
    EXPECT_EQ(Dialog().m_lblResult.Text(), ending.label);
    if (ending.prompt) {
        EXPECT_EQ(Dialog().m_lblPrompt.Text(), *ending.prompt);
    }
    if (ending.ink) {
        EXPECT_EQ(InkLeftOn(Dialog().m_lblResult), *ending.ink);
    }
    // An exact match, so a box the row does not list fails the scenario too.
    EXPECT_THAT(boxes.texts, ElementsAreArray(row.boxes));
    if (ending.modemOpen) {
        EXPECT_EQ(ModemState.opened, *ending.modemOpen ? 1 : 0)
            << (*ending.modemOpen ? "left open until the card is pulled" : "the pass closes it");
    }

    std::vector<results::PassRecord> passes = StoredPasses(1);
    // Fatal because front() needs an element; it also rejects a second record for the same pass.
    ASSERT_EQ(passes.size(), 1u);
    const results::PassRecord& pass = passes.front();
    // Compares the names instead of the enum values, so a failure prints the verdicts as words.
    EXPECT_STREQ(results::VerdictName(pass.verdict), results::VerdictName(row.verdict));
    EXPECT_EQ(pass.reason, row.reason);
    EXPECT_THAT(ReachedIn(pass), ElementsAreArray(row.commands));
    EXPECT_THAT(pass.card, ElementsAreArray(row.attributes));
    // Counts sends from the plan and from the station together. The silent AT+CGSN plan gives 6,
    // all its own, so the station must not add a seventh.
    EXPECT_EQ(TimesReceived(kImeiQuery), row.imeiAsked);
    if (row.extra) {
        // The temporary Played lives until the call ends, and so do the row, the record and the
        // dialog it refers to.
        row.extra({row.plan, pass, m_clock->Pauses(),
                   [this](const std::string& command) { return TimesReceived(command); },
                   Dialog()});
    }
}

// Three commands in the command layout, sections listed out of order on purpose: the IMEI and
// the firmware go into the record as the card's attributes.
constexpr const char* kPassingPlan = R"([Setting]
TITAL=3G 卡测试
COMANDINDEX=4,7,2
DISP_TYPE=1
LOOP_NUM=1

[4]
DISCRIPTION=IMEI
COMMANDTYPE=2
TIMEOUT=1000
ATCOMMAND=AT+CGSN
SETVALUE=
RETURNVALUE=

[7]
DISCRIPTION=固件
COMMANDTYPE=1
TIMEOUT=1000
ATCOMMAND=AT+CGMR
RETURNVALUE=11.608
RECORD=FIRMWARE

[2]
DISCRIPTION=激活
COMMANDTYPE=0
TIMEOUT=1000
ATCOMMAND=AT+CGACT
SETVALUE=1,1
RETURNVALUE=
)";

void PassingCard(const Played& played) {
    // Three commands and the verdict make four pauses. The list is compared whole, so an extra
    // pause or one of another length fails as well.
    EXPECT_THAT(played.pauses, ElementsAre(kPause, kPause, kPause, kPause))
        << "after each command and before the verdict";
    EXPECT_EQ(played.timesReceived("AT+CGACT=1,1"), 1);

    const results::PassRecord& pass = played.pass;
    EXPECT_EQ(pass.id.size(), 36u);
    EXPECT_EQ(pass.station, kStationName);
    EXPECT_EQ(pass.socket, 0);
    // played.plan is the very text the station was opened on, so the record's hash must cover it
    // unchanged.
    EXPECT_EQ(pass.plan.sha256, results::Sha256Hex(played.plan));
    EXPECT_EQ(pass.plan.title, "3G 卡测试");
    EXPECT_EQ(pass.plan.dispType, 1);
    EXPECT_FALSE(pass.loop.has_value()) << "single mode";
    EXPECT_EQ(pass.endedAtMs - pass.startedAtMs, pass.durationMs);
    EXPECT_GE(pass.durationMs, 4 * kPause) << "three pauses after the commands, one before the end";
    // Fatal, because commands 1 and 2 are indexed below.
    ASSERT_EQ(pass.commands.size(), 3u);
    // COMANDINDEX=4,7,2 puts section 7 second, so index 1 holds position 2. The section named 2
    // runs last and is found at index 2.
    const results::CommandResult& firmware = pass.commands[1];
    EXPECT_EQ(firmware.position, 2);
    EXPECT_EQ(firmware.section, "7");
    EXPECT_EQ(firmware.description, "固件");
    EXPECT_EQ(firmware.commandType, 1);
    EXPECT_EQ(firmware.sent, "AT+CGMR");
    EXPECT_EQ(firmware.expected, "11.608");
    EXPECT_EQ(pass.commands[2].sent, "AT+CGACT=1,1");
}

// An answer that does not match is final, unlike silence, which leads to resends. AT passes and is
// followed by one pause; AT+CGMR fails with none, and the third command is not reached.
void MismatchFailsAtOnce(const Played& played) {
    EXPECT_EQ(played.timesReceived("AT+CGMR"), 1) << "no resend";
    EXPECT_EQ(played.timesReceived("AT+CSQ"), 0) << "commands after a failure are not sent";
    EXPECT_THAT(played.pauses, ElementsAre(kPause)) << "only after the passed command";
}

void SilentCommand(const Played& played) {
    EXPECT_EQ(played.timesReceived("AT+CGSN"), 6);
    EXPECT_EQ(played.pauses, std::vector<int>(6, kPause)) << "after every unanswered send";
    ASSERT_EQ(played.pass.commands.size(), 1u);
    // The command's recorded time has to cover the pauses between sends, not just the short 100 ms
    // timeouts.
    EXPECT_GE(played.pass.commands[0].elapsedMs, 6 * kPause);
}

// Having no outcome must not be taken for having no answer: each unjudged command is sent once and
// the plan moves on.
void OtherTypes(const Played& played) {
    EXPECT_EQ(played.timesReceived("AT+CSQ"), 1);
    EXPECT_EQ(played.timesReceived("AT+COPS?"), 1);
}

void ReachedSectionNine(const Played& played) {
    // Shared by the rows StoppedBy builds. The entry that stopped the pass is recorded after the
    // passed one, even when the plan has no section 9 at all.
    ASSERT_EQ(played.pass.commands.size(), 2u);
    EXPECT_EQ(played.pass.commands[1].section, "9") << "the entry the pass stopped at";
}

void SixQueriesForThePort(const Played& played) {
    // No command is sent in this scenario, so the six pauses all come from looking for the port.
    EXPECT_EQ(played.pauses, std::vector<int>(6, kPause));
}

void ClosedWindow(const Played& played) {
    // Closing releases the plan's profile, while the dialog object itself is still there to be
    // read.
    EXPECT_EQ(played.dialog.m_pProfile, nullptr);
}

void QueryAddsNoPauseToAPass(const Played& played) {
    // Used with a slow reply and with one that comes too late; waiting for the station's query
    // must not show up as a third pause in either.
    EXPECT_THAT(played.pauses, ElementsAre(kPause, kPause))
        << "after the command and before the verdict, as without the station's query";
}

void QueryAddsNoPauseToAFailure(const Played& played) {
    // The single command fails, which brings no pause of its own, so any pause found here would
    // come from the station's query.
    EXPECT_TRUE(played.pauses.empty()) << "the station's query adds no pause";
}

// The card's IMEI in the record and where it came from.
std::map<std::string, std::string> ImeiFrom(const char* source,
                                            const std::string& imei = kCardImei) {
    // The scenarios expect both keys or neither: a record without an IMEI has no source for one.
    return {{results::kImeiAttribute, imei}, {results::kImeiSourceAttribute, source}};
}

// A passing plan of one command, AT.
const std::string kPlanWithoutImei = OneCommandPlan("AT", 1, 1000);
// Shared by the scenarios in which the station asks for the IMEI itself. That query gets no row of
// its own, whether it is answered, late or refused.
const std::vector<Row> kPlanWithoutImeiRows = {MakeRow({"Open device", "Open com5", "PASS"}),
                                               MakeRow({"1、AT", "OK", "PASS"})};

// A plan that stops at its second entry, section 9, with the message the operator sees.
std::string StoppingPlan(const std::string& section) {
    // The section text is appended as given, so an empty string leaves entry 9 without a section,
    // which is the missing-section case.
    return "[Setting]\nCOMANDINDEX=1,9\nDISP_TYPE=0\nLOOP_NUM=1\n"
           "[1]\nDISCRIPTION=one\nCOMMANDTYPE=1\nATCOMMAND=AT\nRETURNVALUE=OK\n" +
           section;
}

PassScenario StoppedBy(const char* name, const std::string& section, const std::string& message) {
    // The message is expected twice, in the box and as the record's reason. The first command
    // always passes, so its row and result must survive the stop, while entry 9 has no row and no
    // sends. In the overlong case AT+CGDCONT takes 10 bytes, the equals sign 1, and SETVALUE 8 +
    // 120 + 1 with its quotes, 140 in total against the limit of 127 named in the message.
    return {
        .name = name,
        .plan = StoppingPlan(section),
        .rows = {MakeRow({"Open device", "PASS"}), MakeRow({"1、one", "PASS"})},
        .ending = kNoVerdictShown,
        .boxes = {QString::fromStdString(message)},
        .verdict = Verdict::kNone,
        .reason = message,
        .commands = {{Outcome::kPass, 1, "\r\nOK\r\n"}, {Outcome::kNone, 0, ""}},
        // The modem stays open: the card answers, so it is asked.
        .attributes = ImeiFrom(results::kImeiFromStation),
        .imeiAsked = 1,
        .extra = ReachedSectionNine,
    };
}

// AT+CSQ with the measuring keys given, then AT; descriptions shown (DISP_TYPE 0).
std::string MeasuringPlan(const std::string& keys) {
    // The keys land between the two sections, so each line in them must end with a newline or it
    // would run into [2]. RETURNVALUE=OK matches the card's normal answer, which leaves the result
    // of the first command to the measurement.
    return "[Setting]\nCOMANDINDEX=1,2\nDISP_TYPE=0\nLOOP_NUM=1\n"
           "[1]\nDISCRIPTION=signal\nCOMMANDTYPE=1\nATCOMMAND=AT+CSQ\nRETURNVALUE=OK\n" +
           keys + "[2]\nDISCRIPTION=last\nCOMMANDTYPE=1\nATCOMMAND=AT\nRETURNVALUE=OK\n";
}

// Window cells follow from the plan and the reply. DISP_TYPE=1 shows the command text, the port
// and a reply cell; 0 shows the description instead. A passed command of type 1 shows its
// RETURNVALUE, a failed one the reply. In a shown reply each \r\n is one space and the final OK is
// dropped: "\r\nREV 9\r\n\r\nOK\r\n" becomes one space, REV 9 and three spaces.
std::vector<PassScenario> Scenarios() {
    // The IMEI rows cover who supplies it. A plan that obtained one is not asked again; otherwise
    // the station sends AT+CGSN once, provided the card still answers. A reply delayed by 400 ms
    // is kept and one delayed by 1500 ms is not, with the verdict unchanged. The station's query
    // does not require a valid check digit: 860000000000123 is recorded although its Luhn digit
    // would be 4.
    return {
        {
            .name = "PassingCard",
            .plan = kPassingPlan,
            .rows = {MakeRow({"Open device", "Open com5", "PASS"}),
                     MakeRow({"1、AT+CGSN", " 354237065082224   ", "PASS"}),
                     MakeRow({"2、AT+CGMR", "11.608", "PASS"}),
                     MakeRow({"3、AT+CGACT=1,1", "", "PASS"})},
            .ending = kPassShown,
            .verdict = Verdict::kPass,
            .commands = {{Outcome::kPass, 1, "\r\n354237065082224\r\n\r\nOK\r\n"},
                         {Outcome::kPass, 1, "\r\n11.608.09.01.21\r\n\r\nOK\r\n"},
                         {Outcome::kPass, 1, ""}},
            .attributes = {{"FIRMWARE", "11.608.09.01.21"},
                           {results::kImeiAttribute, kCardImei},
                           {results::kImeiSourceAttribute, results::kImeiFromPlan}},
            .imeiAsked = 1,
            .extra = PassingCard,
        },
        {
            .name = "MismatchFailsAtOnce",
            .card = "AT+CGMR: reply=\"REV 9\"\n",
            .plan = "[Setting]\nCOMANDINDEX=1,2,3\nDISP_TYPE=1\nLOOP_NUM=1\n"
                    "[1]\nCOMMANDTYPE=1\nATCOMMAND=AT\nRETURNVALUE=OK\n"
                    "[2]\nCOMMANDTYPE=1\nATCOMMAND=AT+CGMR\nRETURNVALUE=11.608\n"
                    "[3]\nCOMMANDTYPE=1\nATCOMMAND=AT+CSQ\nRETURNVALUE=OK\n",
            .rows = {MakeRow({"Open device", "Open com5", "PASS"}),
                     MakeRow({"1、AT", "OK", "PASS"}),
                     MakeRow({"2、AT+CGMR", " REV 9   ", "FAIL"})},
            .ending = kFailShown,
            .verdict = Verdict::kFail,
            .reason = "AT+CGMR",
            .commands = {{Outcome::kPass, 1, "\r\nOK\r\n"},
                         {Outcome::kFail, 1, "\r\nREV 9\r\n\r\nOK\r\n"}},
            // The firmware check failed before the plan asked for the IMEI.
            .attributes = ImeiFrom(results::kImeiFromStation),
            .imeiAsked = 1,
            .extra = MismatchFailsAtOnce,
        },
        {
            .name = "SilentCommandSentSixTimes",
            .card = "AT+CGSN: silent\n",
            .plan = "[Setting]\nCOMANDINDEX=4\nDISP_TYPE=0\nLOOP_NUM=1\n"
                    "[4]\nDISCRIPTION=IMEI\nCOMMANDTYPE=2\nTIMEOUT=100\nATCOMMAND=AT+CGSN\n",
            .rows = {MakeRow({"Open device", "PASS"}), MakeRow({"1、IMEI", "FAIL"})},
            .ending = kFailShown,
            .verdict = Verdict::kFail,
            .reason = "AT+CGSN",
            .commands = {{Outcome::kFail, 6, ""}},
            .imeiAsked = 6,
            .extra = SilentCommand,
        },
        {
            // Type 3 and a missing type are judged neither way; numbers keep run positions.
            .name = "AnsweredCommandsOfOtherTypes",
            .plan = "[Setting]\nCOMANDINDEX=1,2,3,4\nDISP_TYPE=0\nLOOP_NUM=1\n"
                    "[1]\nDISCRIPTION=one\nCOMMANDTYPE=1\nATCOMMAND=AT\nRETURNVALUE=OK\n"
                    "[2]\nDISCRIPTION=two\nCOMMANDTYPE=3\nATCOMMAND=AT+CSQ\n"
                    "[3]\nDISCRIPTION=three\nATCOMMAND=AT+COPS?\n"
                    "[4]\nDISCRIPTION=four\nCOMMANDTYPE=1\nATCOMMAND=AT\nRETURNVALUE=OK\n",
            .rows = {MakeRow({"Open device", "PASS"}), MakeRow({"1、one", "PASS"}),
                     MakeRow({"4、four", "PASS"})},
            .ending = kPassShown,
            .verdict = Verdict::kPass,
            .commands = {{Outcome::kPass, 1, "\r\nOK\r\n"},
                         {Outcome::kNone, 1, "\r\n+CSQ: 17,99\r\n\r\nOK\r\n"},
                         {Outcome::kNone, 1, "\r\n+COPS: 0,0,\"SIMNET\",2\r\n\r\nOK\r\n"},
                         {Outcome::kPass, 1, "\r\nOK\r\n"}},
            .attributes = ImeiFrom(results::kImeiFromStation),
            .imeiAsked = 1,
            .extra = OtherTypes,
        },
        // ---- Measurements with limits, and identities checked ----
        {
            .name = "MeasuredWithinItsLimits",
            .plan = MeasuringPlan("MEASURE=RSSI\nLOW=10\nHIGH=31\nUNIT=asu\n"),
            .rows = {MakeRow({"Open device", "PASS"}), MakeRow({"1、signal", "PASS"}),
                     MakeRow({"2、last", "PASS"})},
            .ending = kPassShown,
            .verdict = Verdict::kPass,
            .commands = {{Outcome::kPass, 1, "\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
                          "RSSI=17 in [10, 31] asu PASS"},
                         {Outcome::kPass, 1, "\r\nOK\r\n"}},
            .attributes = ImeiFrom(results::kImeiFromStation),
            .imeiAsked = 1,
        },
        {
            .name = "MeasuredBelowItsLowFailsAtOnce",
            .card = "AT+CSQ: reply=\"+CSQ: 5,99\"\n",
            .plan = MeasuringPlan("MEASURE=RSSI\nLOW=10\nHIGH=31\n"),
            .rows = {MakeRow({"Open device", "PASS"}), MakeRow({"1、signal", "FAIL"})},
            .ending = kFailShown,
            .verdict = Verdict::kFail,
            .reason = "RSSI 5 below LOW 10",
            .commands = {{Outcome::kFail, 1, "\r\n+CSQ: 5,99\r\n\r\nOK\r\n",
                          "RSSI=5 in [10, 31] - FAIL"}},
            .attributes = ImeiFrom(results::kImeiFromStation),
            .imeiAsked = 1,
            .extra =
                [](const Played& played) {
                    // The reply +CSQ: 5,99 gives 5, below LOW 10. The OK in the reply matches
                    // RETURNVALUE, yet the limit fails the command, and a measured failure is as
                    // final as a mismatch.
                    EXPECT_EQ(played.timesReceived("AT+CSQ"), 1) << "no resend";
                    // The failed command is the first one, so there is no passed command before it
                    // to pause after.
                    EXPECT_TRUE(played.pauses.empty()) << "nothing after a failure";
                },
        },
        {
            .name = "MeasuredWithoutANumber",
            .card = "AT+CSQ: reply=\"+CSQ: none\"\n",
            .plan = MeasuringPlan("MEASURE=RSSI\nLOW=10\n"),
            .rows = {MakeRow({"Open device", "PASS"}), MakeRow({"1、signal", "FAIL"})},
            .ending = kFailShown,
            .verdict = Verdict::kFail,
            .reason = "RSSI: no number in the reply",
            .commands = {{Outcome::kFail, 1, "\r\n+CSQ: none\r\n\r\nOK\r\n",
                          "RSSI=none in [10, none] - FAIL"}},
            .attributes = ImeiFrom(results::kImeiFromStation),
            .imeiAsked = 1,
        },
        {
            .name = "MeasuredByAPatternWithoutAMatch",
            .plan = MeasuringPlan("MEASURE=BER\nPATTERN=BER=(\\d+)\n"),
            .rows = {MakeRow({"Open device", "PASS"}), MakeRow({"1、signal", "FAIL"})},
            .ending = kFailShown,
            .verdict = Verdict::kFail,
            .reason = "BER: PATTERN found nothing",
            .commands = {{Outcome::kFail, 1, "\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
                          "BER=none in [none, none] - FAIL"}},
            .attributes = ImeiFrom(results::kImeiFromStation),
            .imeiAsked = 1,
        },
        {
            .name = "ImeiWithAWrongCheckDigit",
            .card = "set imei=354237065082227\n",
            .plan = "[Setting]\nCOMANDINDEX=1\nDISP_TYPE=0\nLOOP_NUM=1\n"
                    "[1]\nDISCRIPTION=imei\nCOMMANDTYPE=2\nATCOMMAND=AT+CGSN\nCHECK=IMEI\n",
            .rows = {MakeRow({"Open device", "PASS"}), MakeRow({"1、imei", "FAIL"})},
            .ending = kFailShown,
            .verdict = Verdict::kFail,
            .reason = "IMEI 354237065082227: check digit",
            .commands = {{Outcome::kFail, 1, "\r\n354237065082227\r\n\r\nOK\r\n",
                          "IMEI=354237065082227 FAIL"}},
            .attributes = ImeiFrom(results::kImeiFromPlan, "354237065082227"),
            .imeiAsked = 1,
        },
        {
            .name = "ValidImei",
            .plan = "[Setting]\nCOMANDINDEX=1\nDISP_TYPE=0\nLOOP_NUM=1\n"
                    "[1]\nDISCRIPTION=imei\nCOMMANDTYPE=2\nATCOMMAND=AT+CGSN\nCHECK=IMEI\n",
            // A command of type 2 shows its reply.
            .rows = {MakeRow({"Open device", "PASS"}), MakeRow({"1、imei", " 354237065082224   "})},
            .ending = kPassShown,
            .verdict = Verdict::kPass,
            .commands = {{Outcome::kPass, 1, "\r\n354237065082224\r\n\r\nOK\r\n",
                          "IMEI=354237065082224 PASS"}},
            .attributes = ImeiFrom(results::kImeiFromPlan),
            .imeiAsked = 1,
        },
        StoppedBy("MeasuringKeysWrong",
                  "[9]\nCOMMANDTYPE=1\nATCOMMAND=AT+CSQ\nRETURNVALUE=OK\nMEASURE=RSSI\nLOW=31\n"
                  "HIGH=10\n",
                  "[9] 的LOW有误: LOW 31 is above HIGH 10，请修改test.ini!"),
        StoppedBy("MeasuringPatternRE2Refuses",
                  "[9]\nCOMMANDTYPE=2\nATCOMMAND=AT+CSQ\nMEASURE=RSSI\nPATTERN=(\\d+\n",
                  "[9] 的PATTERN有误: PATTERN \"(\\d+\": RE2 refuses it: missing ): (\\d+，请修改"
                  "test.ini!"),
        StoppedBy("MissingSection", "", kNoCommand),
        StoppedBy("EmptyCommand", "[9]\nCOMMANDTYPE=1\nATCOMMAND=\n", kNoCommand),
        StoppedBy("TextLongerThanTheSendBuffer",
                  "[9]\nCOMMANDTYPE=1\nATCOMMAND=AT+CGDCONT\nSETVALUE=1,\"IP\",\"" +
                      std::string(120, 'a') + "\"\n",
                  "[9] 的命令超过127字节，无法发送，请修改test.ini!"),
        {
            .name = "NoCardPort",
            .plan = OneCommandPlan("AT", 1, 1000),
            .play = Play::kWithoutPort,
            .rows = {MakeRow({"Find device", "Find no device", "FAIL"})},
            .ending = kFailShown,
            .verdict = Verdict::kFail,
            .reason = "no device",
            .commands = {},
            .extra = SixQueriesForThePort,
        },
        {
            .name = "CardPulledMidPass",
            .card = "AT+CGMR: delay=3000\n",
            .plan = "[Setting]\nCOMANDINDEX=1,2\nDISP_TYPE=1\nLOOP_NUM=1\n"
                    "[1]\nCOMMANDTYPE=1\nTIMEOUT=5000\nATCOMMAND=AT+CGMR\nRETURNVALUE=OK\n"
                    "[2]\nCOMMANDTYPE=1\nATCOMMAND=AT\nRETURNVALUE=OK\n",
            .play = Play::kPullCard,
            .rows = {MakeRow({"Open device", "Open com5", "PASS"}),
                     MakeRow({"1、AT+CGMR", "", "FAIL"})},
            .ending = kFailShown,
            .verdict = Verdict::kFail,
            .reason = "AT+CGMR",
            .commands = {{Outcome::kFail, 6, ""}},
        },
        {
            // The stopped pass writes no more rows and no verdict.
            .name = "WindowClosedMidPass",
            .card = "AT+CGMR: delay=4000\n",
            .plan = OneCommandPlan("AT+CGMR", 1, 5000),
            .play = Play::kCloseWindow,
            .rows = {MakeRow({"Open device", "Open com5", "PASS"})},
            .ending = kWindowClosed,
            .verdict = Verdict::kNone,
            .reason = "stopped",
            .commands = {{Outcome::kNone, 1, ""}},
            .extra = ClosedWindow,
        },
        // ---- Every record names its card ----
        {
            .name = "SimQueryFailsBeforeTheImeiSoTheStationAsks",
            .card = "set imei=860000000000123\n",
            .plan = "[Setting]\nCOMANDINDEX=1,2\nDISP_TYPE=1\nLOOP_NUM=1\n"
                    "[1]\nCOMMANDTYPE=1\nATCOMMAND=AT+CIMI\nRETURNVALUE=460\n"
                    "[2]\nCOMMANDTYPE=2\nATCOMMAND=AT+CGSN\n",
            .rows = {MakeRow({"Open device", "Open com5", "PASS"}),
                     MakeRow({"1、AT+CIMI", " ERROR ", "FAIL"})},
            .ending = kFailShown,
            .verdict = Verdict::kFail,
            .reason = "AT+CIMI",
            .commands = {{Outcome::kFail, 1, "\r\nERROR\r\n"}},
            .attributes = ImeiFrom(results::kImeiFromStation, "860000000000123"),
            .imeiAsked = 1,
            .extra = QueryAddsNoPauseToAFailure,
        },
        {
            // The attribute a RECORD=IMEI command gives names the card, not the reply to the
            // plan's own AT+CGSN; the station asks nothing.
            .name = "RecordImeiNamesTheCard",
            .card = "AT+XSN: reply=\"SN-0042\"\n",
            .plan = "[Setting]\nCOMANDINDEX=1,2\nDISP_TYPE=1\nLOOP_NUM=1\n"
                    "[1]\nCOMMANDTYPE=2\nATCOMMAND=AT+CGSN\n"
                    "[2]\nCOMMANDTYPE=2\nATCOMMAND=AT+XSN\nRECORD=IMEI\n",
            .rows = {MakeRow({"Open device", "Open com5", "PASS"}),
                     MakeRow({"1、AT+CGSN", " 354237065082224   ", "PASS"}),
                     MakeRow({"2、AT+XSN", " SN-0042   ", "PASS"})},
            .ending = kPassShown,
            .verdict = Verdict::kPass,
            .commands = {{Outcome::kPass, 1, "\r\n354237065082224\r\n\r\nOK\r\n"},
                         {Outcome::kPass, 1, "\r\nSN-0042\r\n\r\nOK\r\n"}},
            .attributes = ImeiFrom(results::kImeiFromPlan, "SN-0042"),
            .imeiAsked = 1,
        },
        {
            // Asking a card that no longer answers would only hold the verdict back.
            .name = "CardStoppedAnsweringIsNotAsked",
            .card = "AT+CSQ: silent\n",
            .plan = "[Setting]\nCOMANDINDEX=1,2\nDISP_TYPE=0\nLOOP_NUM=1\n"
                    "[1]\nDISCRIPTION=one\nCOMMANDTYPE=1\nATCOMMAND=AT\nRETURNVALUE=OK\n"
                    "[2]\nDISCRIPTION=two\nCOMMANDTYPE=2\nTIMEOUT=100\nATCOMMAND=AT+CSQ\n",
            .rows = {MakeRow({"Open device", "PASS"}), MakeRow({"1、one", "PASS"}),
                     MakeRow({"2、two", "FAIL"})},
            .ending = kFailShown,
            .verdict = Verdict::kFail,
            .reason = "AT+CSQ",
            .commands = {{Outcome::kPass, 1, "\r\nOK\r\n"}, {Outcome::kFail, 6, ""}},
            .imeiAsked = 0,
        },
        {
            .name = "StationQueryAnsweredSlowly",
            .card = "AT+CGSN: delay=400\n",
            .plan = kPlanWithoutImei,
            .rows = kPlanWithoutImeiRows,
            .ending = kPassShown,
            .verdict = Verdict::kPass,
            .commands = {{Outcome::kPass, 1, "\r\nOK\r\n"}},
            .attributes = ImeiFrom(results::kImeiFromStation),
            .imeiAsked = 1,
            .extra = QueryAddsNoPauseToAPass,
        },
        {
            // Sent once, waited for at most the budget, and the verdict stands.
            .name = "StationQueryAnsweredTooLate",
            .card = "AT+CGSN: delay=1500\n",
            .plan = kPlanWithoutImei,
            .rows = kPlanWithoutImeiRows,
            .ending = kPassShown,
            .verdict = Verdict::kPass,
            .commands = {{Outcome::kPass, 1, "\r\nOK\r\n"}},
            .imeiAsked = 1,
            .extra = QueryAddsNoPauseToAPass,
        },
        {
            .name = "StationQueryAnsweredWithoutAnImei",
            .card = "AT+CGSN: error\n",
            .plan = kPlanWithoutImei,
            .rows = kPlanWithoutImeiRows,
            .ending = kPassShown,
            .verdict = Verdict::kPass,
            .commands = {{Outcome::kPass, 1, "\r\nOK\r\n"}},
            .imeiAsked = 1,
        },
        {
            // The source of the IMEI is the station's to say: a reply is never kept under it.
            .name = "PlanCannotRecordTheImeiSource",
            .card = "AT+CGSN: error\n",
            .plan = "[Setting]\nCOMANDINDEX=1\nDISP_TYPE=1\nLOOP_NUM=1\n"
                    "[1]\nCOMMANDTYPE=2\nATCOMMAND=AT+CGMR\nRECORD=imeiSource\n",
            .rows = {MakeRow({"Open device", "Open com5", "PASS"}),
                     MakeRow({"1、AT+CGMR", " 11.608.09.01.21   ", "PASS"})},
            .ending = kPassShown,
            .verdict = Verdict::kPass,
            .commands = {{Outcome::kPass, 1, "\r\n11.608.09.01.21\r\n\r\nOK\r\n"}},
            .imeiAsked = 1,
        },
    };
}

// GoogleTest uses what RowName returns as the end of each test's name, so the names must be unique
// and consist of letters, digits and underscores. The rows are built when the tests are
// registered, after this file's globals have been initialized.
INSTANTIATE_TEST_SUITE_P(StationRun, PlayedPass, ::testing::ValuesIn(Scenarios()),
                         RowName<PassScenario>);

}  // namespace
}  // namespace station_test
