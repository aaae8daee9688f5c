#pragma once

class QWidget;

namespace platform {

// An empty title stays empty on the native window. Qt's X11 platform puts the application's
// name on a window whose title is empty, where the old platform showed a blank title bar.
// Call whenever the native window may have got a title: once it exists and after every title
// change. Does nothing for a title that is not empty, without a native window, and on other
// platforms.
void BlankNativeTitle(QWidget& window);

}  // namespace platform
