/*
 * Checks the text conversions of the results tools by table: command-line times to epoch
 * milliseconds and back to local text, CSV cells, lines and encodings, replies made visible, and
 * formatted figures. A row struct holds input and expected output, a parameterised suite calls the
 * function under test, and GoogleTest runs it once per row. The tests that depend on the local
 * clock derive from a fixture that sets TZ, so their results do not vary with the machine's zone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"
#include "tools/results/csv_output.h"
#include "tools/results/figure_text.h"
#include "tools/results/time_text.h"
#include "tools/results/visible_text.h"

namespace {

using harness::PrintTo;

// 2026-12-15T00:00:00Z
constexpr std::int64_t kDecember15Utc = 1797292800000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 24 * kHour;

// A fixed zone eight hours ahead of UTC without summer time, as on the line.
class InChinaTime : public ::testing::Test {
protected:
    // POSIX gives the offset as what must be added to local time to reach UTC, so eight hours
    // ahead is CST-8, not CST+8. GoogleTest builds a new fixture for each test, so the member
    // exists before the body runs.
    harness::ScopedEnv m_zone{"TZ", "CST-8"};
};

// --since and --until values: the forms engineers type, UTC and local, and what is no time.
struct TimeCase {
    std::string name;
    std::string text;
    // True for a value that closes a range: a date alone then means the midnight that ends it. A
    // text with a clock time ignores the flag.
    bool endOfDay;
    std::optional<std::int64_t> ms;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test beside the one from InChinaTime.
class TimeArgument : public InChinaTime, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TimeArgument, ReadsAsExpected) {
    EXPECT_EQ(ParseTimeArgument(GetParam().text, GetParam().endOfDay), GetParam().ms);
}

// 2026-12-15 00:00 local is 2026-12-14T16:00Z, eight hours before midnight UTC.
const std::int64_t kLocalMidnight = kDecember15Utc - 8 * kHour;

// A trailing Z selects UTC, its absence the local zone: 09:30:00.123 local is 01:30:00.123 UTC,
// hence 90 minutes and 123 ms. As an end, 2026-12-31 gives local midnight of 2027-01-01, 17 days
// after the 15th. A fraction is read by place value, so .1 is 100 ms. The rejected rows pin that
// days are checked against the calendar (2026 is no leap year, 2028 is) and that no text may
// follow the time.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeArgument,
    ::testing::Values(
        TimeCase{"UtcDate", "2026-12-15Z", false, kDecember15Utc},
        TimeCase{"UtcDateAsEnd", "2026-12-15Z", true, kDecember15Utc + kDay},
        TimeCase{"UtcMinutes", "2026-12-15T09:30Z", false,
                 kDecember15Utc + 9 * kHour + 30 * kMinute},
        TimeCase{"UtcMilliseconds", "2026-12-15T09:30:05.123Z", false,
                 kDecember15Utc + 9 * kHour + 30 * kMinute + 5123},
        TimeCase{"TenthOfASecond", "2026-12-15T00:00:00.1Z", false, kDecember15Utc + 100},
        TimeCase{"BlankForT", "2026-12-15 00:01Z", false, kDecember15Utc + kMinute},
        TimeCase{"TimeIsNeverStretchedToTheDayEnd", "2026-12-15T00:00Z", true, kDecember15Utc},
        TimeCase{"LeapDay", "2028-02-29Z", false, 1835395200000},
        TimeCase{"LocalDate", "2026-12-15", false, kLocalMidnight},
        TimeCase{"LocalDateAsEndCrossesTheYear", "2026-12-31", true, kLocalMidnight + 17 * kDay},
        TimeCase{"LocalMilliseconds", "2026-12-15T09:30:00.123", false,
                 kDecember15Utc + 90 * kMinute + 123},
        TimeCase{"NoSuchDay", "2026-02-29", false, std::nullopt},
        TimeCase{"Month13", "2026-13-01", false, std::nullopt},
        TimeCase{"Hour24", "2026-12-15T24:00", false, std::nullopt},
        TimeCase{"Minute60", "2026-12-15T09:60", false, std::nullopt},
        TimeCase{"HourAlone", "2026-12-15T09", false, std::nullopt},
        TimeCase{"FourFractionDigits", "2026-12-15T09:30:00.1234", false, std::nullopt},
        TimeCase{"EmptyFraction", "2026-12-15T09:30:00.", false, std::nullopt},
        TimeCase{"TrailingText", "2026-12-15x", false, std::nullopt},
        TimeCase{"TwoDigitYear", "26-12-15", false, std::nullopt},
        TimeCase{"Slashes", "2026/12/15", false, std::nullopt},
        TimeCase{"OnlyZ", "Z", false, std::nullopt}, TimeCase{"Empty", "", false, std::nullopt}),
    harness::RowName<TimeCase>);

TEST_F(InChinaTime, LocalTextsShowTheLocalClock) {
    EXPECT_EQ(LocalTimeText(kDecember15Utc + 90 * kMinute + 123), "2026-12-15 09:30:00.123");
    // 16:00 UTC is already the next day locally, so the date must come from the shifted time.
    EXPECT_EQ(LocalTimeText(kDecember15Utc + 16 * kHour), "2026-12-16 00:00:00.000");
    // 59.999 seconds past the minute still show 09:30: the text is cut to the minute, not rounded.
    EXPECT_EQ(LocalMinuteText(kDecember15Utc + 90 * kMinute + 59'999), "2026-12-15 09:30");
}

// RFC 4180 quoting: only what needs quotes gets them.
struct CsvCase {
    std::string name;
    std::string text;
    std::string field;
};

class CsvQuoting : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvQuoting, QuotesWhatMust) {
    EXPECT_EQ(CsvField(GetParam().text), GetParam().field);
}

// A comma, a quote, a CR or an LF forces quotes, even a CR without LF, and a quote inside is
// doubled. Blanks at the ends and Chinese text are no reason to quote.
INSTANTIATE_TEST_SUITE_P(Table, CsvQuoting,
                         ::testing::Values(CsvCase{"Plain", "AT+CSQ", "AT+CSQ"},
                                           CsvCase{"Empty", "", ""},
                                           CsvCase{"BlanksKept", " OK ", " OK "},
                                           CsvCase{"Chinese", "数据卡", "数据卡"},
                                           CsvCase{"Comma", "99,99", "\"99,99\""},
                                           CsvCase{"Quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                                           CsvCase{"LoneCarriageReturn", "a\rb", "\"a\rb\""},
                                           CsvCase{"LineFeed", "a\nb", "\"a\nb\""},
                                           CsvCase{"Reply", "\r\n+CGMI: \"V, I\"\r\nOK\r\n",
                                                   "\"\r\n+CGMI: \"\"V, I\"\"\r\nOK\r\n\""}),
                         harness::RowName<CsvCase>);

// The empty third field still gets its separator, so the line ends in a comma before the CR LF and
// the column count holds.
TEST(CsvLine, SeparatesWithCommasAndEndsInCrLf) {
    EXPECT_EQ(CsvLine({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

// What a spreadsheet would take for a formula gets a ' in front, unless the cells are raw;
// the quoting comes after, around the '.
struct CsvCellCase {
    std::string name;
    std::string text;
    std::string guarded;
    std::string raw;
};

class CsvCellGuard : public ::testing::TestWithParam<CsvCellCase> {};

TEST_P(CsvCellGuard, AreGuardedUnlessRaw) {
    EXPECT_EQ(CsvCell(GetParam().text, CsvCells::kGuarded), GetParam().guarded);
    EXPECT_EQ(CsvCell(GetParam().text, CsvCells::kRaw), GetParam().raw);
}

// The guard looks at the first character: =, +, -, @, tab or CR. A negative number is therefore
// guarded like a formula, while a blank before the = or a sign later in the text leaves the cell
// alone.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvCellGuard,
    ::testing::Values(CsvCellCase{"Equals", "=1+2", "'=1+2", "=1+2"},
                      CsvCellCase{"Hyperlink", "=HYPERLINK(\"http://x\",\"y\")",
                                  "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"",
                                  "\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
                      CsvCellCase{"Plus", "+CSQ: 2", "'+CSQ: 2", "+CSQ: 2"},
                      CsvCellCase{"Minus", "-1", "'-1", "-1"},
                      CsvCellCase{"At", "@SUM(1)", "'@SUM(1)", "@SUM(1)"},
                      CsvCellCase{"Tab", "\t=1", "'\t=1", "\t=1"},
                      CsvCellCase{"CarriageReturn", "\r\nOK\r\n", "\"'\r\nOK\r\n\"",
                                  "\"\r\nOK\r\n\""},
                      CsvCellCase{"LaterSignStays", "AT+CSQ=1", "AT+CSQ=1", "AT+CSQ=1"},
                      CsvCellCase{"LeadingBlankStays", " =1", " =1", " =1"},
                      CsvCellCase{"EmptyStays", "", "", ""}),
    harness::RowName<CsvCellCase>);

// GBK takes two bytes for each of the three characters, so six bytes precede the ASCII part.
// CsvEncode adds no byte order mark; it comes from CsvPreamble, so a writer can put it once at the
// start.
TEST(CsvEncoding, Utf8HasAByteOrderMarkAndCodePage936None) {
    EXPECT_EQ(CsvPreamble(CsvEncoding::kUtf8), "\xEF\xBB\xBF");
    EXPECT_EQ(CsvPreamble(CsvEncoding::kGbk), "");
    EXPECT_EQ(CsvEncode("数据卡,OK", CsvEncoding::kGbk), "\xCA\xFD\xBE\xDD\xBF\xA8,OK");
    EXPECT_EQ(CsvEncode("数据卡,OK", CsvEncoding::kUtf8), "数据卡,OK");
}

// A reply on one line, every byte accounted for.
struct VisibleCase {
    std::string name;
    std::string text;
    std::string shown;
};

class Visible : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(Visible, ShowsControlCharacters) {
    EXPECT_EQ(VisibleText(GetParam().text), GetParam().shown);
}

// Doubling the backslash keeps real text apart from escapes. A valid character that must not reach
// the screen shows as its code point: C2 9B is U+009B. Bytes that form no valid character show one
// by one, as for the cut E6 95, the overlong form of / and the encoded surrogate. Some literals
// are split because \x takes all hex digits that follow, so \x9B2 would be one number.
INSTANTIATE_TEST_SUITE_P(
    Table, Visible,
    ::testing::Values(VisibleCase{"CrLf", "\r\nOK\r\n", "\\r\\nOK\\r\\n"},
                      VisibleCase{"TabAndBackslash", "a\tb\\c", "a\\tb\\\\c"},
                      VisibleCase{"EscapeAndDelete", "\x1b[0m\x7f", "\\x1B[0m\\x7F"},
                      VisibleCase{"ChineseStays", "数据卡", "数据卡"},
                      VisibleCase{"C1Csi",
                                  "\xC2\x9B"
                                  "2J",
                                  "\\u009B2J"},
                      VisibleCase{"C1NextLine",
                                  "a\xC2\x85"
                                  "b",
                                  "a\\u0085b"},
                      VisibleCase{"LoneCsiByte",
                                  "\x9B"
                                  "2J",
                                  "\\x9B2J"},
                      VisibleCase{"LoneLatin1Byte", "caf\xE9", "caf\\xE9"},
                      VisibleCase{"CutSequence", "\xE6\x95", "\\xE6\\x95"},
                      VisibleCase{"OverlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
                      VisibleCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                      VisibleCase{"RightToLeftOverride",
                                  "861\xE2\x80\xAE"
                                  "321",
                                  "861\\u202E321"},
                      VisibleCase{"IsolatesAndPop", "\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
                      VisibleCase{"Marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
                                  "\\u200E\\u200F\\u061C"},
                      VisibleCase{"LineSeparator",
                                  "a\xE2\x80\xA8"
                                  "b",
                                  "a\\u2028b"},
                      VisibleCase{"FourByteStays", "\xF0\x9F\x93\xB6", "\xF0\x9F\x93\xB6"}),
    harness::RowName<VisibleCase>);

// Figures as stats and the report show them.
struct FigureCase {
    std::string name;
    // Already formatted: the calls stand in the table and run when GoogleTest builds the rows, so
    // the test body merely compares two strings.
    std::string text;
    std::string expected;
};

class FigureTexts : public ::testing::TestWithParam<FigureCase> {};

TEST_P(FigureTexts, ReadAsExpected) {
    EXPECT_EQ(GetParam().text, GetParam().expected);
}

// 0.9995 is 99.95 %, which rounds to 100.0 at one decimal. A missing value gives a dash, so it
// cannot be read as zero.
INSTANTIATE_TEST_SUITE_P(
    Table, FigureTexts,
    ::testing::Values(FigureCase{"NoShare", PercentText(std::nullopt), "-"},
                      FigureCase{"AThird", PercentText(1.0 / 3), "33.3 %"},
                      FigureCase{"Whole", PercentText(1.0), "100.0 %"},
                      FigureCase{"RoundsHalfAPerMille", PercentText(0.9995), "100.0 %"},
                      FigureCase{"NoValue", OneDecimalText(std::nullopt), "-"},
                      FigureCase{"OneDecimal", OneDecimalText(2.56), "2.6"},
                      FigureCase{"Zero", GroupedCount(0), "0"},
                      FigureCase{"ThreeDigits", GroupedCount(999), "999"},
                      FigureCase{"Thousand", GroupedCount(1000), "1,000"},
                      FigureCase{"Million", GroupedCount(1234567), "1,234,567"}),
    harness::RowName<FigureCase>);

}  // namespace
