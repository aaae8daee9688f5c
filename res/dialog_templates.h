#pragma once

#include "platform/dialog_template.h"

// The station's two dialog templates, in dialog units. Controls are in template order, which
// is also their tab and stacking order. The label texts are placeholders that the dialog's
// set-up replaces.
//
// An icon control's text names the icon resource as "#<id>" (here "#128").

// Template 102: the main dialog.
const platform::DialogTemplate& MainDialogTemplate();

// Template 100: the About box.
const platform::DialogTemplate& AboutDialogTemplate();
