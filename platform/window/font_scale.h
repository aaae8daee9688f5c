#pragma once

#include "platform/dialog_template.h"

// One size for all of a station's text: a station shown smaller or larger than its main
// dialog's template scales every dialog font, label font, list column and the application's
// own font (message boxes, menus) by the same ratio. Without ScaleFonts nothing changes.
namespace platform {

// From now on fonts are points/(the main template's size) of their size, and pixel lengths of
// the main dialog's layout follow its horizontal base units at points. Call once, with the
// application made and before any window or thread; ignored unless points is positive.
void ScaleFonts(const DialogTemplate& mainTemplate, int points);

// A font size, or a length in pixels laid out for the main template's own size, under the
// ratio: rounded, and at least 1 for a positive value; unchanged without ScaleFonts.
int ScaledPointSize(int points);
int ScaledLength(int pixels);

}  // namespace platform
