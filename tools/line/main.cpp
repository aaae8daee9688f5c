// brenkor_line: one station per socket of a several-socket PC, placed side by side in a grid
// that fits the screens, watched and restarted when one dies.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <cstdio>

#include "app/command_line.h"
#include "platform/command_options.h"
#include "platform/termination_signals.h"
#include "platform/window/classic_style.h"
#include "platform/window/template_font.h"
#include "res/dialog_templates.h"
#include "sockets/socket_map.h"
#include "tools/line/line_options.h"
#include "tools/line/line_window.h"
#include "tools/line/socket_grid.h"

namespace {

// Room for a window manager's title bar and borders around every window; the common desktops'
// frames fit in it.
constexpr line::FrameMargins kFrame{6, 40, 6, 6};

// Reports a failure both on standard error, for a log or terminal, and in a message box, for an
// operator who started the line from the desktop. The box needs the QApplication to exist already.
// Returns the exit status for main to pass on.
int Fail(const std::string& message) {
    std::fprintf(stderr, "brenkor_line: %s\n", message.c_str());
    QMessageBox::critical(nullptr, QString::fromLatin1(line::LineWindow::kTitle),
                          QString::fromStdString(message));
    return 2;
}

// Uses the available area, which leaves out panels and docks where the desktop reports them, so
// that cells are not laid under them.
std::vector<line::Rect> AvailableScreens() {
    std::vector<line::Rect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        QRect area = screen->availableGeometry();
        screens.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    return screens;
}

}  // namespace

// Works out the sockets first, then the grid, and only then starts the stations, so a bad option
// or socket map ends the program before any station runs.
int main(int argc, char** argv) {
    platform::CatchTerminationSignals();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("brenkor_line"));
    // The same look as the stations it places beside its window.
    platform::UseClassicStyle(MainDialogTemplate());
    // Notices come and go; the line ends when its stations have ended, not when windows close.
    QApplication::setQuitOnLastWindowClosed(false);

    std::string error;
    // Must follow the QApplication, which takes Qt's own options out of argc and argv; what is
    // left from argv + 1 on is the line's.
    std::optional<line::LineOptions> options =
        line::ParseLineOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        return platform::RefuseCommandLine("brenkor_line", error, 2);
    }
    if (options->help) {
        std::fputs(line::LineUsage(), stdout);
        return 0;
    }
    // Sockets named on the command line win, and the map is then not read at all, so a machine
    // without one can still run.
    std::vector<int> sockets = options->sockets;
    if (sockets.empty()) {
        std::optional<sockets::SocketMap> map = sockets::ReadSocketMap(options->mapPath, &error);
        if (!map) {
            return Fail(error +
                        "\n(brenkor_sockets learn writes the map; --sockets 1-4 starts "
                        "sockets without one)");
        }
        for (const sockets::SocketEntry& entry : map->entries) {
            sockets.push_back(entry.number);
        }
        // A map that reads well but lists nothing is refused, since a window without stations
        // would have nothing to watch.
        if (sockets.empty()) {
            return Fail("the socket map " + options->mapPath + " names no socket");
        }
    }

    // The station program is looked for in the directory of this program, not on the PATH.
    line::LineWindow window(
        sockets, QCoreApplication::applicationDirPath() + QStringLiteral("/brenkor_test"));
    const platform::DialogTemplate& dialog = MainDialogTemplate();
    line::GridRequest request;
    request.screens = AvailableScreens();
    request.windows = static_cast<int>(sockets.size());
    request.frame = kFrame;
    // The constructor has already fixed the window's size, so it can be measured here before it is
    // shown.
    request.statusWindow = {window.width(), window.height()};
    // A station window's size follows from its dialog template and the font size, so the grid can
    // try sizes without opening a window.
    request.windowSize = [&dialog](int points) {
        QSize size = platform::DialogPixelSize(dialog, points);
        return line::Size{size.width(), size.height()};
    };
    request.minPointSize = kMinPointSize;
    // The search starts at the template's own size, so stations are shrunk to fit but not
    // enlarged.
    request.maxPointSize = platform::TemplatePointSize(dialog);
    std::optional<line::GridLayout> layout = line::LayOutGrid(request);
    if (layout) {
        // The spot includes the frame, and move() places a top-level window by its frame's corner,
        // so the two agree.
        window.move(layout->status.x, layout->status.y);
        window.StartStations(layout, layout->pointSize, QString());
    } else {
        // Even the smallest font left no room for a full grid, so the stations start at that size
        // without positions.
        window.StartStations(std::nullopt, kMinPointSize,
                             QStringLiteral("The stations do not fit the screens side by side; "
                                            "the window manager places them."));
    }
    window.show();

    // Turns a caught signal into an ordinary event: the notifier wakes the event loop, and the
    // window is closed from there instead of from a signal handler.
    QSocketNotifier signalWatch(platform::CatchTerminationSignals(), QSocketNotifier::Read);
    QObject::connect(&signalWatch, &QSocketNotifier::activated, &window, [&window] {
        if (!platform::TakeCaughtSignals(platform::CatchTerminationSignals()).empty()) {
            // Takes the same path as the operator closing the window, so the stations are stopped
            // and waited for before the program ends.
            window.close();
        }
    });
    return QApplication::exec();
}
