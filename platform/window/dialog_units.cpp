#include "platform/window/dialog_units.h"

#include <cstdint>
#include <limits>

namespace platform {

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) {
        return -1;
    }
    std::int64_t product = std::int64_t{number} * numerator;
    std::int64_t divisor = denominator;
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    std::int64_t half = divisor / 2;
    std::int64_t result = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) {
        return -1;
    }
    return static_cast<int>(result);
}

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
