#include <QApplication>

#include "app/brenkor_test_app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Message boxes carry the program's name as their caption.
    QApplication::setApplicationName(QStringLiteral("brenkor_test"));
    Cbrenkor_testApp app;
    app.InitInstance();
    return 0;
}
