/*
 * Checks the helpers that carry Win32 label drawing over to Qt: point sizes to font heights,
 * static styles to DT_ text formats, those formats to Qt flags, gradients to bands, and font
 * descriptions to QFont and back. The two format suites follow one chain: results the first
 * expects, such as 0x25 and 0x51, are inputs of the second. The helpers are called directly with
 * plain values, without a widget or a painted pixel.
 */
#include "ui/label_format.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QString>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/table_rows.h"

namespace {

using harness::PrintTo;

// Font heights for point sizes: the station's four sizes at 96 dpi and a larger screen.
struct HeightCase {
    const char* name;
    int points;
    int dpi;
    int expected;
};

class PointSizeTest : public ::testing::TestWithParam<HeightCase> {};

TEST_P(PointSizeTest, GivesNegativeCharacterHeight) {
    const HeightCase& row = GetParam();
    EXPECT_EQ(PointSizeToHeight(row.points, row.dpi), row.expected);
}

// A point is 1/72 inch, so the height is points * dpi / 72, rounded to the nearest pixel and
// negated: 25 at 96 dpi is 33.3 and gives -33, 32 is 42.7 and gives -43. In a LOGFONT a negative
// height means character height, a positive one cell height.
INSTANTIATE_TEST_SUITE_P(Table, PointSizeTest,
                         ::testing::Values(HeightCase{"Points18", 18, 96, -24},
                                           HeightCase{"Points25", 25, 96, -33},
                                           HeightCase{"Points32", 32, 96, -43},
                                           HeightCase{"Points50", 50, 96, -67},
                                           HeightCase{"Points9At120Dpi", 9, 120, -15},
                                           HeightCase{"Points50At144Dpi", 50, 144, -100}),
                         [](const auto& info) { return std::string(info.param.name); });

// Text format from the static type, tabs and SS_CENTERIMAGE.
struct FormatCase {
    const char* name;
    std::uint32_t style;
    const char* text;
    // DT_ bits: 0x01 centre, 0x02 right, 0x04 vertical centre, 0x10 word break, 0x20 single line,
    // 0x40 expand tabs.
    std::uint32_t expected;
};

class TextFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TextFormatTest, FollowsStaticStyle) {
    const FormatCase& row = GetParam();
    EXPECT_EQ(TextFormatFor(row.style, QString::fromUtf8(row.text)), row.expected);
}

// An unlisted type such as 0x3 falls back to left, and bits outside the type do not disturb it.
// SS_CENTERIMAGE overrides both type and tabs: the result is 0x25, one line centred both ways,
// even for SS_RIGHT or an empty text. The pair \r\n makes the text multi-line and gives 0x01; a
// lone \n or the reversed \n\r does not.
INSTANTIATE_TEST_SUITE_P(
    Table, TextFormatTest,
    ::testing::Values(FormatCase{"LeftWraps", SS_LEFT, "PASS", 0x10},
                      FormatCase{"LeftEmpty", SS_LEFT, "", 0x10},
                      FormatCase{"Center", SS_CENTER, "PASS", 0x11},
                      FormatCase{"Right", SS_RIGHT, "12", 0x12},
                      FormatCase{"LeftNoWordWrap", SS_LEFTNOWORDWRAP, "a b", 0x00},
                      FormatCase{"OtherTypeIsLeft", 0x3, "x", 0x10},
                      FormatCase{"OtherBitsIgnored", SS_CENTER | SS_NOTIFY | 0x10000000, "x", 0x11},
                      FormatCase{"CenterWithTab", SS_CENTER, "a\tb", 0x51},
                      FormatCase{"NoWrapWithTab", SS_LEFTNOWORDWRAP, "\t", 0x40},
                      FormatCase{"CenterImageSingleLine", SS_LEFT | SS_CENTERIMAGE, "PASS", 0x25},
                      FormatCase{"CenterImageEmpty", SS_RIGHT | SS_CENTERIMAGE, "", 0x25},
                      FormatCase{"CenterImageDropsTab", SS_CENTER | SS_CENTERIMAGE, "a\tb", 0x25},
                      FormatCase{"CenterImageCrLf", SS_CENTERIMAGE, "a\r\nb", 0x01},
                      FormatCase{"CenterImageLfOnly", SS_CENTERIMAGE, "a\nb", 0x25},
                      FormatCase{"CenterImageLfCr", SS_CENTERIMAGE, "a\n\rb", 0x25}),
    [](const auto& info) { return std::string(info.param.name); });

// DT_ formats to Qt flags: vertical placement only on a single line, mnemonics unless
// DT_NOPREFIX.
struct QtFlagsCase {
    const char* name;
    std::uint32_t format;
    int expected;
};

class QtTextFlagsTest : public ::testing::TestWithParam<QtFlagsCase> {};

TEST_P(QtTextFlagsTest, MapsFormat) {
    const QtFlagsCase& row = GetParam();
    // Both sides are bit masks, so a failure also prints the result in hex.
    EXPECT_EQ(QtTextFlags(row.format), row.expected) << std::hex << QtTextFlags(row.format);
}

// DrawText treats & as a mnemonic unless told not to, Qt only when asked; hence this flag in the
// rows without 0x800.
constexpr int kMnemonic = Qt::TextShowMnemonic;

// 0x04 alone leaves the text at the top; together with 0x20, as in 0x25, it becomes AlignVCenter.
// Single line also beats word break, so 0x30 yields no TextWordWrap.
INSTANTIATE_TEST_SUITE_P(
    Table, QtTextFlagsTest,
    ::testing::Values(
        QtFlagsCase{"LeftWordBreak", 0x10,
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | kMnemonic},
        QtFlagsCase{
            "CenterWordBreakTabs", 0x51,
            Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs | kMnemonic},
        QtFlagsCase{"RightWordBreak", 0x12,
                    Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap | kMnemonic},
        QtFlagsCase{"LeftNoWrap", 0x00, Qt::AlignLeft | Qt::AlignTop | kMnemonic},
        QtFlagsCase{"CenteredSingleLine", 0x25,
                    Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine | kMnemonic},
        QtFlagsCase{"CenterAlone", 0x01, Qt::AlignHCenter | Qt::AlignTop | kMnemonic},
        QtFlagsCase{"VCenterNeedsSingleLine", 0x04, Qt::AlignLeft | Qt::AlignTop | kMnemonic},
        QtFlagsCase{"BottomSingleLine", 0x28,
                    Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine | kMnemonic},
        QtFlagsCase{"SingleLineIgnoresWordBreak", 0x30,
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | kMnemonic},
        QtFlagsCase{"NoPrefix", 0x800, Qt::AlignLeft | Qt::AlignTop},
        QtFlagsCase{"NoClip", 0x100, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | kMnemonic}),
    [](const auto& info) { return std::string(info.param.name); });

// Gradient bands: at most 100, the last one stretched to the right edge.
struct BandsCase {
    const char* name;
    int left, right;
    std::size_t count;
    int bandWidth;      // every band but the last
    int lastBandWidth;  // right - x of the last band
};

class GradientBandsTest : public ::testing::TestWithParam<BandsCase> {};

TEST_P(GradientBandsTest, SplitsWidth) {
    const BandsCase& row = GetParam();
    const std::vector<GradientBand> bands =
        GradientBands(row.left, row.right, RGB(10, 20, 30), RGB(200, 100, 0));
    ASSERT_EQ(bands.size(), row.count);
    // front() and back() are undefined on an empty vector, so the rows without bands end here.
    if (bands.empty()) {
        return;
    }
    EXPECT_EQ(bands.front().x, row.left);
    EXPECT_EQ(bands.back().right, row.right);
    EXPECT_EQ(bands.front().colour, RGB(10, 20, 30));
    // The last band is left out because its width differs. Each band must start where the one
    // before it ended, without gap or overlap.
    for (std::size_t i = 0; i + 1 < bands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bands[i].right - bands[i].x, row.bandWidth);
        EXPECT_EQ(bands[i + 1].x, bands[i].right);
    }
    EXPECT_EQ(bands.back().right - bands.back().x, row.lastBandWidth);
}

// The band count is the width, at most 100, and a band is width / count whole pixels wide. For 250
// the first 99 bands cover 198 pixels and the last takes the remaining 52. OnePixel has no band
// but the last, so its bandWidth of 0 is not compared.
INSTANTIATE_TEST_SUITE_P(Table, GradientBandsTest,
                         ::testing::Values(BandsCase{"Wide250", 0, 250, 100, 2, 52},
                                           BandsCase{"Narrow50", 0, 50, 50, 1, 1},
                                           BandsCase{"Exactly100", 0, 100, 100, 1, 1},
                                           BandsCase{"Width150", 0, 150, 100, 1, 51},
                                           BandsCase{"OffsetLeft", 10, 260, 100, 2, 52},
                                           BandsCase{"TwoPixels", 0, 2, 2, 1, 1},
                                           BandsCase{"OnePixel", 0, 1, 1, 0, 1},
                                           BandsCase{"Empty", 5, 5, 0, 0, 0},
                                           BandsCase{"Inverted", 10, 4, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Red to blue over 100 bands: steps of -652 and +652 in 1/256, never quite reaching blue.
TEST(GradientColours, RedToBlueStepsInFixedPoint) {
    // A channel is held times 256: 255 * 256 = 65280, divided by 100 bands and cut to 652. The
    // divisor is the number of bands, not one less, which is why band 99 stops short of the end
    // colour.
    const std::vector<GradientBand> bands = GradientBands(0, 100, RGB(255, 0, 0), RGB(0, 0, 255));
    ASSERT_EQ(bands.size(), 100u);
    EXPECT_EQ(bands[0].colour, RGB(255, 0, 0));
    // Red is (65280 - 652) / 256 = 252.4 and blue 652 / 256 = 2.5; both are cut, not rounded.
    EXPECT_EQ(bands[1].colour, RGB(252, 0, 2));
    EXPECT_EQ(bands[99].colour, RGB(2, 0, 252));
    for (std::size_t i = 1; i < bands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetRValue(bands[i].colour), (65280 - 652 * static_cast<int>(i)) / 256);
        EXPECT_EQ(GetBValue(bands[i].colour), (652 * static_cast<int>(i)) / 256);
    }
}

TEST(GradientColours, OnePixelIsStartColourAlone) {
    const std::vector<GradientBand> bands = GradientBands(0, 1, RGB(1, 2, 3), RGB(250, 250, 250));
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].colour, RGB(1, 2, 3));
}

// Face names: cut to 31 bytes, never in the middle of a character.
struct FaceCase {
    const char* name;
    std::string face;
    std::string stored;
};

class FaceNameTest : public ::testing::TestWithParam<FaceCase> {};

TEST_P(FaceNameTest, FitsField) {
    const FaceCase& row = GetParam();
    LogFont font;
    // Filled with x first, so that a missing terminator cannot be hidden by memory that happened
    // to be zero.
    std::memset(font.faceName, 'x', sizeof font.faceName);
    SetFaceName(font, row.face);
    EXPECT_EQ(std::string(font.faceName), row.stored);
    // The last byte must be zero for short names too, not just for cut ones.
    EXPECT_EQ(font.faceName[31], '\0');
}

// The limit counts bytes, not characters. Ten characters of three bytes make 30, and the one byte
// left over stays free of a piece of the eleventh.
INSTANTIATE_TEST_SUITE_P(
    Table, FaceNameTest,
    ::testing::Values(FaceCase{"Short", "DejaVu Sans", "DejaVu Sans"},
                      FaceCase{"Chinese", "宋体", "宋体"},
                      FaceCase{"Exactly31", std::string(31, 'a'), std::string(31, 'a')},
                      FaceCase{"Cut40", std::string(40, 'b'), std::string(31, 'b')},
                      // eleven three-byte characters: the eleventh would end at byte 33
                      FaceCase{"CutOnCharacter", "宋体宋体宋体宋体宋体宋", "宋体宋体宋体宋体宋体"},
                      FaceCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Font description to QFont and back.
TEST(FontConversion, DescriptionBecomesFont) {
    LogFont font;
    // A negative height is already in pixels, so it becomes pixelSize 24 without any dpi.
    font.height = -24;
    font.weight = FW_BOLD;
    font.italic = 1;
    font.underline = 1;
    SetFaceName(font, "DejaVu Serif");
    const QFont qfont = FontFromLogFont(font);
    EXPECT_EQ(qfont.pixelSize(), 24);
    EXPECT_EQ(qfont.weight(), QFont::Bold);
    EXPECT_TRUE(qfont.italic());
    EXPECT_TRUE(qfont.underline());
    // family() returns the name asked for, so the test does not need the font installed.
    EXPECT_EQ(qfont.family(), QStringLiteral("DejaVu Serif"));
}

TEST(FontConversion, PointSizeFontTakesScreenHeight) {
    QFont qfont(QStringLiteral("宋体"));
    qfont.setPointSize(9);
    // A QFont holds neither the screen's resolution nor a Windows character set, so both are
    // passed in. The height is 9 * 96 / 72 = 12, negated.
    const LogFont font = LogFontFromFont(qfont, 96, GB2312_CHARSET);
    EXPECT_EQ(font.height, -12);
    EXPECT_EQ(font.weight, FW_NORMAL);
    EXPECT_EQ(font.charSet, GB2312_CHARSET);
    EXPECT_STREQ(font.faceName, "宋体");
}

}  // namespace
