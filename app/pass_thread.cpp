// The pass's worker thread: one at a time, and never outliving the window.
#include <QEventLoop>
#include <cstdio>
#include <system_error>

#include "app/main_dialog.h"
#include "device/modem_api.h"
#include "platform/window/ui_thread.h"
#include "testrun/pass_sequence.h"

void Cbrenkor_testDlg::SetPassClock(std::shared_ptr<PassClock> clock) {
    m_clock = std::move(clock);
}

void Cbrenkor_testDlg::SetPassThreadStart(ThreadStart start) {
    m_startThread = std::move(start);
}

void Cbrenkor_testDlg::StartTestPass() {
    if (m_bPassRunning) {
        // The pass of a card pulled out early is still in its retries; it ends soon.
        m_bPassPending = true;
        return;
    }
    if (m_passThread.joinable()) {
        m_passThread.join();
    }
    if (m_records) {
        m_records->BeforePass();
    }
    m_nPassCard = m_nCardSerial;
    try {
        m_passThread = m_startThread([this] { TestRunThread(this); });
    } catch (const std::system_error& error) {
        // This card gets no pass: it waits, its time counting, until it is pulled or STOP is
        // pressed, and the next card is tested as usual.
        std::fprintf(stderr, "brenkor_test: cannot start the pass: %s\n", error.what());
        return;
    }
    m_bPassRunning = true;
}

void Cbrenkor_testDlg::TestRunThread(Cbrenkor_testDlg* dialog) {
    TestPass pass(*dialog, *dialog->m_clock);
    pass.RunTestPass();
    // The window joins the thread before it goes, so it is still here to take this. Queued from
    // the window's thread, so nothing of this thread's waits in Qt's event queue, whose locking
    // ThreadSanitizer cannot see.
    platform::RunOnUiThread([dialog] {
        QMetaObject::invokeMethod(
            dialog, [dialog] { dialog->OnPassThreadEnded(); }, Qt::QueuedConnection);
    });
}

void Cbrenkor_testDlg::OnPassThreadEnded() {
    if (m_passThread.joinable()) {
        m_passThread.join();
    }
    m_bPassRunning = false;
    if (m_stopWait != nullptr) {
        m_stopWait->quit();
        return;
    }
    if (m_bPassPending) {
        m_bPassPending = false;
        StartTestPass();
    }
}

void Cbrenkor_testDlg::StopTestPass() {
    KillTimer(TIMER_RUN_START);
    KillTimer(TIMER_ELAPSED);
    KillTimer(TIMER_PRESENCE);
    m_bPassPending = false;
    if (!m_bPassRunning) {
        return;
    }
    m_clock->Stop();
    CloseModem();  // a send in progress returns at once
    // The pass may be waiting for this thread to carry a call for it: serve it meanwhile.
    QEventLoop wait;
    m_stopWait = &wait;
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    m_stopWait = nullptr;
}
