// A reply judged by a command's measuring keys: its number found and held against the limits,
// its identity checked, and the reason of a FAIL in words.
#include "measure/measure_judge.h"

#include <gtest/gtest.h>

#include "tests/common/table_rows.h"

namespace measure {
namespace {

// Judges sample replies against measuring keys and compares the verdict, the number found and the
// exact wording of the reason. Rule turns a row's keys into a MeasureRule, which a MeasureJudge
// then applies to the reply. Keys that are refused are recorded as a failure and replaced by an
// empty rule, so the test goes on without reading an empty optional. Two separate tests cover a
// costly pattern and the check digit.
MeasureRule Rule(const MeasureKeys& keys) {
    RuleError error;
    std::optional<MeasureRule> rule = ReadMeasureRule(keys, &error);
    EXPECT_TRUE(rule) << error.message;
    return rule.value_or(MeasureRule{});
}

struct JudgeRow {
    const char* name;
    MeasureKeys keys;
    std::string reply;
    // Empty when no number was found or the row measures nothing. A number outside the limits is
    // still kept here.
    std::optional<double> value;
    const char* reason;  // "" when it passes
};

// Limits are inclusive: -1.5 passes with LOW -1.5. Without a PATTERN the first number counts, so
// "+CSQ: 17,99" gives 17; with one, the captured text must be a number as a whole, so "17,3" is
// refused. When both parts fail, the reasons are joined by "; ", measurement first. The GBK reply
// is split into two literals because "\xC8" followed directly by "42" would be read as one longer
// hex escape.
const JudgeRow kJudgeRows[] = {
    {"FirstNumberInLimits",
     {.measure = "RSSI", .low = "10", .high = "31"},
     "\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
     17,
     ""},
    {"BelowLow",
     {.measure = "RSSI", .low = "10", .high = "31"},
     "\r\n+CSQ: 5,99\r\nOK\r\n",
     5,
     "RSSI 5 below LOW 10"},
    {"AboveHigh", {.measure = "RSSI", .high = "31"}, "+CSQ: 99,99", 99, "RSSI 99 above HIGH 31"},
    {"OnTheLimits", {.measure = "V", .low = "-1.5", .high = "2"}, "V=-1.5 / 2", -1.5, ""},
    {"NoNumber",
     {.measure = "RSSI", .low = "10"},
     "\r\nERROR\r\n",
     std::nullopt,
     "RSSI: no number in the reply"},
    {"PatternPicksTheSecond",
     {.measure = "BER", .pattern = "CSQ: \\d+,(\\d+)", .high = "7"},
     "+CSQ: 17,3\r\nOK",
     3,
     ""},
    {"PatternWithoutAMatch",
     {.measure = "BER", .pattern = "BER=(\\d+)"},
     "+CSQ: 17,3",
     std::nullopt,
     "BER: PATTERN found nothing"},
    {"GroupThatIsNoNumber",
     {.measure = "BER", .pattern = "CSQ: ([^\\r]+)"},
     "+CSQ: 17,3\r\n",
     std::nullopt,
     "BER: \"17,3\" is not a number"},
    {"GbkBytesAroundTheNumber",
     {.measure = "T", .pattern = "\xCE\xC2\xB6\xC8(\\d+)"},
     "\xCE\xC2\xB6\xC8"
     "42\xA1\xE6\xFF\x80",
     42,
     ""},
    {"ValidImei", {.check = "IMEI"}, "\r\n354237065082224\r\n\r\nOK\r\n", std::nullopt, ""},
    {"ImeiCheckDigit",
     {.check = "IMEI"},
     "\r\n354237065082227\r\nOK",
     std::nullopt,
     "IMEI 354237065082227: check digit"},
    {"ImeiTooShort", {.check = "IMEI"}, "35423706508222", std::nullopt, "no IMEI in the reply"},
    {"ValidIccidOf20", {.check = "ICCID"}, "+CCID: 89860012345678901238", std::nullopt, ""},
    {"ValidIccidOf18", {.check = "ICCID"}, "898600123456789016", std::nullopt, ""},
    {"IccidNot89",
     {.check = "ICCID"},
     "123456789012345671",
     std::nullopt,
     "ICCID 123456789012345671: does not start with 89"},
    {"BothFail",
     {.measure = "RSSI", .low = "10", .check = "IMEI"},
     "5 354237065082227",
     5,
     "RSSI 5 below LOW 10; IMEI 354237065082227: check digit"},
};

class MeasureJudgeTest : public testing::TestWithParam<JudgeRow> {};

TEST_P(MeasureJudgeTest, JudgesTheReplyAsReceived) {
    const JudgeRow& row = GetParam();
    Judgement judgement = MeasureJudge(Rule(row.keys)).Judge(row.reply);
    EXPECT_EQ(judgement.Passed(), std::string(row.reason).empty());
    EXPECT_EQ(judgement.Reason(), row.reason);
    // Only rows with a MEASURE yield a measurement, and the ASSERT stops the test before an empty
    // one is read.
    if (row.keys.measure) {
        ASSERT_TRUE(judgement.measurement);
        EXPECT_EQ(judgement.measurement->value, row.value);
    }
    EXPECT_EQ(judgement.check.has_value(), row.keys.check.has_value());
}

INSTANTIATE_TEST_SUITE_P(Replies, MeasureJudgeTest, testing::ValuesIn(kJudgeRows),
                         harness::RowName<JudgeRow>);

// Built to make a backtracking engine take seconds: RE2 answers in linear time.
TEST(MeasureJudge, AHostileReplyIsAnsweredAtOnce) {
    MeasureJudge judge(Rule({.measure = "X", .pattern = "(a+)+b(\\d)"}));
    // There is no 'b' in the text, so the nested repeats can split the run of 'a' in countless
    // ways and none of them matches.
    Judgement judgement = judge.Judge(std::string(259, 'a'));
    EXPECT_FALSE(judgement.Passed());
    EXPECT_EQ(judgement.Reason(), "X: PATTERN found nothing");
}

// From the right, every second digit is doubled, less 9 if above 9, and the sum must be a multiple
// of 10. For 79927398713 the doubled digits give 28 and the others 42, together 70. Ending the
// IMEI in 7 instead of 4 raises its sum from 50 to 53.
TEST(Luhn, TellsACheckDigit) {
    EXPECT_TRUE(LuhnValid("354237065082224"));
    EXPECT_FALSE(LuhnValid("354237065082227"));
    EXPECT_TRUE(LuhnValid("79927398713"));
    EXPECT_FALSE(LuhnValid("7"));
}

}  // namespace
}  // namespace measure
