// A command's measuring keys read into a rule, or refused with what is wrong.
#include "measure/measure_rule.h"

#include <gtest/gtest.h>

#include "tests/common/table_rows.h"

namespace measure {
namespace {

// Feeds tables of keys to ReadMeasureRule and of texts to ParseNumber, and checks what is accepted
// and what is refused. A refused set of keys must give no rule and an error message containing the
// row's words, while an accepted one need only give a rule. What a rule then holds is checked
// field by field in a test of its own.
struct RuleRow {
    const char* name;
    MeasureKeys keys;
    const char* refusal;  // nullptr: read
};

// Equal limits are allowed, as are blanks around a limit, as in " 31 ". A CHECK can stand alone,
// but limits need a MEASURE. A pattern must compile in RE2, which has no back references, and must
// have a capture group. A name of 33 characters is already too long.
const RuleRow kRuleRows[] = {
    {"OnlyAName", {.measure = "RSSI"}, nullptr},
    {"Everything",
     {.measure = "RSSI",
      .pattern = "CSQ: (\\d+),",
      .low = "10",
      .high = " 31 ",
      .unit = "asu",
      .check = "IMEI"},
     nullptr},
    {"OnlyACheck", {.check = "ICCID"}, nullptr},
    {"EqualLimits", {.measure = "V", .low = "-1.5", .high = "-1.5"}, nullptr},
    {"NameTooLong", {.measure = std::string(33, 'a')}, "is not a name"},
    {"NameWithASpace", {.measure = "signal quality"}, "is not a name"},
    {"NameEmpty", {.measure = ""}, "is not a name"},
    {"PatternRE2Refuses", {.measure = "RSSI", .pattern = "(\\d+"}, "RE2 refuses it"},
    {"PatternWithABackReference", {.measure = "RSSI", .pattern = "(\\d)\\1"}, "RE2 refuses it"},
    {"PatternWithoutAGroup", {.measure = "RSSI", .pattern = "\\d+"}, "no capture group"},
    {"LowNotANumber", {.measure = "RSSI", .low = "ten"}, "LOW \"ten\" is not a number"},
    {"HighWithAnExponent", {.measure = "RSSI", .high = "1e3"}, "HIGH \"1e3\" is not a number"},
    {"LowAboveHigh", {.measure = "RSSI", .low = "31", .high = "10"}, "LOW 31 is above HIGH 10"},
    {"UnknownCheck", {.check = "IMSI"}, "CHECK \"IMSI\" is neither IMEI nor ICCID"},
    {"LimitsWithoutAName", {.low = "10"}, "belong to a MEASURE"},
};

class MeasureRuleTest : public testing::TestWithParam<RuleRow> {};

TEST_P(MeasureRuleTest, IsReadOrRefusedSayingWhy) {
    RuleError error;
    std::optional<MeasureRule> rule = ReadMeasureRule(GetParam().keys, &error);
    // The null case is taken first because find must not be given a null pointer. A refusal is
    // matched as part of the message, so the text around it may change freely.
    if (GetParam().refusal == nullptr) {
        EXPECT_TRUE(rule) << error.message;
    } else {
        EXPECT_FALSE(rule);
        EXPECT_NE(error.message.find(GetParam().refusal), std::string::npos) << error.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, MeasureRuleTest, testing::ValuesIn(kRuleRows),
                         harness::RowName<RuleRow>);

// A leading plus is accepted, so "+10" reads as 10, and a key that was not given leaves its field
// empty, as pattern shows.
TEST(MeasureRule, KeepsWhatTheKeysSay) {
    RuleError error;
    std::optional<MeasureRule> rule = ReadMeasureRule(
        {.measure = "RSSI", .low = "+10", .high = "31.5", .unit = "asu", .check = "IMEI"}, &error);
    ASSERT_TRUE(rule) << error.message;
    EXPECT_EQ(rule->name, "RSSI");
    EXPECT_EQ(rule->low, 10);
    EXPECT_EQ(rule->high, 31.5);
    EXPECT_EQ(rule->unit, "asu");
    EXPECT_EQ(rule->check, IdentityKind::kImei);
    EXPECT_FALSE(rule->pattern);
}

struct NumberRow {
    const char* name;
    const char* text;
    std::optional<double> value;
};

// The whole text has to be a number: "17,99" is refused here, although the judge takes 17 from a
// reply containing it. Exponents are refused as well, yet 55 plain digits are read, to about
// 1.8e54.
const NumberRow kNumberRows[] = {
    {"Whole", "17", 17},
    {"Signed", "-5", -5},
    {"Plus", "+3", 3},
    {"Decimal", "1.25", 1.25},
    {"PointWithoutDigits", "1.", std::nullopt},
    {"NoDigits", "-", std::nullopt},
    {"Exponent", "1e3", std::nullopt},
    {"Comma", "17,99", std::nullopt},
    {"Empty", "", std::nullopt},
    {"Huge", "1797693134862315807937289714053034150799341327710524242", 1.797693134862315807e54},
};

class NumberText : public testing::TestWithParam<NumberRow> {};

// Compares optionals, so a refused text matches only an empty value and cannot pass for 0.
TEST_P(NumberText, ParsesAsPlansAndRepliesWriteNumbers) {
    EXPECT_EQ(ParseNumber(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, NumberText, testing::ValuesIn(kNumberRows),
                         harness::RowName<NumberRow>);

}  // namespace
}  // namespace measure
