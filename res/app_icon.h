#pragma once

#include <QIcon>

// Icon 128 at 16, 32 and 48 pixels. Needs a QGuiApplication.
QIcon ApplicationIcon();
