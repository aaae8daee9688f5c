#include "res/app_icon.h"

#include <QPixmap>
#include <QString>

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        // addPixmap rather than addFile: a missing image then shows as a missing size.
        const QPixmap pixmap(QStringLiteral(":/icons/brenkor_test-%1.png").arg(size));
        if (!pixmap.isNull()) {
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}
