#pragma once

#include <QString>

class QWidget;

namespace platform {

// A message box with only an OK button, captioned with the application's name. Callable from
// any thread: it is shown on the application's thread, and the calling thread waits until the
// operator has closed it. owner, when given, must outlive the call.
void MessageBoxOk(const QString& text, QWidget* owner = nullptr);

}  // namespace platform
