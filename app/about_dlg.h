#pragma once

#include "platform/window/dialog_window.h"

// The About box, centred over its owner.
class CAboutDlg : public platform::DialogWindow {
public:
    explicit CAboutDlg(QWidget* owner);
};
