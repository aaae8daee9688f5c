#pragma once

// The built station seen from outside on an X display: where its controls are, what it said on
// standard output.
#include <QRect>
#include <QSize>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window/dialog_units.h"
#include "res/dialog_templates.h"
#include "tests/common/cardsim_harness.h"

namespace station_on_x {

inline std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

inline std::string Stripped(const std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

inline std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// The base units under which a dialog of this template is a window of this size: the template's
// size converts to it under one pair only.
inline std::optional<platform::DialogBaseUnits> UnitsOfWindow(
    const platform::DialogTemplate& dialog, QSize window) {
    for (int x = 1; x < 100; ++x) {
        for (int y = 1; y < 200; ++y) {
            if (platform::DialogSizeToPixels(dialog.cx, dialog.cy, {x, y}) == window) {
                return platform::DialogBaseUnits{x, y};
            }
        }
    }
    return std::nullopt;
}

// Where the control at this place in the template is in a window of this size, under the same
// arithmetic the window layer used.
inline std::optional<QRect> DialogControlAt(const platform::DialogTemplate& dialog,
                                            std::size_t index, QSize window) {
    std::optional<platform::DialogBaseUnits> units = UnitsOfWindow(dialog, window);
    if (!units || index >= dialog.controls.size()) {
        return std::nullopt;
    }
    const platform::ControlTemplate& control = dialog.controls[index];
    return platform::DialogRectToPixels(control.x, control.y, control.cx, control.cy, *units);
}

// Where a control of the main dialog is on screen.
inline std::optional<QRect> MainDialogControl(int id, QSize window) {
    const platform::DialogTemplate& dialog = MainDialogTemplate();
    for (std::size_t index = 0; index < dialog.controls.size(); ++index) {
        if (dialog.controls[index].id == id) {
            return DialogControlAt(dialog, index, window);
        }
    }
    return std::nullopt;
}

// The size of a window from xdotool's shell-style report.
inline QSize WindowSize(const std::string& report) {
    QSize size;
    for (const std::string& line : Split(report, '\n')) {
        if (line.starts_with("WIDTH=")) {
            size.setWidth(std::atoi(line.c_str() + 6));
        } else if (line.starts_with("HEIGHT=")) {
            size.setHeight(std::atoi(line.c_str() + 7));
        }
    }
    return size;
}

// One line of the station's standard output: "row" with three cells, or "verdict" with one.
using OutLine = std::vector<std::string>;

// Only the rows and verdicts: the station also says where its records go.
inline std::vector<OutLine> OutLines(const std::string& path) {
    std::vector<OutLine> lines;
    for (const std::string& text : Split(harness::ReadFile(path), '\n')) {
        OutLine line = Split(text, '\t');
        if (!line.empty() && (line[0] == "row" || line[0] == "verdict")) {
            lines.push_back(line);
        }
    }
    return lines;
}

inline int VerdictCount(const std::string& path) {
    std::vector<OutLine> lines = OutLines(path);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const OutLine& line) {
        return !line.empty() && line[0] == "verdict";
    }));
}

}  // namespace station_on_x
