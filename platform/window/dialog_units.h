#pragma once

#include <QRect>
#include <QSize>

#include "platform/mul_div.h"

// Dialog units to pixels, with the old platform's arithmetic, so that templates laid out for it
// keep their proportions.
namespace platform {

struct DialogBaseUnits {
    int x = 0;  // pixels per 4 horizontal dialog units
    int y = 0;  // pixels per 8 vertical dialog units
};

// The 52 letters whose average width gives the horizontal base unit.
inline constexpr char kBaseUnitLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Base units of a font from the advance of kBaseUnitLetters and the font's height.
DialogBaseUnits BaseUnitsFromFont(int lettersAdvance, int fontHeight);

// Each of position and size converted on its own, as dialogs place their controls.
QRect DialogRectToPixels(int x, int y, int cx, int cy, DialogBaseUnits units);
QSize DialogSizeToPixels(int cx, int cy, DialogBaseUnits units);

}  // namespace platform
