/*
 * Turns a dialog template into the font it is laid out in, and that font into base units and a
 * pixel size. Each step feeds the next, so a window's size can be computed from the template
 * alone, before any widget exists.
 */
#include "platform/window/template_font.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLatin1String>
#include <algorithm>

#include "platform/window/dialog_window.h"

namespace platform {
namespace {

constexpr int kDefaultPointSize = 9;

}  // namespace

int TemplatePointSize(const DialogTemplate& dialogTemplate) {
    // Never returns 0 or less, so callers may divide by it.
    return dialogTemplate.pointSize > 0 ? dialogTemplate.pointSize : kDefaultPointSize;
}

QFont TemplateFont(const DialogTemplate& dialogTemplate, int pointSize) {
    QFont font;
    font.setFamilies(FontFamiliesFor(dialogTemplate.fontFace));
    font.setPointSize(pointSize);
    // Template weights and Qt's share the 1..1000 scale; 0 asks for the normal weight.
    font.setWeight(dialogTemplate.weight <= 0
                       ? QFont::Normal
                       : QFont::Weight(std::clamp(dialogTemplate.weight, 1, 1000)));
    // Attributes set above win; those left unset, such as italics, come from the application's
    // font.
    return font.resolve(QGuiApplication::font());
}

DialogBaseUnits FontBaseUnits(const QFont& font) {
    QFontMetrics metrics(font);
    return BaseUnitsFromFont(metrics.horizontalAdvance(QLatin1String(kBaseUnitLetters)),
                             metrics.height());
}

// pointSize replaces the template's own size, so the result grows or shrinks with the font.
QSize DialogPixelSize(const DialogTemplate& dialogTemplate, int pointSize) {
    return DialogSizeToPixels(dialogTemplate.cx, dialogTemplate.cy,
                              FontBaseUnits(TemplateFont(dialogTemplate, pointSize)));
}

}  // namespace platform
