/*
 * Derives a font's base units and scales dialog coordinates by them, across by x/4 and down by
 * y/8.
 */
#include "platform/window/dialog_units.h"

namespace platform {

// An advance of 364 gives 364 / 26 = 14, then 15 / 2 = 7 pixels.
DialogBaseUnits BaseUnitsFromFont(int lettersAdvance, int fontHeight) {
    // The average over 26 letter pairs, halved with rounding up.
    return DialogBaseUnits{(lettersAdvance / 26 + 1) / 2, fontHeight};
}

QRect DialogRectToPixels(int x, int y, int cx, int cy, DialogBaseUnits units) {
    return QRect(MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(cx, units.x, 4),
                 MulDiv(cy, units.y, 8));
}

QSize DialogSizeToPixels(int cx, int cy, DialogBaseUnits units) {
    return QSize(MulDiv(cx, units.x, 4), MulDiv(cy, units.y, 8));
}

}  // namespace platform
