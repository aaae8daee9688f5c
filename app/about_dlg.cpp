/*
 * Builds the About box from its template, owner and icon.
 */
#include "app/about_dlg.h"

#include "res/app_icon.h"
#include "res/dialog_templates.h"

CAboutDlg::CAboutDlg(QWidget* owner)
    : platform::DialogWindow(AboutDialogTemplate(), owner, ApplicationIcon()) {}
