#pragma once

#include "platform/dialog_template.h"

// The look of the old platform's controls without a manifest, for every program that shows the
// station's dialogs.
namespace platform {

// Qt's own "Windows" style with its standard palette: the button face, 3-D edges, list headers
// in the face colour, group boxes that are a frame with the title on its top line. Every text
// that a dialog does not set itself (message boxes, menus) takes mainTemplate's face at the
// application's size. Call once, with the application made and before any window, and before
// ScaleFonts. False when this Qt has no Windows style; the application keeps its own then.
bool UseClassicStyle(const DialogTemplate& mainTemplate);

}  // namespace platform
