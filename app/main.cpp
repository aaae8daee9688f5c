#include <QApplication>
#include <cstdio>

#include "app/brenkor_test_app.h"
#include "app/command_line.h"
#include "platform/device_directory.h"
#include "platform/termination_signals.h"
#include "platform/window/font_scale.h"
#include "res/dialog_templates.h"

int main(int argc, char** argv) {
    // Before anything else: a signal while the window is being made closes it once it runs.
    platform::CatchTerminationSignals();
    QApplication application(argc, argv);
    // Message boxes carry the program's name as their caption.
    QApplication::setApplicationName(QStringLiteral("brenkor_test"));

    // QApplication has removed the options that are Qt's own.
    std::string error;
    std::optional<StationOptions> options =
        ParseStationOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "brenkor_test: %s\n%s", error.c_str(), StationUsage());
        return 2;
    }
    platform::UseSocket(options->socket);
    platform::ScaleFonts(MainDialogTemplate(), options->pointSize);

    Cbrenkor_testApp app(options->position);
    app.InitInstance();
    return 0;
}
