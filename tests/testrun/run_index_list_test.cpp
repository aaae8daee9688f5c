/*
 * Checks how the text of a run order becomes a list of section numbers, with ParseRunIndexList
 * called directly on memory the tests own. The parser writes into its input as well as its output,
 * so the Parse helper hands it a private copy and an array larger than the run order, filled
 * beforehand with a marker. The rows then compare both the stored values and the untouched slots
 * behind them. Two further tests cover lists longer than the run order and the zeros left in the
 * text.
 */
#include "testrun/run_index_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/table_rows.h"

namespace {

using harness::PrintTo;

// No row expects this value, so a slot that still holds it was not written.
constexpr std::int32_t kUnwritten = 0x5A5A5A5A;
constexpr std::size_t kValueArea = 40;  // room behind the 30 entries to catch overruns

struct Parsed {
    int found = 0;
    // Starts at a value that is no valid count, so a parser that forgets to set it is noticed even
    // for an empty list.
    std::int32_t count = -1;
    std::vector<std::int32_t> values;  // all kValueArea slots
};

// Takes the text by value because the parser cuts it in place; the caller's string stays whole.
Parsed Parse(std::string text) {
    Parsed parsed;
    parsed.values.assign(kValueArea, kUnwritten);
    parsed.found = ParseRunIndexList(text.data(), parsed.values.data(), &parsed.count);
    return parsed;
}

// ---- Splitting and converting the entries of COMANDINDEX ----

struct ParseRow {
    const char* name;
    const char* text;
    std::vector<std::int32_t> values;
};

class ParseRunIndexListTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseRunIndexListTest, StoresOneValuePerEntry) {
    const ParseRow& row = GetParam();
    Parsed parsed = Parse(row.text);
    const int entries = static_cast<int>(row.values.size());

    // The return value and the count agree here because no row has more than thirty entries; the
    // capacity test below shows where they part.
    EXPECT_EQ(parsed.found, entries);
    ASSERT_EQ(parsed.count, entries);
    EXPECT_EQ(std::vector<std::int32_t>(parsed.values.begin(), parsed.values.begin() + entries),
              row.values);
    for (std::size_t i = row.values.size(); i < kValueArea; ++i) {
        EXPECT_EQ(parsed.values[i], kUnwritten) << "slot " << i;
    }
}

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Delimiters in a row make no entry, but a blank between two commas does: "1,,2" gives two values,
// "1, ,2" gives 1, 0, 2. Text without a leading number counts as 0, and digits are read as decimal
// despite leading zeros, so "010" is 10.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseRunIndexListTest,
    ::testing::Values(
        ParseRow{"Plain", "1,2,3", {1, 2, 3}}, ParseRow{"EmptyEntrySkipped", "1,,2", {1, 2}},
        ParseRow{"CommasOnly", ",,,", {}}, ParseRow{"Empty", "", {}},
        ParseRow{"BlanksAfterComma", "5, 7", {5, 7}}, ParseRow{"TrailingLetters", "12abc", {12}},
        ParseRow{"NotANumber", "x", {0}}, ParseRow{"Negative", "-2", {-2}},
        ParseRow{"Repeated", "3,3", {3, 3}}, ParseRow{"LineBreaks", "1\r\n2\n3\r4", {1, 2, 3, 4}},
        ParseRow{"DelimitersAroundTheList", ",\r\n7,\n", {7}},
        ParseRow{"TabAndPlusSign", "\t+4,-0", {4, 0}},
        ParseRow{"BlankEntryCountsAsZero", "1, ,2", {1, 0, 2}},
        ParseRow{"LeadingZeros", "007,010", {7, 10}},
        ParseRow{"GbkEntry", "\xB2\xE2\xCA\xD4,5", {0, 5}},
        ParseRow{"Int32Limits", "2147483647,-2147483648", {kMax, kMin}},
        ParseRow{"OutOfRangeStopsAtTheLimits", "99999999999,-99999999999", {kMax, kMin}}),
    [](const ::testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

// ---- More entries than the run order holds ----

TEST(ParseRunIndexListCapacity, StoresThirtyAndCountsAll) {
    // One below the limit, the limit itself, one above, and two lengths well beyond it.
    for (int entries : {29, 30, 31, 35, 100}) {
        SCOPED_TRACE(testing::Message() << entries << " entries");
        std::string text;
        for (int i = 0; i < entries; ++i) {
            // Entry i has the value 100 + i, so a value in the wrong slot shows up.
            text += (i ? "," : "") + std::to_string(100 + i);
        }
        Parsed parsed = Parse(text);
        const int stored = std::min(entries, static_cast<int>(kMaxRunEntries));

        // For 35 entries the return value is 35 while the count is 30: the last value stored is
        // 129, and slot 30 keeps the marker.
        EXPECT_EQ(parsed.found, entries);
        EXPECT_EQ(parsed.count, stored);
        for (int i = 0; i < static_cast<int>(kValueArea); ++i) {
            EXPECT_EQ(parsed.values[i], i < stored ? 100 + i : kUnwritten) << "slot " << i;
        }
    }
}

// ---- The text is cut in place ----

TEST(ParseRunIndexListText, EachEntryEndsInAZero) {
    char text[kPlanTextSize] = "12,34\r\n56";
    std::int32_t values[kMaxRunEntries] = {};
    std::int32_t count = 0;
    ParseRunIndexList(text, values, &count);
    // Offsets in "12,34\r\n56": the comma is at 2, "34" starts at 3, CR and LF are at 5 and 6, and
    // "56" starts at 7. Each entry reads as a string of its own only if the delimiter right behind
    // it became a zero.
    EXPECT_STREQ(text, "12");
    EXPECT_STREQ(text + 3, "34");
    EXPECT_STREQ(text + 7, "56");
}

}  // namespace
