#pragma once

#include "tests/window/event_wait.h"

// The main dialog as the dialog tests drive it: set up without running modally, with the plan
// the station reads next to the running program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/main_dialog.h"
#include "platform/executable_path.h"

namespace station_test {

// Exposes what the window system would call, so the set-up runs without a modal loop.
class OpenedDialog : public Cbrenkor_testDlg {
public:
    using Cbrenkor_testDlg::OnClose;
    using Cbrenkor_testDlg::OnContextMenu;
    using Cbrenkor_testDlg::OnInitDialog;
    using Cbrenkor_testDlg::OnOK;
    using Cbrenkor_testDlg::OnTimer;
};

// test.ini next to this test program, where the station looks for its plan; removed again on
// leaving scope. Without text there is no plan at all.
class PlanBesideProgram {
public:
    explicit PlanBesideProgram(std::string_view bytes) : PlanBesideProgram() {
        std::ofstream(m_path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    PlanBesideProgram() : m_path(platform::ExecutableDirectory() + "test.ini") {
        std::filesystem::remove(m_path);
    }
    ~PlanBesideProgram() { std::filesystem::remove(m_path); }
    PlanBesideProgram(const PlanBesideProgram&) = delete;
    PlanBesideProgram& operator=(const PlanBesideProgram&) = delete;

private:
    std::string m_path;
};

// Calls act on the UI thread every 5 ms, also inside modal loops, until it returns true.
class UiPoller {
public:
    explicit UiPoller(std::function<bool()> act) : m_act(std::move(act)) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_act()) {
                m_timer.stop();
            }
        });
        m_timer.start();
    }

private:
    std::function<bool()> m_act;
    QTimer m_timer;
};

// Accepts every message box that shows, keeping its text.
class BoxAnswerer {
public:
    BoxAnswerer()
        : m_poller([this] {
              auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
              if (box != nullptr && box->isVisible()) {
                  texts.push_back(box->text());
                  box->accept();
              }
              return false;
          }) {}

    std::vector<QString> texts;

private:
    UiPoller m_poller;
};

enum class Ink { kNone, kBlue, kRed, kBoth };

inline const char* InkName(Ink ink) {
    switch (ink) {
        case Ink::kNone:
            return "no coloured text";
        case Ink::kBlue:
            return "blue";
        case Ink::kRed:
            return "red";
        case Ink::kBoth:
            return "blue and red";
    }
    return "?";
}

// GoogleTest prints an ink by its name.
inline void PrintTo(Ink ink, std::ostream* out) {
    *out << InkName(ink);
}

// The colour a label paints its text in, read from its pixels: antialiased edges over the
// grey face still lean clearly to the text colour.
inline Ink PaintedInk(QWidget* widget) {
    QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    bool blue = false;
    bool red = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor c(image.pixel(x, y));
            blue = blue || c.blue() - std::max(c.red(), c.green()) > 120;
            red = red || c.red() - std::max(c.green(), c.blue()) > 120;
        }
    }
    return blue && red ? Ink::kBoth : blue ? Ink::kBlue : red ? Ink::kRed : Ink::kNone;
}

// The colour a routine left on a label, whatever text it left: the label is given a probe text
// and room to paint it, which changes neither its colour nor its font.
inline Ink InkLeftOn(CLabel& label) {
    label.Window()->resize(400, 120);
    label.ChangeText(QStringLiteral("88"));
    return PaintedInk(label.Window());
}

// Font heights of the label sizes on a 96 dpi screen (the offscreen platform's).
inline bool ScreenIs96Dpi() {
    return QGuiApplication::primaryScreen() != nullptr &&
           QGuiApplication::primaryScreen()->logicalDotsPerInchY() == 96;
}
inline constexpr int kHeight50pt = -67;
inline constexpr int kHeight32pt = -43;
inline constexpr int kHeight25pt = -33;
inline constexpr int kHeight18pt = -24;

}  // namespace station_test
