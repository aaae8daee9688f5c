/*
 * Keeps two process-wide ratios, one for point sizes and one for pixel lengths, which ScaleFonts
 * sets and the two lookup functions apply through the same rounding helper. Both start at 1/1, so
 * until then sizes pass through unchanged. ScaleFonts also resizes the application's own font.
 */
#include "platform/window/font_scale.h"

#include <QApplication>
#include <QFont>
#include <algorithm>

#include "platform/mul_div.h"
#include "platform/window/template_font.h"

namespace platform {
namespace {

struct Ratio {
    int numerator = 1;
    int denominator = 1;
};

// Written once before any thread starts, read afterwards only.
Ratio g_points;
Ratio g_lengths;

// With a ratio of 12 to 9, a value of 10 becomes 13; 0 and negative values come back as they are.
int Scaled(int value, Ratio ratio) {
    if (ratio.numerator == ratio.denominator || value <= 0) {
        return value;
    }
    return std::max(1, MulDiv(value, ratio.numerator, ratio.denominator));
}

}  // namespace

void ScaleFonts(const DialogTemplate& mainTemplate, int points) {
    const int templatePoints = TemplatePointSize(mainTemplate);
    if (points <= 0) {
        return;
    }
    g_points = {points, templatePoints};
    // Base units move in whole pixels, so the layout's ratio is theirs, not the fonts'.
    g_lengths = {FontBaseUnits(TemplateFont(mainTemplate, points)).x,
                 FontBaseUnits(TemplateFont(mainTemplate, templatePoints)).x};
    // Without usable font metrics the lengths follow the point sizes instead.
    if (g_lengths.numerator <= 0 || g_lengths.denominator <= 0) {
        g_lengths = g_points;
    }
    QFont font = QApplication::font();
    // pointSizeF is -1 for a font sized in pixels.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * points / templatePoints);
    } else if (font.pixelSize() > 0) {
        font.setPixelSize(Scaled(font.pixelSize(), g_points));
    }
    QApplication::setFont(font);
}

int ScaledPointSize(int points) {
    return Scaled(points, g_points);
}

int ScaledLength(int pixels) {
    return Scaled(pixels, g_lengths);
}

}  // namespace platform
