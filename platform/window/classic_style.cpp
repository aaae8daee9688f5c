#include "platform/window/classic_style.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

#include "platform/window/dialog_window.h"

namespace platform {

bool UseClassicStyle(const DialogTemplate& mainTemplate) {
    QStyle* style = QStyleFactory::create(QStringLiteral("Windows"));
    if (style == nullptr) {
        return false;
    }
    // The application owns the style from here on.
    QApplication::setStyle(style);
    // The desktop's palette would otherwise tint the face and the edges.
    QApplication::setPalette(style->standardPalette());
    QFont font = QApplication::font();
    font.setFamilies(FontFamiliesFor(mainTemplate.fontFace));
    QApplication::setFont(font);
    return true;
}

}  // namespace platform
