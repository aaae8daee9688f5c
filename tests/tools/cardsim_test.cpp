/*
 * Checks a simulated modem card on two levels. The tables first drive its parts directly: scripts
 * are parsed, a responder answers command lines in order, drawn values are read back as numbers,
 * and incoming bytes and program arguments are cut and checked. The later tests start the real
 * program on a temporary device directory, follow its links to a pty and talk to it as a host
 * would. They control its power through signals or the relay port and wait on links or the event
 * log before they go on, since the program runs beside the test.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/cardsim_harness.h"
#include "tests/common/table_rows.h"
#include "tools/cardsim/command_lines.h"
#include "tools/cardsim/options.h"
#include "tools/cardsim/responder.h"
#include "tools/cardsim/script.h"

namespace {

using namespace std::chrono_literals;
using namespace harness;
using harness::PrintTo;

// A failure is reported with the script's line and reason, but the test goes on with an empty
// script, as a function that returns a value cannot use the fatal ASSERT macros.
cardsim::Script MustParse(std::string_view text) {
    cardsim::ScriptError error;
    std::optional<cardsim::Script> script = cardsim::ParseScript(text, &error);
    EXPECT_TRUE(script) << "line " << error.line << ": " << error.message;
    return script ? *script : cardsim::Script{};
}

// A reply as one string: the wire bytes, with markers for what happens besides them.
std::string Render(const cardsim::Reply& reply) {
    // A silent reply is rendered as the marker alone, whatever else the reply may hold.
    if (reply.silent) {
        return "<silent>";
    }
    // The parts are put in sending order: echo, unsolicited lines, the pause, then the body. A
    // modified ATE0 thus reads "ATE0\r", "\r\n^RSSI: 5\r\n", "<delay 50>", "\r\nOK\r\n". An
    // endless reply shows each of its lines once, in the order they repeat.
    std::string out = reply.echo;
    for (const std::string& urc : reply.urcs) {
        out += cardsim::Frame(urc);
    }
    if (reply.delayMs > 0) {
        out += "<delay " + std::to_string(reply.delayMs) + ">";
    }
    out += reply.body;
    if (!reply.endless.empty()) {
        out += "<endless";
        for (const std::string& line : reply.endless) {
            out += " " + line;
        }
        out += ">";
    }
    return out;
}

// --- The AT responder: conversations of command lines and the replies they get ---

struct Step {
    // The command is given without its closing CR, as the responder gets it once the line has been
    // cut.
    std::string command;
    std::string expected;
};

// The steps of one conversation share a responder, so echo, settings and script counts carry over
// from step to step. Reordering the steps changes the replies.
struct Conversation {
    const char* name;
    const char* script;
    std::vector<Step> steps;
};

// The filler expected from size=N: the digits 0 to 9 over and over, so Sized(12) is
// "012345678901". A lost or doubled stretch shows up as a break in the count.
std::string Sized(std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += static_cast<char>('0' + i % 10);
    }
    return out;
}

// With echo on a reply starts with the command and its CR, then each line stands between CR LF
// pairs: AT gives "AT\r" followed by "\r\nOK\r\n". Most rows begin with ATE0 to drop the echo from
// later steps, and ATE0 is still echoed itself. An empty script leaves the card's own answers in
// place; a script rule with a count gives way to the next matching rule, or to those answers, when
// it is used up.
const std::vector<Conversation> kConversations = {
    {"EchoOnAfterPowerOn", "", {{"AT", "AT\r\r\nOK\r\n"}}},
    {"EchoKeepsTheBytesAsSent", "", {{"at+csq", "at+csq\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n"}}},
    {"Ate0IsItselfEchoedThenEchoStops", "", {{"ATE0", "ATE0\r\r\nOK\r\n"}, {"AT", "\r\nOK\r\n"}}},
    {"Ate1IsNotEchoedThenEchoResumes",
     "",
     {{"ATE0", "ATE0\r\r\nOK\r\n"}, {"ATE1", "\r\nOK\r\n"}, {"AT", "AT\r\r\nOK\r\n"}}},
    {"AtzRestoresEcho",
     "",
     {{"ate0", "ate0\r\r\nOK\r\n"}, {"ATZ", "\r\nOK\r\n"}, {"AT", "AT\r\r\nOK\r\n"}}},
    {"BlankLineOnlyEchoesItsCr", "", {{"", "\r"}, {"ATE0", "ATE0\r\r\nOK\r\n"}, {"", ""}}},
    {"BlanksAroundTheCommandIgnored",
     "",
     {{" AT+CSQ ", " AT+CSQ \r\r\n+CSQ: 17,99\r\n\r\nOK\r\n"}}},
    {"IdentityQueries",
     "",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
      {"AT+CGSN", "\r\n354237065082224\r\n\r\nOK\r\n"},
      {"AT+GSN", "\r\n354237065082224\r\n\r\nOK\r\n"},
      {"AT+CGMR", "\r\n11.608.09.01.21\r\n\r\nOK\r\n"},
      {"AT+CGMI", "\r\ncardsim\r\n\r\nOK\r\n"},
      {"AT+CGMM", "\r\nCS-3G\r\n\r\nOK\r\n"},
      {"ATI",
       "\r\nManufacturer: cardsim\r\n\r\nModel: CS-3G\r\n\r\nRevision: 11.608.09.01.21\r\n"
       "\r\nIMEI: 354237065082224\r\n\r\n+GCAP: +CGSM,+DS,+ES\r\n\r\nOK\r\n"}}},
    {"NetworkQueries",
     "",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+CREG?", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
      {"AT+CREG=2", "\r\nOK\r\n"},
      {"AT+CREG?", "\r\n+CREG: 2,1\r\n\r\nOK\r\n"},
      {"AT+COPS?", "\r\n+COPS: 0,0,\"SIMNET\",2\r\n\r\nOK\r\n"},
      {"AT+CGACT=1,1", "\r\nOK\r\n"},
      {"AT+CGACT?", "\r\n+CGACT: 1,1\r\n\r\nOK\r\n"},
      {"AT+CGACT=7", "\r\nERROR\r\n"}}},
    {"SettingsStoredAndQueried",
     "",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+CMGF=1", "\r\nOK\r\n"},
      {"at+cmgf?", "\r\n+CMGF: 1\r\n\r\nOK\r\n"},
      {"AT+CMGF=2", "\r\nERROR\r\n"},
      {"AT+CMEE=2", "\r\nOK\r\n"},
      {"AT+CMEE?", "\r\n+CMEE: 2\r\n\r\nOK\r\n"}}},
    {"UnknownCommandsAnswerError",
     "",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+NOSUCH", "\r\nERROR\r\n"},
      {"HELLO", "\r\nERROR\r\n"},
      {"AT+CSQ?", "\r\nERROR\r\n"}}},
    {"NoSimFollowsTheErrorMode",
     "set sim=absent",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+CPIN?", "\r\n+CME ERROR: 10\r\n"},
      {"AT+CMEE=2", "\r\nOK\r\n"},
      {"AT+CPIN?", "\r\n+CME ERROR: SIM not inserted\r\n"},
      {"AT+CMEE=0", "\r\nOK\r\n"},
      {"AT+CPIN?", "\r\nERROR\r\n"}}},
    {"ProfileSettings",
     "set sim=pin imei=490154203237518 csq=31,0 revision=\"V1.0 build: 7\" echo=off",
     {{"AT+CPIN?", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"},
      {"AT+GSN", "\r\n490154203237518\r\n\r\nOK\r\n"},
      {"AT+CSQ", "\r\n+CSQ: 31,0\r\n\r\nOK\r\n"},
      {"AT+CGMR", "\r\nV1.0 build: 7\r\n\r\nOK\r\n"}}},
    {"ReplyLinesReplaceTheCardsOwn",
     "at+csq: reply=\"+CSQ: 5,99\"\nAT+CGMR: reply=\"line one\" reply=\"line two\"",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+CSQ", "\r\n+CSQ: 5,99\r\n\r\nOK\r\n"},
      {"AT+CGMR", "\r\nline one\r\n\r\nline two\r\n\r\nOK\r\n"}}},
    {"FinalResults",
     "AT+A: error\nAT+B: cme=14\nAT+C: final=\"NO CARRIER\"\nAT+D: reply=\"+D: 1\" cme=3",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+A", "\r\nERROR\r\n"},
      {"AT+B", "\r\n+CME ERROR: 14\r\n"},
      {"AT+C", "\r\nNO CARRIER\r\n"},
      {"AT+D", "\r\n+D: 1\r\n\r\n+CME ERROR: 3\r\n"}}},
    {"ScriptedErrorLeavesTheCardsStateAlone",
     "ATE0: error",
     {{"ATE0", "ATE0\r\r\nERROR\r\n"}, {"AT", "AT\r\r\nOK\r\n"}}},
    {"ModifiersKeepTheCardsOwnReply",
     "ATE0: delay=50 urc=\"^RSSI: 5\"",
     {{"ATE0", "ATE0\r\r\n^RSSI: 5\r\n<delay 50>\r\nOK\r\n"}, {"AT", "\r\nOK\r\n"}}},
    {"RawBytesWithEscapes",
     "AT+CSQ: raw=\"\\r\\n+CSQ: 9,9\\r\\r\\n\\x30\\r\"",
     {{"ATE0", "ATE0\r\r\nOK\r\n"}, {"AT+CSQ", "\r\n+CSQ: 9,9\r\r\n0\r"}}},
    {"OversizeReplyIsOneLongLine",
     "AT+BIG: size=300",
     {{"ATE0", "ATE0\r\r\nOK\r\n"}, {"AT+BIG", "\r\n" + Sized(300) + "\r\n\r\nOK\r\n"}}},
    {"ForcedEchoAndForcedSilenceOfEcho",
     "AT+CSQ: echo\nAT: noecho",
     {{"AT", "\r\nOK\r\n"},
      {"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+CSQ", "AT+CSQ\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n"}}},
    {"SilentCountThenNormal",
     "AT+CGSN: silent=2",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+CGSN", "<silent>"},
      {"at+cgsn", "<silent>"},
      {"AT+CGSN", "\r\n354237065082224\r\n\r\nOK\r\n"}}},
    {"TimesFallsThroughToTheNextRule",
     "AT+CPIN?: cme=14 times=2\nAT+CPIN?: reply=\"+CPIN: SIM PIN\" times=1",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+CPIN?", "\r\n+CME ERROR: 14\r\n"},
      {"AT+CPIN?", "\r\n+CME ERROR: 14\r\n"},
      {"AT+CPIN?", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"},
      {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"}}},
    {"SilentSendsNoEchoEither", "AT: silent", {{"AT", "<silent>"}}},
    {"EndlessRepeatsItsLines",
     "AT+X: endless reply=\"^FLOW: 1\" reply=\"^FLOW: 2\"\nAT+CSQ: endless\nAT+Y: endless",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"AT+X", "<endless ^FLOW: 1 ^FLOW: 2>"},
      {"AT+CSQ", "<endless +CSQ: 17,99>"},
      {"AT+Y", "<endless +ENDLESS>"}}},
    {"PrefixRuleMatchesAnyArguments",
     "AT+CGDCONT=*: reply=\"stored\"",
     {{"ATE0", "ATE0\r\r\nOK\r\n"},
      {"at+cgdcont=1,\"IP\",\"cmnet\"", "\r\nstored\r\n\r\nOK\r\n"},
      {"AT+CGDCONT?", "\r\nERROR\r\n"}}},
    {"ExactRuleDoesNotMatchLongerCommands",
     "AT+CSQ: error",
     {{"ATE0", "ATE0\r\r\nOK\r\n"}, {"AT+CSQ=?", "\r\nERROR\r\n"}, {"AT+CS", "\r\nERROR\r\n"}}},
    {"ColonInsideQuotedArgumentsOfTheKey",
     "AT+COPS=1,0,\"a: b\": reply=\"picked\"",
     {{"ATE0", "ATE0\r\r\nOK\r\n"}, {"AT+COPS=1,0,\"A: B\"", "\r\npicked\r\n\r\nOK\r\n"}}},
    {"CrlfScriptWithCommentsAndBlankLines",
     "# a comment\r\n\r\n   \r\n  AT+CSQ: reply=\"+CSQ: 1,1\"  \r\n",
     {{"ATE0", "ATE0\r\r\nOK\r\n"}, {"AT+CSQ", "\r\n+CSQ: 1,1\r\n\r\nOK\r\n"}}},
};

class ResponderConversation : public ::testing::TestWithParam<Conversation> {};

TEST_P(ResponderConversation, RepliesInOrder) {
    // The responder is made outside the loop because the steps build on one another.
    cardsim::Responder responder(MustParse(GetParam().script));
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("command '" + step.command + "'");
        EXPECT_EQ(Visible(Render(responder.Answer(step.command))), Visible(step.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ResponderConversation, ::testing::ValuesIn(kConversations),
                         RowName<Conversation>);

// --- Power-on: echo comes back on, script counts carry on ---

TEST(ResponderPowerOn, RestoresEchoAndErrorModeButNotScriptCounts) {
    // The script's single silence is used up before the power cycle. If PowerOn reset the count,
    // the next AT+CGSN would be silent again. Echo and the error mode do go back: the command is
    // echoed and AT+CMEE? reports 1 after having been set to 0.
    cardsim::Responder responder(MustParse("AT+CGSN: silent=1"));
    responder.Answer("ATE0");
    responder.Answer("AT+CMEE=0");
    EXPECT_TRUE(responder.Answer("AT+CGSN").silent);
    responder.PowerOn();
    EXPECT_EQ(Visible(Render(responder.Answer("AT+CGSN"))),
              Visible("AT+CGSN\r\r\n354237065082224\r\n\r\nOK\r\n"));
    EXPECT_EQ(Visible(Render(responder.Answer("AT+CMEE?"))),
              Visible("AT+CMEE?\r\r\n+CMEE: 1\r\n\r\nOK\r\n"));
}

// --- Script lines that are refused, with the line and the reason ---

struct BadScript {
    // The message is only a part of what the parser says, so wording around it may change, while
    // the line number must match exactly.
    const char* name;
    const char* text;
    int line;
    const char* message;
};

const std::vector<BadScript> kBadScripts = {
    {"MissingColon", "AT+CSQ reply=x", 1, "expected 'COMMAND: actions'"},
    {"NoAction", "AT+CSQ:", 1, "no action"},
    {"UnknownAction", "AT+CSQ: bogus", 1, "unknown action 'bogus'"},
    {"UnknownActionWithValue", "AT+CSQ: bogus=1", 1, "unknown action 'bogus'"},
    {"ValueMissing", "AT+CSQ: delay", 1, "delay needs a value"},
    {"DelayNotANumber", "AT+CSQ: delay=soon", 1, "delay wants a number"},
    {"DelayNegative", "AT+CSQ: delay=-5", 1, "delay wants a number"},
    {"SizeZero", "AT+X: size=0", 1, "size wants a number from 1"},
    {"UnterminatedQuote", "AT+CSQ: reply=\"+CSQ: 1", 1, "unterminated quoted string"},
    {"UnknownEscape", "AT+CSQ: reply=\"\\q\"", 1, "unknown escape \\q"},
    {"ShortHexEscape", "AT+CSQ: raw=\"\\x4\"", 1, "\\x wants two hex digits"},
    {"TwoFinals", "AT+X: error cme=3", 1, "more than one final result"},
    {"SilentWithReply", "AT+X: silent reply=x", 1, "silent sends nothing"},
    {"SilentCountWithTimes", "AT+X: silent=2 times=3", 1, "silent=N already counts"},
    {"RawWithReply", "AT+X: raw=\"x\" reply=y", 1, "raw= is the whole reply"},
    {"SizeWithReply", "AT+X: size=10 reply=y", 1, "size= and reply= both"},
    {"EndlessWithFinal", "AT+X: endless error", 1, "never sends a final result"},
    {"ActionTwice", "AT+X: delay=1 delay=2", 1, "delay given twice"},
    {"FlagWithValue", "AT+X: echo=on", 1, "echo takes no value"},
    {"NotACommand", "HELLO: reply=x", 1, "expected a command starting with AT"},
    {"UnknownSetting", "set colour=red", 1, "unknown setting 'colour'"},
    {"BadSimState", "set sim=maybe", 1, "sim= wants ready, pin, puk or absent"},
    {"ShortImei", "set imei=12345", 1, "imei= wants 15 digits"},
    {"BadCsq", "set csq=17", 1, "csq= wants rssi,ber"},
    {"UrcWithoutText", "urc after=5", 1, "urc needs text="},
    {"UrcZeroPeriod", "urc text=x every=0", 1, "every wants a number from 1"},
    {"LineNumberCountsCommentsAndBlanks", "# c\n\nAT: reply=x\r\nAT+Y: nope", 4,
     "unknown action 'nope'"},
    {"CsqUnknownDistribution", "set csq=gauss(20,2),99", 1, "unknown distribution 'gauss'"},
    {"CsqDistributionWithoutBer", "set csq=normal(20,2)", 1, "csq= wants rssi,ber"},
    {"CsqNegativeSd", "set csq=normal(20,-2.5),99", 1, "normal wants an SD above 0"},
    {"CsqDecimals", "set csq=normal(20,2,dp=1),99", 1, "csq= draws a whole rssi from 0 to 31"},
    {"CsqBoundsBeyondItsRange", "set csq=normal(20,2,min=32),99", 1, "from 0 to 31"},
    {"SeedNegative", "set seed=-1", 1, "seed= wants a number from 0"},
    {"PlaceholderZeroSd", "AT+X: reply=\"{normal(1,0)}\"", 1, "{normal(1,0)}: normal wants an SD"},
    {"PlaceholderUniformUpsideDown", "AT+X: reply=\"{uniform(5,5)}\"", 1,
     "uniform wants LOW below HIGH"},
    {"PlaceholderMissingSd", "AT+X: reply=\"{normal(1)}\"", 1, "normal wants MEAN,SD before"},
    {"PlaceholderNotANumber", "AT+X: reply=\"{normal(1,x)}\"", 1, "'x' is not a number"},
    {"PlaceholderInfinite", "AT+X: reply=\"{normal(inf,1)}\"", 1, "'inf' is not a number"},
    {"PlaceholderHuge", "AT+X: reply=\"{normal(1e10,1)}\"", 1, "from -1e9 to 1e9"},
    {"PlaceholderUnknown", "AT+X: reply=\"{rssi}\"", 1, "{rssi}: expected normal(MEAN,SD)"},
    {"PlaceholderUnclosed", "AT+X: reply=\"+CSQ: {normal(1,2),99\"", 1, "a { without its }"},
    {"PlaceholderUnknownOption", "AT+X: reply=\"{normal(1,1,skew=2)}\"", 1,
     "'skew=2' is not one of drift="},
    {"PlaceholderOptionTwice", "AT+X: reply=\"{normal(1,1,dp=1,dp=2)}\"", 1, "dp= given twice"},
    {"PlaceholderTooManyDecimals", "AT+X: reply=\"{normal(1,1,dp=10)}\"", 1,
     "dp= wants a number from 0 to 9"},
    {"PlaceholderDriftNotANumber", "AT+X: reply=\"{normal(1,1,drift=down)}\"", 1,
     "'down' is not a number"},
    {"PlaceholderMinAboveMax", "AT+X: reply=\"{normal(1,1,min=5,max=1)}\"", 1,
     "min= is above max="},
    {"PlaceholderBoundFinerThanItsDecimals", "AT+X: reply=\"{normal(1,1,max=1.5)}\"", 1,
     "no more decimals than dp= gives"},
    {"PlaceholderErrorNamesItsLine", "set seed=1\nAT: reply=x\nAT+X: reply=\"{normal(20,-2)}\"", 3,
     "normal wants an SD above 0"},
};

class ScriptRefused : public ::testing::TestWithParam<BadScript> {};

TEST_P(ScriptRefused, NamesLineAndReason) {
    cardsim::ScriptError error;
    // The parser must return no script at all, not the part it read before the fault.
    EXPECT_FALSE(cardsim::ParseScript(GetParam().text, &error));
    EXPECT_EQ(error.line, GetParam().line);
    EXPECT_NE(error.message.find(GetParam().message), std::string::npos) << error.message;
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptRefused, ::testing::ValuesIn(kBadScripts),
                         RowName<BadScript>);

// --- Drawn values: answers of a responder, read back as numbers ---

// The numbers of `count` answers to the command. Each reply line must match the pattern, whose
// first group is the number. The card is powered off and on half-way, as between two passes.
std::vector<double> Draws(const std::string& script, const std::string& command,
                          const std::string& pattern, int count) {
    cardsim::Responder responder(MustParse("set echo=off\n" + script));
    // The pattern gets the line framing and the closing OK around it and must match the whole
    // body. Extra text, a missing OK or a number in the wrong format therefore counts as a
    // failure.
    std::regex framed("\r\n" + pattern + "\r\n\r\nOK\r\n");
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        // With 400 answers the power cycle comes before the 201st, so a responder that restarted
        // its drift there would show it in the values.
        if (i == count / 2) {
            responder.PowerOn();
        }
        std::string body = responder.Answer(command).body;
        std::smatch match;
        // Stops at the first answer of the wrong shape and returns the values so far. The list is
        // then shorter than count, which is why callers check its size before they compute
        // anything.
        if (!std::regex_match(body, match, framed)) {
            ADD_FAILURE() << "'" << Visible(body) << "' does not match " << pattern;
            return values;
        }
        values.push_back(std::strtod(match[1].str().c_str(), nullptr));
    }
    return values;
}

// An empty list would divide zero by zero and give NaN. The tests that use this assert 400 values
// first.
double Mean(std::span<const double> values) {
    double sum = 0;
    for (double value : values) {
        sum += value;
    }
    return sum / static_cast<double>(values.size());
}

// Divides by one less than the count, the usual estimate when the mean comes from the same values.
// It needs at least two of them.
double Sd(std::span<const double> values) {
    double mean = Mean(values);
    double squares = 0;
    for (double value : values) {
        squares += (value - mean) * (value - mean);
    }
    return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

// Takes digits only, so a signal value with a minus sign or decimals does not match and fails the
// test.
constexpr const char* kCsqNumber = R"(\+CSQ: (\d+),99)";

struct DrawnForm {
    const char* name;
    const char* script;
    const char* command;
    const char* line;  // the reply line as a regular expression, its first group a number
};

// In a reply text {{ stands for one literal brace: "{{{uniform(1,2,dp=1)}}" gives a brace, a value
// and a brace, such as "{1.4}". The patterns also pin the number format: three decimals for dp=3,
// none by default, and no minus sign on a value rounded to zero, so neither "-0" nor "-0.00"
// passes. The long seed is the largest number an unsigned 64-bit integer holds.
const std::vector<DrawnForm> kDrawnForms = {
    {"CsqNormal", "set csq=normal(20,2.5),99", "AT+CSQ", kCsqNumber},
    {"CsqUniformDriftingWithBlanks", "set csq=\"uniform( 10 , 20 , drift=0.1 ),0\"", "AT+CSQ",
     R"(\+CSQ: (\d+),0)"},
    {"CsqNarrowedAndSeeded", "set seed=18446744073709551615 csq=normal(20,9,min=10,max=25),99",
     "AT+CSQ", R"(\+CSQ: (1\d|2[0-5]),99)"},
    {"ReplyWholeByDefault", "AT+CSQ: reply=\"+CSQ: {normal(20,2.5)},99\"", "AT+CSQ",
     R"(\+CSQ: (-?\d+),99)"},
    {"ReplyWithDecimals", "AT^VBAT: reply=\"^VBAT: {normal(1.85,0.02,dp=3)} V\"", "at^vbat",
     R"(\^VBAT: (-?\d+\.\d{3}) V)"},
    {"TwoValuesAndLiteralBraces", "AT+X: reply=\"{{{uniform(1,2,dp=1)}} {normal(5,1,min=0)}\"",
     "AT+X", R"(\{([12]\.\d)\} \d+)"},
    {"RoundedToZeroWithoutASign", "AT+X: reply=\"{normal(0,0.3)} {normal(0,0.003,dp=2)}\"", "AT+X",
     R"((0|-?[1-9]\d*) (0\.00|-?(?!0\.00)\d+\.\d\d))"},
    {"PrefixRuleOverSeveralLines",
     "AT+ADC=*: reply=\"+ADC: {uniform(-5,5,dp=1,drift=-0.5,min=-20)}\" reply=\"{{ok}\"",
     "AT+ADC=1", R"(\+ADC: (-?\d+\.\d)\r\n\r\n\{ok\})"},
};

class DrawnValueForms : public ::testing::TestWithParam<DrawnForm> {};

TEST_P(DrawnValueForms, AreReadAndAnsweredInShape) {
    // Draws gives up at the first mismatch, so 50 values mean that 50 answers had the right shape.
    // The values themselves are judged by the tests further down.
    EXPECT_EQ(Draws(GetParam().script, GetParam().command, GetParam().line, 50).size(), 50u);
}

INSTANTIATE_TEST_SUITE_P(Table, DrawnValueForms, ::testing::ValuesIn(kDrawnForms),
                         RowName<DrawnForm>);

TEST(DrawnValues, SameSeedSameValuesAndCardsWithoutOneDiffer) {
    // Every call builds a new responder, so nothing carries over between two results except the
    // seed in the script. An empty seed only leaves a blank first line.
    auto answers = [](const std::string& seed) {
        cardsim::Responder responder(
            MustParse(seed + "\nset csq=normal(20,2.5),99\nAT+X: reply=\"{uniform(0,1,dp=6)}\""));
        std::string replies;
        for (int i = 0; i < 20; ++i) {
            // The two commands take turns, so the comparison covers a distribution in a setting
            // and one in a reply text, drawn from the same card.
            replies += responder.Answer("AT+CSQ").body + responder.Answer("AT+X").body;
        }
        return replies;
    };
    EXPECT_EQ(Visible(answers("set seed=7")), Visible(answers("set seed=7")));
    EXPECT_NE(answers("set seed=7"), answers("set seed=8"));
    // Two cards without a seed could agree by chance, but not in practice: twenty values with six
    // decimals would all have to be the same.
    EXPECT_NE(answers(""), answers("")) << "cards without a seed answer alike";
}

// A normal or uniform draw over many answers has the mean and SD it was asked for. The seeds
// make a run repeatable; the bounds, four to five standard errors wide, hold for any other seed
// but a freak one.
struct Spread {
    const char* name;
    const char* script;
    const char* command;
    const char* line;
    double mean;
    double sd;
};

// A uniform distribution has an SD of its width divided by the square root of 12, so
// uniform(10,20) has mean 15 and SD of about 2.89.
const std::vector<Spread> kSpreads = {
    {"CsqNormal", "set seed=1 csq=normal(20,2.5),99", "AT+CSQ", kCsqNumber, 20, 2.5},
    {"ReplyNormalWithDecimals", "set seed=2\nAT^VBAT: reply=\"^VBAT: {normal(1.85,0.02,dp=3)}\"",
     "AT^VBAT", R"(\^VBAT: (\d\.\d{3}))", 1.85, 0.02},
    {"ReplyUniform", "set seed=3\nAT+X: reply=\"{uniform(10,20,dp=2)}\"", "AT+X", R"((\d+\.\d\d))",
     15, 10 / std::sqrt(12.0)},
};

class DrawnValueSpread : public ::testing::TestWithParam<Spread> {};

TEST_P(DrawnValueSpread, MeanAndSdAsAsked) {
    std::vector<double> values = Draws(GetParam().script, GetParam().command, GetParam().line, 400);
    ASSERT_EQ(values.size(), 400u);
    // Over 400 answers the standard error of the mean is the SD divided by 20, so a quarter of the
    // SD is five of them. The SD itself has an error of about 3.5 percent for a normal draw, which
    // makes 15 percent a little over four.
    EXPECT_NEAR(Mean(values), GetParam().mean, GetParam().sd / 4);
    EXPECT_NEAR(Sd(values), GetParam().sd, GetParam().sd * 0.15);
}

INSTANTIATE_TEST_SUITE_P(Table, DrawnValueSpread, ::testing::ValuesIn(kSpreads), RowName<Spread>);

// Values that the distribution would put beyond the bounds stay on them.
struct Bounds {
    const char* name;
    const char* script;
    const char* command;
    const char* line;
    double low;
    double high;
};

// Each row places the distribution so that many draws fall outside the limits. With normal(30,6)
// the top of 31 is well within one SD, and a drift of -0.5 takes a mean of 20 down to 0 after 40
// answers.
const std::vector<Bounds> kBounds = {
    {"CsqAboveItsTop", "set seed=4 csq=normal(30,6),99", "AT+CSQ", kCsqNumber, 0, 31},
    {"CsqBelowZero", "set seed=5 csq=normal(1,6),99", "AT+CSQ", kCsqNumber, 0, 31},
    {"CsqDriftingBelowZero", "set seed=6 csq=normal(20,2,drift=-0.5),99", "AT+CSQ", kCsqNumber, 0,
     31},
    {"CsqNarrowed", "set seed=7 csq=uniform(0,31,min=10,max=25),99", "AT+CSQ", kCsqNumber, 10, 25},
    {"ReplyBoundedWithDecimals", "set seed=8\nAT+X: reply=\"{normal(0,1,dp=2,min=-0.5,max=0.5)}\"",
     "AT+X", R"((-?\d\.\d\d))", -0.5, 0.5},
};

class DrawnValueBounds : public ::testing::TestWithParam<Bounds> {};

TEST_P(DrawnValueBounds, HoldEveryValue) {
    std::vector<double> values = Draws(GetParam().script, GetParam().command, GetParam().line, 400);
    ASSERT_EQ(values.size(), 400u);
    int onBound = 0;
    for (double value : values) {
        EXPECT_GE(value, GetParam().low);
        EXPECT_LE(value, GetParam().high);
        // Comparing with == is sound here: the limits are whole numbers or halves, which a double
        // holds exactly, and a value held at a limit is read back from the same decimal text.
        onBound += value == GetParam().low || value == GetParam().high;
    }
    // Without this the test would also pass if the draws stayed inside by themselves, and it would
    // say nothing about the limits.
    EXPECT_GT(onBound, 0) << "no value reached a bound, so none was held back";
}

INSTANTIATE_TEST_SUITE_P(Table, DrawnValueBounds, ::testing::ValuesIn(kBounds), RowName<Bounds>);

// drift= moves the mean at each answer of the text, on across power cycles.
struct Drift {
    const char* name;
    const char* script;
    const char* command;
    const char* line;
    double perAnswer;
};

// The rows keep clear of the limits: a mean of 25 falling by 0.02 is still at 17 after 400
// answers, so holding values back does not bend the drift.
const std::vector<Drift> kDrifts = {
    {"CsqDown", "set seed=9 csq=normal(25,1,drift=-0.02),99", "AT+CSQ", kCsqNumber, -0.02},
    {"ReplyUp", "set seed=10\nAT+X: reply=\"{uniform(0,1,dp=3,drift=0.005)}\"", "AT+X",
     R"((\d+\.\d{3}))", 0.005},
};

class DrawnValueDrift : public ::testing::TestWithParam<Drift> {};

TEST_P(DrawnValueDrift, MovesTheMeanByItsStep) {
    std::vector<double> values = Draws(GetParam().script, GetParam().command, GetParam().line, 400);
    ASSERT_EQ(values.size(), 400u);
    std::span<const double> all(values);
    // The last hundred answers lie 300 answers after the first hundred.
    double moved = Mean(all.last(100)) - Mean(all.first(100));
    // For the step of -0.02 the mean should move by -6, give or take 1.5. Had the power cycle in
    // the middle restarted the drift, the groups would lie only 100 answers apart and differ by
    // about -2, which fails.
    double expected = 300 * GetParam().perAnswer;
    EXPECT_NEAR(moved, expected, std::abs(expected) / 4);
}

INSTANTIATE_TEST_SUITE_P(Table, DrawnValueDrift, ::testing::ValuesIn(kDrifts), RowName<Drift>);

// --- Timed unsolicited codes from the script ---

TEST(ScriptTimedUrc, ReadsTextAndTiming) {
    // The second line leaves out both times and writes the keyword in capitals: it is still read,
    // and its period is 0, a value that every= itself refuses.
    cardsim::Script script =
        MustParse("urc text=\"^RSSI: 5\" after=100 every=2000\nURC text=\"^BOOT\"");
    ASSERT_EQ(script.urcs.size(), 2u);
    EXPECT_EQ(script.urcs[0].text, "^RSSI: 5");
    EXPECT_EQ(script.urcs[0].afterMs, 100);
    EXPECT_EQ(script.urcs[0].everyMs, 2000);
    EXPECT_EQ(script.urcs[1].text, "^BOOT");
    EXPECT_EQ(script.urcs[1].everyMs, 0);
}

// --- Cutting the host's bytes into command lines ---

struct Chunking {
    // The chunks stand for separate reads of the port, and the lines are what must come out of all
    // of them together.
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

// Only CR ends a line, and LF is dropped wherever it stands. Two CRs in a row give an empty line,
// and a rest without a CR, such as the "AT+C" at the end of a read, is not handed out. A line over
// kMaxLine loses its tail but ends at its own CR, so the AT after it comes out whole.
const std::vector<Chunking> kChunkings = {
    {"CrEndsALine", {"AT\r"}, {"AT"}},
    {"LfIgnoredAnywhere", {"\nA\nT+CSQ\r\n"}, {"AT+CSQ"}},
    {"LineSplitOverReads", {"AT+C", "SQ", "\r"}, {"AT+CSQ"}},
    {"SeveralLinesInOneRead", {"AT\rATE0\r\rAT+C"}, {"AT", "ATE0", ""}},
    {"NoCrNoLine", {"AT+CSQ"}, {}},
    {"OverlongLineCutButStillEnds",
     {std::string(cardsim::CommandLines::kMaxLine + 10, 'A') + "\rAT\r"},
     {std::string(cardsim::CommandLines::kMaxLine, 'A'), "AT"}},
};

class CommandLineCutting : public ::testing::TestWithParam<Chunking> {};

TEST_P(CommandLineCutting, YieldsLines) {
    // One cutter takes all the chunks, because it has to remember the unfinished line from one
    // read to the next.
    cardsim::CommandLines cutter;
    std::vector<std::string> lines;
    for (const std::string& chunk : GetParam().chunks) {
        for (std::string& line : cutter.Feed(chunk)) {
            lines.push_back(std::move(line));
        }
    }
    EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineCutting, ::testing::ValuesIn(kChunkings),
                         RowName<Chunking>);

// --- Command lines refused with a reason ---

struct BadArguments {
    // The message is compared as a whole, unlike that of a refused script, so the table holds the
    // exact wording.
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// Both ways of writing a value, "--port 0" and "--port=5x", must lead to the same kind of message.
// Port 1 is refused only together with --relay, which needs COM1 for itself.
const std::vector<BadArguments> kBadArguments = {
    {"NoDir", {"--port", "3"}, "--dir: must be given"},
    {"EmptyDir", {"--dir", ""}, "--dir: needs a value"},
    {"DirWithoutValue", {"--dir"}, "--dir: needs a value"},
    {"UnknownOption", {"--dir", "d", "--fast"}, "--fast: unknown option"},
    {"Stray", {"--dir", "d", "fast"}, "fast: unexpected argument"},
    {"PortZero", {"--dir", "d", "--port", "0"}, "--port: not a number from 1 to 256: 0"},
    {"PortNotANumber", {"--dir", "d", "--port=5x"}, "--port: not a number from 1 to 256: 5x"},
    {"RelayTakesPortOne",
     {"--dir", "d", "--relay", "--port", "1"},
     "--port: 1 is taken by the relay with --relay"},
    {"BootNegative",
     {"--dir", "d", "--boot-ms", "-1"},
     "--boot-ms: not a number from 0 to 600000: -1"},
    {"StorageNotALetter",
     {"--dir", "d", "--storage", "EF"},
     "--storage: not a drive letter A-Z: EF"},
    {"FlagWithValue", {"--dir", "d", "--relay=yes"}, "--relay: takes no value"},
};

class ArgumentsRefused : public ::testing::TestWithParam<BadArguments> {};

TEST_P(ArgumentsRefused, WithReason) {
    std::string error;
    EXPECT_FALSE(cardsim::ParseOptions(GetParam().args, &error));
    EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentsRefused, ::testing::ValuesIn(kBadArguments),
                         RowName<BadArguments>);

// Both forms of a value, and an empty script or log path standing for none.
TEST(ArgumentsTaken, EveryOption) {
    std::string error;
    // The drive letter is given in lower case with a colon and must be stored as a plain capital.
    // The two path options are empty once as a separate argument and once after the equals sign.
    std::optional<cardsim::Options> options =
        cardsim::ParseOptions({"--dir=d", "--port", "7", "--relay", "--boot-ms=0", "--script", "",
                               "--log=", "--storage", "f:", "--no-sim"},
                              &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->dir, "d");
    EXPECT_EQ(options->port, 7);
    EXPECT_TRUE(options->relay);
    EXPECT_EQ(options->bootMs, 0);
    EXPECT_EQ(options->scriptPath, "");
    EXPECT_EQ(options->logPath, "");
    EXPECT_EQ(options->storage, 'F');
    EXPECT_TRUE(options->noSim);
    EXPECT_FALSE(options->help);

    // Help is accepted without --dir, which is otherwise required.
    options = cardsim::ParseOptions({"-h"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->help);
}

// --- The real binary: helpers ---

class CardsimRun : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir.PathOf(name); }

    std::string WriteScript(const std::string& text) { return m_dir.Write("card.script", text); }

    // Starts cardsim on this test's directory with a short boot and a log.
    ::testing::AssertionResult Run(std::vector<std::string> args) {
        // The log option goes in front of the test's own arguments, so every run started this way
        // can be followed through WaitLog.
        args.insert(args.begin(), {"--log", Log()});
        return m_card.StartIn(m_dir, "", args);
    }

    std::string Dev(const std::string& name) const { return Path("dev/" + name); }
    std::string Log() const { return Path("cardsim.log"); }

    // A started program publishes its links in its own time, so the tests poll and do not look
    // just once. The result must be checked: false means the wait ran out.
    bool WaitLink(const std::string& name) {
        return WaitFor([&] { return !LinkTarget(Dev(name)).empty(); });
    }
    bool WaitNoLink(const std::string& name) {
        return WaitFor([&] { return !Exists(Dev(name)); });
    }
    // FindLog gives the index of the entry, with 0 for the first one, and a negative number when
    // there is none. Hence the test for 0 or above.
    bool WaitLog(const std::string& event, const std::string& detail) {
        return WaitFor([&] { return FindLog(ReadLog(Log()), event, detail) >= 0; });
    }

    // The directory is declared before the card on purpose: members are destroyed in reverse
    // order, so the directory outlasts the object that runs a program in it.
    TempDir m_dir;
    Cardsim m_card;
};

// --- The real binary: links and a conversation over the pty ---

TEST_F(CardsimRun, PublishesPortAndModemLinksToOneTty) {
    ASSERT_TRUE(std::filesystem::create_directory(Path("dev")));
    // A link left by a run that was killed is replaced.
    ASSERT_EQ(symlink("/nonexistent", Dev("COM7").c_str()), 0);
    ASSERT_TRUE(Run({"--port", "7"}));

    // Both names must lead to the same tty. COM5 is the port taken when --port is not given, and
    // COM1 belongs to the relay, so neither may exist here.
    std::string target = LinkTarget(Dev("modem"));
    EXPECT_EQ(LinkTarget(Dev("COM7")), target);
    EXPECT_FALSE(Exists(Dev("COM5")));
    EXPECT_FALSE(Exists(Dev("COM1")));
    Fd port(OpenPort(Dev("COM7")));
    ASSERT_GE(port.Get(), 0) << target;
    EXPECT_TRUE(isatty(port.Get()));
}

TEST_F(CardsimRun, AnswersCommandsOverThePty) {
    ASSERT_TRUE(Run({}));
    Fd modem(OpenPort(Dev("modem")));
    ASSERT_GE(modem.Get(), 0);

    EXPECT_EQ(Visible(Exchange(modem.Get(), "AT+CGSN")),
              Visible("AT+CGSN\r\r\n354237065082224\r\n\r\nOK\r\n"));
    EXPECT_EQ(Visible(Exchange(modem.Get(), "ATE0")), Visible("ATE0\r\r\nOK\r\n"));
    // A command in pieces, with the LF a terminal would add.
    ASSERT_TRUE(WriteAll(modem.Get(), "at+c"));
    // The echo is off by now, so the two pieces must come back as one answer with nothing in front
    // of it. The LF is dropped when the line is cut.
    EXPECT_EQ(Visible(Exchange(modem.Get(), "sq\n")), Visible("\r\n+CSQ: 17,99\r\n\r\nOK\r\n"));
    EXPECT_EQ(Visible(Exchange(modem.Get(), "AT+NOSUCH")), Visible("\r\nERROR\r\n"));
}

TEST_F(CardsimRun, SurvivesItsReaderVanishing) {
    ASSERT_TRUE(Run({"--script", WriteScript("AT+X: endless reply=\"^FLOW: 1\"")}));
    Fd modem(OpenPort(Dev("modem")));
    ASSERT_GE(modem.Get(), 0);
    EXPECT_EQ(Visible(Exchange(modem.Get(), "ATE0")), Visible("ATE0\r\r\nOK\r\n"));
    ASSERT_TRUE(WriteAll(modem.Get(), "AT+X\r"));
    // Waiting for a line of the stream makes sure that the endless reply is running when the port
    // is closed.
    EXPECT_NE(ReadUntil(modem.Get(), "^FLOW: 1\r\n").find("^FLOW: 1"), std::string::npos);

    // Gone in the middle of an endless reply, and again without a word.
    modem.Reset();
    // The program must have noticed the close before the port is opened again, or it might see one
    // unbroken session.
    ASSERT_TRUE(WaitLog("CLOSE", LinkTarget(Dev("modem"))));
    modem.Reset(OpenPort(Dev("modem")));
    modem.Reset();
    modem.Reset(OpenPort(Dev("modem")));
    ASSERT_GE(modem.Get(), 0);
    // Drops lines of the old stream still waiting in the tty, which would otherwise stand before
    // the answer. The answer then has no echo: closing the port is no power cut, so ATE0 still
    // holds.
    tcflush(modem.Get(), TCIFLUSH);
    EXPECT_EQ(Visible(Exchange(modem.Get(), "AT")), Visible("\r\nOK\r\n"));
}

// --- The real binary: power cut and restored, by the relay or by unplugging ---

struct PowerCut {
    // The two ways to cut the power run through the same test: closing the relay port, or the
    // signals that unplug the card and plug it in again.
    const char* name;
    bool relay;
};

class CardsimPower : public CardsimRun, public ::testing::WithParamInterface<PowerCut> {
protected:
    void SetUp() override {
        std::vector<std::string> args;
        if (GetParam().relay) {
            args.push_back("--relay");
        }
        ASSERT_TRUE(Run(args));
        // With a relay the card starts without power and shows only COM1, and the modem links must
        // stay away until that port is opened. Without a relay it is plugged in from the start, so
        // there is nothing to switch on.
        if (GetParam().relay) {
            ASSERT_FALSE(LinkTarget(Dev("COM1")).empty());
            // An eject with no volume is ignored but takes the loop round once, and every
            // round looks at the relay before it handles signals.
            m_card.Signal(SIGHUP);
            ASSERT_TRUE(WaitLog("EJECT", "ignored: no storage volume"));
            EXPECT_LT(FindLog(ReadLog(Log()), "RELAY", "on"), 0) << "on before COM1 was opened";
            EXPECT_FALSE(Exists(Dev("modem")));
            EXPECT_FALSE(Exists(Dev("COM5")));
            PowerOn();
        }
    }

    void PowerOn() {
        if (GetParam().relay) {
            // Holding COM1 open is what powers the card, so the descriptor is kept in m_relay and
            // PowerOff has only to close it. O_NOCTTY keeps the port from becoming the test's
            // controlling terminal.
            m_relay.Reset(open(Dev("COM1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            ASSERT_GE(m_relay.Get(), 0);
        } else {
            m_card.Signal(SIGUSR2);
        }
    }

    void PowerOff() {
        if (GetParam().relay) {
            m_relay.Reset();
        } else {
            m_card.Signal(SIGUSR1);
        }
    }

    Fd m_relay;
};

TEST_P(CardsimPower, CutWithdrawsLinksAndHangsUpRestoreBootsAFreshCard) {
    ASSERT_TRUE(WaitLink("modem"));
    ASSERT_TRUE(WaitLink("COM5"));
    std::string first = LinkTarget(Dev("modem"));
    // This descriptor stays open across the cut. It is the one that must see the hang-up, and it
    // keeps the old tty in use, so the restored card cannot get the same one.
    Fd modem(OpenPort(Dev("COM5")));
    ASSERT_GE(modem.Get(), 0);
    EXPECT_EQ(Visible(Exchange(modem.Get(), "ATE0")), Visible("ATE0\r\r\nOK\r\n"));

    PowerOff();
    EXPECT_TRUE(WaitNoLink("COM5"));
    EXPECT_TRUE(WaitNoLink("modem"));
    EXPECT_TRUE(SeesHangUp(modem.Get()));

    PowerOn();
    ASSERT_TRUE(WaitLink("COM5"));
    ASSERT_TRUE(WaitLink("modem"));
    EXPECT_NE(LinkTarget(Dev("modem")), first) << "the old tty is still held, so a new one";
    Fd fresh(OpenPort(Dev("modem")));
    ASSERT_GE(fresh.Get(), 0);
    // ATE0 was sent before the cut, so an echoed AT shows a card that has booted afresh and not
    // one that carried on.
    EXPECT_EQ(Visible(Exchange(fresh.Get(), "AT")), Visible("AT\r\r\nOK\r\n")) << "echo is on";

    std::vector<LogLine> log = ReadLog(Log());
    int off = FindLog(log, "POWER", "off");
    ASSERT_GE(off, 0);
    EXPECT_GT(FindLog(log, GetParam().relay ? "RELAY" : "UNPLUG", GetParam().relay ? "off" : ""),
              0);
    // The search starts at the power-off entry, as the log also holds the power-on from the start
    // of the run.
    EXPECT_GT(FindLog(log, "POWER", "on", off), off);
}

INSTANTIATE_TEST_SUITE_P(Table, CardsimPower,
                         ::testing::Values(PowerCut{"RelayPort", true}, PowerCut{"Plug", false}),
                         RowName<PowerCut>);

// --- The real binary: storage mode, then the eject ---

TEST_F(CardsimRun, StorageVolumeFirstThenModemAfterEject) {
    // The letter is given in lower case, and the link must still be named E:. No modem port may
    // show up while the card is a storage volume.
    ASSERT_TRUE(Run({"--storage", "e"}));
    std::string image = LinkTarget(Dev("E:"));
    ASSERT_FALSE(image.empty());
    struct stat info {};
    ASSERT_EQ(stat(image.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // rfind with position 0 looks only at the start of the text, so it returns 0 exactly when the
    // path begins with the device directory.
    EXPECT_EQ(image.rfind(Dev(""), 0), 0u) << image << " lies outside the device directory";
    EXPECT_FALSE(Exists(Dev("modem")));
    EXPECT_FALSE(Exists(Dev("COM5")));

    // SIGHUP stands for the host ejecting the volume: the drive link goes away and the same card
    // comes back as a modem, with no power cycle in between.
    m_card.Signal(SIGHUP);
    EXPECT_TRUE(WaitNoLink("E:"));
    ASSERT_TRUE(WaitLink("modem"));
    ASSERT_TRUE(WaitLink("COM5"));
    Fd modem(OpenPort(Dev("modem")));
    EXPECT_EQ(Visible(Exchange(modem.Get(), "AT")), Visible("AT\r\r\nOK\r\n"));

    // An eject reaches only a volume; after a power cycle the card is a volume again.
    m_card.Signal(SIGHUP);
    ASSERT_TRUE(WaitLog("EJECT", "ignored: no storage volume"));
    EXPECT_TRUE(Exists(Dev("modem")));
    m_card.Signal(SIGUSR1);
    EXPECT_TRUE(WaitNoLink("modem"));
    m_card.Signal(SIGUSR2);
    EXPECT_TRUE(WaitLink("E:"));
    EXPECT_FALSE(Exists(Dev("modem")));
}

// --- The real binary: quitting removes what it published ---

TEST_F(CardsimRun, QuitSignalsRemoveEveryLink) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        // Each signal gets a program of its own on the same directory, so the second run also
        // starts where the first one has cleaned up.
        Cardsim card;
        ASSERT_TRUE(
            card.Start({"--dir", Path("dev"), "--relay", "--storage", "F", "--boot-ms", "0"}));
        // The relay port stays open until the program has quit. At the signal the card therefore
        // has power, and both the COM1 and the F: links are there to be removed.
        Fd relay(open(Dev("COM1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_GE(relay.Get(), 0);
        ASSERT_TRUE(WaitLink("F:"));
        card.Signal(signal);
        EXPECT_EQ(card.WaitExit(), 0);
        std::string left;
        // The whole directory is listed and not just the known names, so anything else left
        // behind, such as the image of the volume, fails the test as well.
        for (const auto& entry : std::filesystem::directory_iterator(Path("dev"))) {
            left += entry.path().filename().string() + " ";
        }
        EXPECT_EQ(left, "") << "left in the device directory";
    }
}

// --- The real binary: the event log ---

TEST_F(CardsimRun, LogStampsEventsWithTheMonotonicClock) {
    ASSERT_TRUE(Run({"--relay"}));
    Fd relay(open(Dev("COM1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(relay.Get(), 0);
    ASSERT_TRUE(WaitLink("modem"));
    Fd modem(OpenPort(Dev("modem")));
    // The two readings enclose the exchange, so the log's stamp for the received command must lie
    // between them, with 1 ms allowed on each side. This works only because the program and the
    // test read the same clock.
    double before = MonotonicMs();
    EXPECT_EQ(Visible(Exchange(modem.Get(), "at+csq")),
              Visible("at+csq\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n"));
    double after = MonotonicMs();
    std::string tty = LinkTarget(Dev("modem"));
    // Closing the relay port cuts the power and so supplies the last event. The log is read only
    // once that entry has arrived.
    relay.Reset();
    ASSERT_TRUE(WaitLog("POWER", "off"));

    std::vector<LogLine> log = ReadLog(Log());
    int rx = FindLog(log, "RX", "at+csq");
    ASSERT_GE(rx, 0);
    EXPECT_GE(log[rx].ms, before - 1);
    EXPECT_LE(log[rx].ms, after + 1);
    // The log writes CR and LF as backslash escapes to keep an entry on one line, hence the
    // doubled backslashes. The search starts at the received command, so an earlier entry cannot
    // be taken for its answer.
    EXPECT_GT(FindLog(log, "TX", "\\r\\n+CSQ: 17,99\\r\\n\\r\\nOK\\r\\n", rx), rx);
    // Events in the order they happened, with stamps that never go back.
    int ready = FindLog(log, "READY", "");
    int relayOn = FindLog(log, "RELAY", "on");
    int powerOn = FindLog(log, "POWER", "on");
    int boot = FindLog(log, "BOOT", "modem COM5 " + tty);
    int powerOff = FindLog(log, "POWER", "off");
    EXPECT_GE(ready, 0);
    EXPECT_GT(relayOn, ready);
    EXPECT_GT(powerOn, relayOn);
    EXPECT_GT(boot, powerOn);
    EXPECT_GT(rx, boot);
    EXPECT_GT(powerOff, rx);
    // Starts at 1 because each entry is compared with the one before it. Equal stamps are fine.
    for (std::size_t i = 1; i < log.size(); ++i) {
        EXPECT_GE(log[i].ms, log[i - 1].ms) << "line " << i;
    }
}

// --- The real binary: scripted behaviour over the pty ---

TEST_F(CardsimRun, DelayedReplyKeepsLaterCommandsInOrder) {
    ASSERT_TRUE(Run({"--script", WriteScript("set echo=off\nAT+CSQ: delay=200")}));
    Fd modem(OpenPort(Dev("modem")));
    // Both commands go out in one write, so AT is already waiting while the first answer is held
    // back. Its OK must not overtake the delayed reply.
    ASSERT_TRUE(WriteAll(modem.Get(), "AT+CSQ\rAT\r"));
    EXPECT_EQ(Visible(ReadUntil(modem.Get(), "OK\r\n\r\nOK\r\n")),
              Visible("\r\n+CSQ: 17,99\r\n\r\nOK\r\n\r\nOK\r\n"));

    std::vector<LogLine> log = ReadLog(Log());
    int rx = FindLog(log, "RX", "AT+CSQ");
    int tx = FindLog(log, "TX", "\\r\\n+CSQ: 17,99\\r\\n\\r\\nOK\\r\\n");
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    // Both stamps come from the log, so the time the test itself takes to write and read does not
    // enter into the delay.
    EXPECT_GE(log[tx].ms - log[rx].ms, 200.0) << "the reply came before its delay";
}

TEST_F(CardsimRun, SilentCommandSendsNothingUntilItsCountRunsOut) {
    ASSERT_TRUE(Run({"--script", WriteScript("set echo=off\nAT+CGSN: silent=1")}));
    Fd modem(OpenPort(Dev("modem")));
    // Whatever the silent command sent would come before the OK of the next one.
    ASSERT_TRUE(WriteAll(modem.Get(), "AT+CGSN\r"));
    EXPECT_EQ(Visible(Exchange(modem.Get(), "AT")), Visible("\r\nOK\r\n"));
    EXPECT_EQ(Visible(Exchange(modem.Get(), "AT+CGSN")),
              Visible("\r\n354237065082224\r\n\r\nOK\r\n"));
}

TEST_F(CardsimRun, EndlessReplyStopsAtTheNextCommand) {
    ASSERT_TRUE(Run({"--script", WriteScript("set echo=off\nAT+X: endless reply=\"^FLOW: 1\"")}));
    Fd modem(OpenPort(Dev("modem")));
    ASSERT_TRUE(WriteAll(modem.Get(), "AT+X\r"));
    // More than fits in the tty at once: the stream keeps coming while it is read.
    std::string flood = ReadUntil(modem.Get(), "^FLOW: 1\r\n", 64 * 1024);
    EXPECT_GE(flood.size(), 64u * 1024);
    EXPECT_EQ(flood.find("OK"), std::string::npos);

    std::string rest = Exchange(modem.Get(), "AT");
    // Lines of the stream sent before the command arrived may still come first, so only the end of
    // this answer is checked. The next exchange must then hold nothing but its OK, which shows
    // that the stream has stopped.
    ASSERT_TRUE(rest.ends_with("\r\nOK\r\n"))
        << Visible(rest.substr(rest.size() - std::min<std::size_t>(rest.size(), 40)));
    EXPECT_EQ(Visible(Exchange(modem.Get(), "AT")), Visible("\r\nOK\r\n"));
}

TEST_F(CardsimRun, OversizeReplyArrivesWhole) {
    ASSERT_TRUE(Run({"--script", WriteScript("set echo=off\nAT+BIG: size=5000")}));
    Fd modem(OpenPort(Dev("modem")));
    std::string reply = Exchange(modem.Get(), "AT+BIG");
    // Besides the 5000 digits there are 4 bytes for the CR LF pairs around that line and 6 for the
    // "\r\nOK\r\n" that follows.
    EXPECT_EQ(reply.size(), 5000u + 4 + 6);
    EXPECT_TRUE(reply.ends_with("\r\n\r\nOK\r\n"));
}

TEST_F(CardsimRun, TimedUrcReachesAnOpenPort) {
    // The code repeats every 20 ms, so it does not matter if some were due before the port was
    // opened.
    ASSERT_TRUE(Run({"--script", WriteScript("urc text=\"^RSSI: 5\" every=20")}));
    Fd modem(OpenPort(Dev("modem")));
    EXPECT_NE(ReadUntil(modem.Get(), "\r\n^RSSI: 5\r\n").find("\r\n^RSSI: 5\r\n"),
              std::string::npos);
}

TEST_F(CardsimRun, SeededCardDrawsTheSameValuesAgain) {
    std::string script = WriteScript("set echo=off seed=42 csq=normal(20,2.5),99");
    std::vector<std::vector<std::string>> runs;
    // The two cards get separate directories but the same script file, so they share the seed and
    // nothing they write.
    for (const std::string dir : {"first", "second"}) {
        Cardsim card;
        ASSERT_TRUE(card.Start({"--dir", Path(dir), "--boot-ms", "0", "--script", script}));
        Fd modem(OpenPort(Path(dir + "/modem")));
        ASSERT_GE(modem.Get(), 0);
        std::vector<std::string> replies;
        for (int i = 0; i < 20; ++i) {
            replies.push_back(Visible(Exchange(modem.Get(), "AT+CSQ")));
        }
        runs.push_back(replies);
    }
    EXPECT_EQ(runs[0], runs[1]);
    // Equal runs alone would prove little if the card kept giving one value. With an SD of 2.5,
    // twenty answers are expected to spread over more than three.
    EXPECT_GT(std::set<std::string>(runs[0].begin(), runs[0].end()).size(), 3u)
        << "the card answers hardly any different values";
}

// --- The real binary: refusing to start ---

struct BadStart {
    // The script is null in the rows whose arguments do not contain SCRIPT. A row that uses the
    // word must supply a text, since WriteScript builds a string from it.
    const char* name;
    std::vector<std::string> args;  // "SCRIPT" stands for the path of the script below
    const char* script;
    const char* message;
};

// The message is searched for within stderr. For a fault in a script it starts with the file name
// and line, and the row with the bad distribution also expects the setting as it was written.
const std::vector<BadStart> kBadStarts = {
    {"BadScriptLine",
     {"--script", "SCRIPT"},
     "AT: reply=x\nAT+CSQ delay=5\n",
     "card.script:2: expected 'COMMAND: actions'"},
    {"BadDistribution",
     {"--script", "SCRIPT"},
     "set seed=1\nset csq=normal(20,-2.5),99\n",
     "card.script:2: csq=normal(20,-2.5),99: normal wants an SD above 0"},
    {"MissingScript",
     {"--script", "/nonexistent/card.script"},
     nullptr,
     "cannot read the script /nonexistent/card.script"},
    {"BadArgument",
     {"--port", "zero"},
     nullptr,
     "cardsim: --port: not a number from 1 to 256: zero\nTry 'cardsim --help' for more.\n"},
};

class CardsimRefuses : public CardsimRun, public ::testing::WithParamInterface<BadStart> {};

TEST_P(CardsimRefuses, ExitsNonZeroWithAMessage) {
    std::vector<std::string> args = {"--dir", Path("dev")};
    for (const std::string& arg : GetParam().args) {
        // The path is known only when the test runs, because each test has its own directory. That
        // is why the table holds a word in its place.
        args.push_back(arg == "SCRIPT" ? WriteScript(GetParam().script) : arg);
    }
    int status = m_card.RunToExit(args, Path("stderr.txt"));
    // RunToExit returns the status as wait gives it, so it must first be clear that the program
    // exited by itself. A program killed by a signal has no exit code to compare.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::stringstream err;
    err << std::ifstream(Path("stderr.txt")).rdbuf();
    EXPECT_NE(err.str().find(GetParam().message), std::string::npos) << err.str();
    // A refused start must not leave a modem link that a host could take for a working card.
    EXPECT_FALSE(Exists(Dev("modem")));
}

INSTANTIATE_TEST_SUITE_P(Table, CardsimRefuses, ::testing::ValuesIn(kBadStarts), RowName<BadStart>);

}  // namespace
