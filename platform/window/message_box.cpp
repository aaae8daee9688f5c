#include "platform/window/message_box.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/window/ui_thread.h"

namespace platform {

void MessageBoxOk(const QString& text, QWidget* owner) {
    RunOnUiThread([&] {
        // Widgets need a widget application; a bare core application shows nothing.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            return;
        }
        QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text,
                        QMessageBox::Ok, owner);
        // Modem replies and plan texts are shown as they are, never as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}

}  // namespace platform
