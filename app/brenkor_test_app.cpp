/*
 * Runs the main dialog for the program's whole life, then keeps the number of the signal that
 * closed it, if one did.
 */
#include "app/brenkor_test_app.h"

#include <QApplication>

#include "app/main_dialog.h"
#include "app/signal_close.h"
#include "res/app_icon.h"

bool Cbrenkor_testApp::InitInstance() {
    QApplication::setWindowIcon(ApplicationIcon());
    Cbrenkor_testDlg dialog;
    MainDialog = &dialog;
    SignalClose closeOnSignal(dialog);
    if (m_position) {
        dialog.move(m_position->first, m_position->second);
    }
    dialog.DoModal();
    m_closingSignal = closeOnSignal.ClosingSignal();
    return false;
}
