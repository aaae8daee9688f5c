#include "app/brenkor_test_app.h"

#include <QApplication>

#include "app/main_dialog.h"
#include "res/app_icon.h"

bool Cbrenkor_testApp::InitInstance() {
    QApplication::setWindowIcon(ApplicationIcon());
    Cbrenkor_testDlg dialog;
    MainDialog = &dialog;
    dialog.DoModal();
    return false;
}
