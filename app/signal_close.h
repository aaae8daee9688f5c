#pragma once

#include <QObject>
#include <QPointer>

class QDialog;
class QSocketNotifier;

// Closes the dialog as the operator's close box does when the program gets SIGTERM, SIGINT or
// SIGHUP, so that a pass stops, its records are written and the relay is released before the
// program ends. Message boxes, the About box and menus open over the dialog are closed first;
// the dialog closes once their event loops have returned. A signal while the dialog is
// already closing changes nothing.
class SignalClose : public QObject {
    Q_OBJECT

public:
    explicit SignalClose(QDialog& dialog);
    ~SignalClose() override;

    // The signal that closed the dialog; 0 when it closed otherwise.
    int ClosingSignal() const { return m_signal; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnSignals();
    void CloseDialog();

    QPointer<QDialog> m_dialog;
    QSocketNotifier* m_notifier = nullptr;
    bool m_closing = false;
    int m_signal = 0;
};
