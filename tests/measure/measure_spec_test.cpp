// A command's measuring keys read into a spec, or refused with what is wrong.
#include "measure/measure_spec.h"

#include <gtest/gtest.h>

#include "tests/common/table_rows.h"

namespace measure {
namespace {

// One set of keys with its expected outcome. The refusal is a fragment searched for in the
// message, so the words around it may change without breaking the row.
struct SpecRow {
    const char* name;
    MeasureKeys keys;
    const char* refusal;  // nullptr: read
};

// The limits are texts, so blanks and signs matter: " 31 " is accepted with its blanks, while
// "1e3" is refused although it has a numeric meaning. Limits may be equal (-1.5 and -1.5) but not
// crossed (31 above 10). A spec may consist of a check alone, yet a limit without a name is
// refused.
const SpecRow kSpecRows[] = {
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

class MeasureSpecTest : public testing::TestWithParam<SpecRow> {};

TEST_P(MeasureSpecTest, IsReadOrRefusedSayingWhy) {
    SpecError error;
    std::optional<MeasureSpec> spec = ReadMeasureSpec(GetParam().keys, &error);
    if (GetParam().refusal == nullptr) {
        EXPECT_TRUE(spec) << error.message;
    } else {
        EXPECT_FALSE(spec);
        // A fragment that is missing from the message makes find return npos, and the whole
        // message is then printed.
        EXPECT_NE(error.message.find(GetParam().refusal), std::string::npos) << error.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, MeasureSpecTest, testing::ValuesIn(kSpecRows),
                         harness::RowName<SpecRow>);

// The table above tests acceptance and refusal; here the stored values are compared, for instance
// "+10" read as 10.
TEST(MeasureSpec, KeepsWhatTheKeysSay) {
    SpecError error;
    std::optional<MeasureSpec> spec = ReadMeasureSpec(
        {.measure = "RSSI", .low = "+10", .high = "31.5", .unit = "asu", .check = "IMEI"}, &error);
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(spec) << error.message;
    EXPECT_EQ(spec->name, "RSSI");
    EXPECT_EQ(spec->low, 10);
    EXPECT_EQ(spec->high, 31.5);
    EXPECT_EQ(spec->unit, "asu");
    EXPECT_EQ(spec->check, IdentityKind::kImei);
    // No pattern key was given, so the spec must hold no pattern rather than an empty one.
    EXPECT_FALSE(spec->pattern);
}

struct NumberRow {
    const char* name;
    const char* text;
    std::optional<double> value;
};

// nullopt marks a text that must be refused whole: "1." and "17,99" may not be read as 1 or 17.
// The 55 digits of the last row exceed any 64-bit integer, so they must be read as a
// floating-point number.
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

TEST_P(NumberText, ParsesAsPlansAndRepliesWriteNumbers) {
    EXPECT_EQ(ParseNumber(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, NumberText, testing::ValuesIn(kNumberRows),
                         harness::RowName<NumberRow>);

}  // namespace
}  // namespace measure
