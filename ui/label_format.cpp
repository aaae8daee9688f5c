/*
 * Converts the label's font descriptions, style bits and colours to and from the values Qt draws
 * with. Fonts go both ways between LogFont and QFont, while drawing flags take two steps: style
 * and text give a DT_ format, which then maps to Qt flags. No state is kept between calls, so
 * their order is free.
 */
#include "ui/label_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/mul_div.h"

void SetFaceName(LogFont& font, std::string_view faceUtf8) {
    std::size_t length = std::min(faceUtf8.size(), sizeof font.faceName - 1);
    // Never leave half a character behind: back off over continuation bytes.
    if (length < faceUtf8.size()) {
        // The byte tested is the first one dropped. With 30 ASCII bytes and then a three-byte
        // character, length goes from 31 to 30 and that character is left out whole.
        while (length > 0 && (static_cast<unsigned char>(faceUtf8[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    // Clearing the field supplies the terminator, since at most 31 of its 32 bytes are copied.
    std::memset(font.faceName, 0, sizeof font.faceName);
    std::memcpy(font.faceName, faceUtf8.data(), length);
}

int PointSizeToHeight(int points, int dpi) {
    // 9 points at 96 dpi give 96 * 90 / 720 = 12, returned as -12.
    return -platform::MulDiv(dpi, points * 10, 720);
}

// An empty face, zero height or zero weight leaves QFont's default in place.
QFont FontFromLogFont(const LogFont& font) {
    QFont result;
    if (font.faceName[0] != '\0') {
        result.setFamily(QString::fromUtf8(font.faceName));
    }
    if (font.height != 0) {
        result.setPixelSize(std::abs(font.height));
    }
    if (font.weight > 0) {
        result.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 1, 1000)));
    }
    result.setItalic(font.italic != 0);
    result.setUnderline(font.underline != 0);
    return result;
}

LogFont LogFontFromFont(const QFont& font, int dpi, std::uint8_t charSet) {
    LogFont result;
    // pixelSize() is -1 for a font sized in points. Tenths keep fractions: 10.5 points at 96 dpi
    // give -14.
    if (font.pixelSize() > 0) {
        result.height = -font.pixelSize();
    } else {
        result.height =
            -platform::MulDiv(dpi, static_cast<int>(std::lround(font.pointSizeF() * 10)), 720);
    }
    result.weight = static_cast<int>(font.weight());
    result.italic = font.italic() ? 1 : 0;
    result.underline = font.underline() ? 1 : 0;
    result.charSet = charSet;
    SetFaceName(result, font.family().toStdString());
    return result;
}

std::uint32_t TextFormatFor(std::uint32_t style, const QString& text) {
    std::uint32_t format = 0;
    switch (style & SS_TYPEMASK) {
        case SS_CENTER:
            format = DT_CENTER | DT_WORDBREAK;
            break;
        case SS_RIGHT:
            format = DT_RIGHT | DT_WORDBREAK;
            break;
        case SS_LEFTNOWORDWRAP:
            format = DT_LEFT;
            break;
        default:
            format = DT_LEFT | DT_WORDBREAK;
            break;
    }
    if (text.contains(QLatin1Char('\t'))) {
        format |= DT_EXPANDTABS;
    }
    // Assigns rather than adds, so this style replaces the alignment, wrap and tab bits chosen
    // above; even SS_RIGHT text is centred.
    if (style & SS_CENTERIMAGE) {
        format = text.contains(QLatin1String("\r\n")) ? DT_CENTER
                                                      : (DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    return format;
}

int QtTextFlags(std::uint32_t format) {
    int flags = 0;
    // DT_LEFT is zero and cannot be tested, so left is the fallback.
    if (format & DT_CENTER) {
        flags |= Qt::AlignHCenter;
    } else if (format & DT_RIGHT) {
        flags |= Qt::AlignRight;
    } else {
        flags |= Qt::AlignLeft;
    }
    if (format & DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        if (format & DT_VCENTER) {
            flags |= Qt::AlignVCenter;
        } else if (format & DT_BOTTOM) {
            flags |= Qt::AlignBottom;
        } else {
            flags |= Qt::AlignTop;
        }
    } else {
        flags |= Qt::AlignTop;
        if (format & DT_WORDBREAK) {
            flags |= Qt::TextWordWrap;
        }
    }
    if (format & DT_EXPANDTABS) {
        flags |= Qt::TextExpandTabs;
    }
    if (format & DT_NOCLIP) {
        flags |= Qt::TextDontClip;
    }
    if (!(format & DT_NOPREFIX)) {
        flags |= Qt::TextShowMnemonic;
    }
    return flags;
}

std::vector<GradientBand> GradientBands(int left, int right, COLORREF start, COLORREF end) {
    std::vector<GradientBand> bands;
    const int width = right - left;
    if (width <= 0) {
        return bands;
    }
    const int n = std::min(width, 100);
    const int d = n > 1 ? n : 1;
    const int startChannel[3] = {GetRValue(start), GetGValue(start), GetBValue(start)};
    const int endChannel[3] = {GetRValue(end), GetGValue(end), GetBValue(end)};
    int value[3];
    int step[3];
    for (int c = 0; c < 3; ++c) {
        // Truncation towards zero keeps channels from passing the end colour. From 0 to 255 in 100
        // bands the step is 652, and the last band gets 99 * 652 / 256 = 252.
        step[c] = ((endChannel[c] - startChannel[c]) * 256) / d;
        value[c] = startChannel[c] * 256;
    }
    const int band = width / d;
    bands.reserve(static_cast<std::size_t>(n));
    int x = left;
    for (int i = 0; i < n; ++i) {
        // The last band takes the remainder: at width 205 the others span 2 and it spans 7.
        const int bandRight = (i == n - 1) ? right : x + band;
        bands.push_back({x, bandRight, RGB(value[0] / 256, value[1] / 256, value[2] / 256)});
        for (int c = 0; c < 3; ++c) {
            value[c] += step[c];
        }
        x = bandRight;
    }
    return bands;
}
