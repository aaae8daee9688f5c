#include "app/signal_close.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <vector>

#include "platform/termination_signals.h"

namespace {

// Long enough for the event loop of a closed message box to return before the dialog closes.
constexpr int kRetryMs = 50;

}  // namespace

SignalClose::SignalClose(QDialog& dialog) : m_dialog(&dialog) {
    int fd = platform::CatchTerminationSignals();
    if (fd < 0) {
        std::fprintf(stderr, "brenkor_test: cannot catch termination signals\n");
        return;
    }
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnSignals(); });
    dialog.installEventFilter(this);
}

SignalClose::~SignalClose() = default;

bool SignalClose::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_dialog && event->type() == QEvent::Close) {
        m_closing = true;
    }
    return QObject::eventFilter(watched, event);
}

void SignalClose::OnSignals() {
    std::vector<int> caught = platform::TakeCaughtSignals(m_notifier->socket());
    if (caught.empty() || m_closing) {
        return;
    }
    std::fprintf(stderr, "brenkor_test: closing on signal %d\n", caught.front());
    m_signal = caught.front();
    CloseDialog();
}

void SignalClose::CloseDialog() {
    if (m_dialog == nullptr || m_closing) {
        return;
    }
    // A box or menu over the dialog runs an event loop of its own on top of the dialog's:
    // closing the dialog from inside it would wait for a pass that waits for that box.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* popup = QApplication::activePopupWidget();
    if (popup != nullptr || (modal != nullptr && modal != m_dialog)) {
        if (popup != nullptr) {
            popup->close();
        }
        if (auto* box = qobject_cast<QDialog*>(modal); box != nullptr && box != m_dialog) {
            box->reject();
        } else if (modal != nullptr && modal != m_dialog) {
            modal->close();
        }
        QTimer::singleShot(kRetryMs, this, [this] { CloseDialog(); });
        return;
    }
    m_dialog->close();
}
