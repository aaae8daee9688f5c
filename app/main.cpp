#include <QApplication>
#include <cstdio>

#include "app/brenkor_test_app.h"
#include "app/command_line.h"
#include "platform/command_options.h"
#include "platform/device_directory.h"
#include "platform/termination_signals.h"
#include "platform/window/classic_style.h"
#include "platform/window/font_scale.h"
#include "res/dialog_templates.h"

int main(int argc, char** argv) {
    // Before anything else: a signal while the window is being made closes it once it runs.
    platform::CatchTerminationSignals();
    // Message boxes carry Qt's application name, the program's file name, as their caption.
    QApplication application(argc, argv);

    // QApplication has removed the options that are Qt's own.
    std::string error;
    std::optional<StationOptions> options =
        ParseStationOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        return platform::RefuseCommandLine("brenkor_test", error, 2);
    }
    if (options->help) {
        std::fputs(StationUsage(), stdout);
        return 0;
    }
    platform::UseSocket(options->socket);
    if (!platform::UseClassicStyle(MainDialogTemplate())) {
        std::fprintf(stderr,
                     "brenkor_test: this Qt has no Windows style; the default one is used\n");
    }
    platform::ScaleFonts(MainDialogTemplate(), options->pointSize);

    Cbrenkor_testApp app(options->position);
    app.InitInstance();
    // Closed as cleanly as by its operator, but not by the operator: a supervisor such as
    // brenkor_line must tell the two apart to restart a station stopped from outside.
    return app.ClosingSignal() == 0 ? 0 : platform::kSignalExitBase + app.ClosingSignal();
}
