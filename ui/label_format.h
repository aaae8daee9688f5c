#pragma once

// The label's arithmetic, kept apart from any widget: colour references, the font description,
// point sizes, text formats and gradient bands.

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>
#include <string_view>
#include <vector>

// A colour as the station's interfaces pass it: 0x00BBGGRR.
using COLORREF = std::uint32_t;

constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>(r & 0xFF) | (static_cast<COLORREF>(g & 0xFF) << 8) |
           (static_cast<COLORREF>(b & 0xFF) << 16);
}
constexpr int GetRValue(COLORREF colour) {
    return static_cast<int>(colour & 0xFF);
}
constexpr int GetGValue(COLORREF colour) {
    return static_cast<int>((colour >> 8) & 0xFF);
}
constexpr int GetBValue(COLORREF colour) {
    return static_cast<int>((colour >> 16) & 0xFF);
}

inline QColor ToQColor(COLORREF colour) {
    return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}
inline COLORREF ToColorRef(const QColor& colour) {
    return RGB(colour.red(), colour.green(), colour.blue());
}

// Static control style bits the label reads.
inline constexpr std::uint32_t SS_LEFT = 0x0;
inline constexpr std::uint32_t SS_CENTER = 0x1;
inline constexpr std::uint32_t SS_RIGHT = 0x2;
inline constexpr std::uint32_t SS_LEFTNOWORDWRAP = 0xC;
inline constexpr std::uint32_t SS_TYPEMASK = 0x1F;
inline constexpr std::uint32_t SS_NOTIFY = 0x100;
inline constexpr std::uint32_t SS_CENTERIMAGE = 0x200;
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
// Extended style bits.
inline constexpr std::uint32_t WS_EX_TRANSPARENT = 0x20;
inline constexpr std::uint32_t WS_EX_STATICEDGE = 0x20000;

// Text format bits, with the values the old drawing call used.
inline constexpr std::uint32_t DT_LEFT = 0x0;
inline constexpr std::uint32_t DT_CENTER = 0x1;
inline constexpr std::uint32_t DT_RIGHT = 0x2;
inline constexpr std::uint32_t DT_VCENTER = 0x4;
inline constexpr std::uint32_t DT_BOTTOM = 0x8;
inline constexpr std::uint32_t DT_WORDBREAK = 0x10;
inline constexpr std::uint32_t DT_SINGLELINE = 0x20;
inline constexpr std::uint32_t DT_EXPANDTABS = 0x40;
inline constexpr std::uint32_t DT_NOCLIP = 0x100;
inline constexpr std::uint32_t DT_NOPREFIX = 0x800;

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr std::uint8_t DEFAULT_CHARSET = 1;
inline constexpr std::uint8_t GB2312_CHARSET = 134;

// The fields of a font description that the label uses. The face name is UTF-8, at most 31
// bytes and always terminated.
struct LogFont {
    std::int32_t height = 0;       // < 0: character height in pixels; > 0: cell height
    std::int32_t width = 0;        // 0: the face's own proportions
    std::int32_t escapement = 0;   // tenths of a degree, counter-clockwise
    std::int32_t orientation = 0;  // tenths of a degree
    std::int32_t weight = 0;       // 0 (any), 100..900; 400 normal, 700 bold
    std::uint8_t italic = 0;
    std::uint8_t underline = 0;
    std::uint8_t charSet = 0;
    char faceName[32] = {};
};

// Stores face in the fixed field, cut to 31 bytes on a character boundary.
void SetFaceName(LogFont& font, std::string_view faceUtf8);

// Font height for a size in points on a screen of dpi dots per inch (negative: character
// height, the way the label asks for its fonts).
int PointSizeToHeight(int points, int dpi);

// The QFont a description asks for. A positive (cell) height is taken as a pixel size: Qt
// has no cell-height matching. The width and the character set do not reach the QFont.
QFont FontFromLogFont(const LogFont& font);

// The description of a QFont; a size in points turns into a character height for dpi.
LogFont LogFontFromFont(const QFont& font, int dpi, std::uint8_t charSet);

// Text format (DT_ bits) for a static style and the text to draw.
std::uint32_t TextFormatFor(std::uint32_t style, const QString& text);

// Qt alignment and text flags for a DT_ format. Vertical placement only counts on a single
// line; without DT_NOPREFIX an '&' marks a mnemonic.
int QtTextFlags(std::uint32_t format);

// One vertical band of a horizontal gradient, covering x..right inclusive.
struct GradientBand {
    int x;
    int right;
    COLORREF colour;
};

// At most 100 bands from left to right, channels in 8.8 fixed point: the first band has the
// start colour, the last reaches right and has start plus n - 1 steps.
std::vector<GradientBand> GradientBands(int left, int right, COLORREF start, COLORREF end);
