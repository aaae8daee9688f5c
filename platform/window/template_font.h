#pragma once

#include <QFont>
#include <QSize>

#include "platform/dialog_template.h"
#include "platform/window/dialog_units.h"

// The font a dialog is laid out in and the size that gives it, shared by the dialogs and by
// whatever places their windows before they exist.
namespace platform {

// The template's point size; a template without one gets the dialogs' default of 9.
int TemplatePointSize(const DialogTemplate& dialogTemplate);

// The template's face and weight at pointSize, with whatever the template leaves open taken
// from the application's font, as a dialog's widgets resolve it.
QFont TemplateFont(const DialogTemplate& dialogTemplate, int pointSize);

// The base units of a dialog in this font.
DialogBaseUnits FontBaseUnits(const QFont& font);

// The size of the dialog's inside (no window frame) in its template's font at pointSize.
// Needs a QGuiApplication for the font's metrics.
QSize DialogPixelSize(const DialogTemplate& dialogTemplate, int pointSize);

}  // namespace platform
