/*
 * Pins down the arithmetic that turns dialog template values into pixels, and the rules that turn
 * style bits and face names into label layout and font lists. Expected results are literals worked
 * out by hand rather than recomputed, so a change in rounding shows up as a failed row. The two
 * arithmetic helpers run as parameterised suites, the other functions as loops over local rows.
 * The tests share no state and create no widgets, so they can run in any order.
 */
#include "platform/window/dialog_units.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <climits>
#include <ostream>
#include <string>

#include "platform/dialog_template.h"
#include "platform/window/dialog_window.h"
#include "tests/common/table_rows.h"

namespace platform {
namespace {

using harness::PrintTo;
using harness::RowName;

// MulDiv: rounding of halves away from zero, sign handling, division by zero and overflow
struct MulDivRow {
    std::string name;
    int number, numerator, denominator;
    // Also holds the error result: a zero denominator or a quotient outside int gives -1, which is
    // the same value a valid division can produce.
    int expected;
};

class MulDivTest : public testing::TestWithParam<MulDivRow> {};

TEST_P(MulDivTest, MatchesTheOldPlatform) {
    const MulDivRow& row = GetParam();
    EXPECT_EQ(MulDiv(row.number, row.numerator, row.denominator), row.expected);
}

// Halves move away from zero on both sides: 7 * 10 / 4 = 17.5 gives 18, and -5 / 2 = -2.5 gives
// -3. The INT_MAX row needs an intermediate product wider than 32 bits, though its quotient fits.
// The last argument names each case, and gtest requires those names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MulDivTest,
    testing::Values(
        MulDivRow{"Exact", 8, 10, 4, 20}, MulDivRow{"HalfRoundsUp", 7, 10, 4, 18},
        MulDivRow{"BelowHalfRoundsDown", 13, 21, 8, 34},
        MulDivRow{"AboveHalfRoundsUp", 6, 21, 8, 16}, MulDivRow{"OddDivisorThird", 1, 1, 3, 0},
        MulDivRow{"OddDivisorTwoThirds", 2, 1, 3, 1}, MulDivRow{"Zero", 0, 10, 4, 0},
        MulDivRow{"NegativeHalfAwayFromZero", -5, 1, 2, -3},
        MulDivRow{"NegativeDenominator", 5, 1, -2, -3}, MulDivRow{"TwoNegatives", -5, -1, 2, 3},
        MulDivRow{"DivisionByZero", 1, 1, 0, -1}, MulDivRow{"ResultOverflows", INT_MAX, 2, 1, -1},
        MulDivRow{"ResultUnderflows", INT_MIN, 2, 1, -1},
        MulDivRow{"ProductWiderThanInt", INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        // A label's point sizes in tenths over 720 at 96 dpi.
        MulDivRow{"PointSizeExact", 96, 180, 720, 24},
        MulDivRow{"PointSizeBelowHalf", 96, 250, 720, 33},
        MulDivRow{"PointSizeAboveHalf", 96, 320, 720, 43},
        MulDivRow{"NegativeBelowHalf", -96, 250, 720, -33}),
    RowName<MulDivRow>);

// Base units from the 52-letter advance: total / 26 truncated, then halved rounding up
struct BaseUnitsRow {
    std::string name;
    // The advance is the width of all 52 letters together, not of one letter; the height passes
    // through to the vertical unit unchanged.
    int advance, height;
    DialogBaseUnits expected;
};

class BaseUnitsTest : public testing::TestWithParam<BaseUnitsRow> {};

TEST_P(BaseUnitsTest, AveragesTheLetters) {
    const BaseUnitsRow& row = GetParam();
    DialogBaseUnits units = BaseUnitsFromFont(row.advance, row.height);
    EXPECT_EQ(units.x, row.expected.x);
    EXPECT_EQ(units.y, row.expected.y);
}

// The two steps round differently: 546 / 26 = 21, halved upwards to 11, while 545 / 26 is cut to
// 20 and gives 10. Rounding the first step as well would turn that 10 into 11.
INSTANTIATE_TEST_SUITE_P(Table, BaseUnitsTest,
                         testing::Values(BaseUnitsRow{"Song14Point", 494, 21, {10, 21}},
                                         BaseUnitsRow{"Song9Point", 312, 12, {6, 12}},
                                         BaseUnitsRow{"PairAverageOddRoundsUp", 546, 16, {11, 16}},
                                         BaseUnitsRow{"FractionOfPairDropped", 545, 16, {10, 16}},
                                         BaseUnitsRow{"SystemFont", 364, 16, {7, 16}},
                                         BaseUnitsRow{"Nothing", 0, 0, {0, 0}}),
                         RowName<BaseUnitsRow>);

// Template rectangles: position and size each converted on its own
TEST(DialogRectToPixels, ConvertsTemplateRectangles) {
    const DialogBaseUnits units{10, 21};
    struct Row {
        const char* what;
        int x, y, cx, cy;
        QRect expected;
    };
    // Horizontal values are scaled by 10 / 4 and vertical ones by 21 / 8, with halves rounded up.
    // For the list view, 7 across is 17.5 and becomes 18, 7 down is 18.375 and becomes 18, and the
    // width 243 is 607.5 and becomes 608.
    const Row rows[] = {
        {"list view", 7, 7, 243, 213, QRect(18, 18, 608, 559)},
        {"START button", 253, 186, 88, 30, QRect(633, 488, 220, 79)},
        {"counter label", 292, 93, 49, 15, QRect(730, 244, 123, 39)},
        // Corners converted would give a width of 2 (from 3 to 5); sizes are converted alone.
        {"one unit at one unit", 1, 1, 1, 1, QRect(3, 3, 3, 3)},
        {"origin", 0, 0, 0, 0, QRect(0, 0, 0, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(DialogRectToPixels(row.x, row.y, row.cx, row.cy, units), row.expected);
    }
    EXPECT_EQ(DialogSizeToPixels(346, 227, units), QSize(865, 596));
    // Both axes land on a half here: 235 * 6 / 4 = 352.5 and 55 * 12 / 8 = 82.5, so truncation
    // would fail on each.
    EXPECT_EQ(DialogSizeToPixels(235, 55, DialogBaseUnits{6, 12}), QSize(353, 83));
}

// Static control styles: text alignment, wrapping and mnemonic prefixes
TEST(StaticStyle, AlignsAndWrapsByStyleBits) {
    struct Row {
        const char* what;
        std::uint32_t style;
        Qt::Alignment alignment;
        bool wrap;
    };
    // The low bits are a type number, not separate flags: 0x0B and 0x0C are left-aligned although
    // 0x0B contains the bits of both 1 and 2. The 0x200 bit centres vertically and turns wrapping
    // off, whatever the horizontal alignment.
    const Row rows[] = {
        {"left", 0x50020000, Qt::AlignLeft | Qt::AlignTop, true},
        {"centred", 0x50020001, Qt::AlignHCenter | Qt::AlignTop, true},
        {"right", 0x50020002, Qt::AlignRight | Qt::AlignTop, true},
        {"centred both ways", 0x50020201, Qt::AlignHCenter | Qt::AlignVCenter, false},
        {"left, centred vertically", 0x50020200, Qt::AlignLeft | Qt::AlignVCenter, false},
        {"left without wrapping", 0x5002000C, Qt::AlignLeft | Qt::AlignTop, false},
        {"simple", 0x5002000B, Qt::AlignLeft | Qt::AlignTop, false},
        {"no prefix stays left", 0x50020080, Qt::AlignLeft | Qt::AlignTop, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(StaticTextAlignment(row.style), row.alignment);
        EXPECT_EQ(StaticWordWrap(row.style), row.wrap);
    }
}

TEST(StaticStyle, ShowsPrefixesUnlessTold) {
    struct Row {
        const char* text;
        std::uint32_t style;
        const char* shown;
    };
    // Without the 0x80 bit a single ampersand is dropped, even at the end of the text, and a
    // double one becomes one; with the bit the text stays as written.
    const Row rows[] = {
        {"&START", 0x50020000, "START"},
        {"&START", 0x50020080, "&START"},
        {"A&&B", 0x50020000, "A&B"},
        {"A&&B", 0x50020080, "A&&B"},
        {"End&", 0x50020000, "End"},
        {"关于(&A)...", 0x50020000, "关于(A)..."},
        {"", 0x50020000, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(StaticDisplayText(QString::fromUtf8(row.text), row.style),
                  QString::fromUtf8(row.shown));
    }
}

// Template font faces: the Song face maps to the installed CJK Song/Ming fonts
TEST(FontFamilies, SongFaceMapsToCjkFonts) {
    // Order matters, since QStringList equality compares position by position and the list
    // expresses preference.
    const QStringList chain{"AR PL UMing CN", "AR PL UMing TW", "AR PL SungtiL GB",
                            "Noto Serif CJK SC", "WenQuanYi Zen Hei"};
    struct Row {
        const char* face;
        QStringList expected;
    };
    // A face outside the Song names stays first and the chain follows it, so Chinese glyphs still
    // have fonts to fall back on.
    const Row rows[] = {
        {"宋体", chain},
        {"SimSun", chain},
        {"", chain},
        {"Tahoma", QStringList{"Tahoma"} + chain},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.face);
        EXPECT_EQ(FontFamiliesFor(row.face), row.expected);
    }
}

}  // namespace
}  // namespace platform
