#pragma once

#include <functional>
#include <optional>
#include <vector>

// Where the station windows of a several-socket PC go: a grid of equal cells over the screens,
// left to right, each cell one station's window with its window-manager frame, and a spot for
// the line's own status window beside them. Plain arithmetic, so that it is tested as a table.
namespace line {

struct Size {
    int width = 0;
    int height = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int Right() const { return x + width; }  // one past the last column
    int Bottom() const { return y + height; }
    bool Contains(const Rect& other) const;
    bool Overlaps(const Rect& other) const;
};

// What a window manager adds around a window, in pixels.
struct FrameMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct GridRequest {
    std::vector<Rect> screens;  // the available area of every screen, in any order
    int windows = 0;            // station windows, one per socket
    FrameMargins frame;
    Size statusWindow;  // the inside of the line's own window
    // The inside of a station window at a font size.
    std::function<Size(int pointSize)> windowSize;
    int minPointSize = 0;
    int maxPointSize = 0;
};

struct GridLayout {
    int pointSize = 0;
    // Each window with its frame, in socket order: the frame's top-left is where the window
    // is placed.
    std::vector<Rect> windows;
    Rect status;  // the line's window, with its frame
};

// The largest font size from maxPointSize down to minPointSize at which every window and the
// status window fit the screens without overlapping; nullopt when none does. The grid fills
// the leftmost screen row by row before the next.
std::optional<GridLayout> LayOutGrid(const GridRequest& request);

}  // namespace line
