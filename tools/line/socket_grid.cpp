/*
 * Searches for the largest font size at which the station windows and the status window fit the
 * screens together. LayOutGrid sorts the screens, then for each size from the top down has Cells
 * cut them into equal cells and StatusSpot look for a free place beside the result. The first size
 * that passes both steps wins. Sizes are widened by the window frame before they are compared, so
 * the rectangles returned are outer ones.
 */
#include "tools/line/socket_grid.h"

#include <algorithm>

namespace line {
namespace {

// With margins of 6 left, 40 top, 6 right and 6 bottom, an inside of 300 by 200 becomes 312 by
// 246.
Size WithFrame(Size inside, const FrameMargins& frame) {
    return {inside.width + frame.left + frame.right, inside.height + frame.top + frame.bottom};
}

// The cells of the grid at one cell size, as many as requested; fewer when they do not fit.
std::vector<Rect> Cells(const std::vector<Rect>& screens, Size cell, int wanted) {
    std::vector<Rect> cells;
    // Guards the divisions below against a size of zero.
    if (cell.width <= 0 || cell.height <= 0) {
        return cells;
    }
    for (const Rect& screen : screens) {
        // Whole cells only, counted per screen, so no window straddles two screens: a width of
        // 1920 holds three cells of 500 and leaves 420 over.
        int columns = screen.width / cell.width;
        int rows = screen.height / cell.height;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                // Tested before adding, so the count never passes the number wanted, and a request
                // for none gives none.
                if (static_cast<int>(cells.size()) == wanted) {
                    return cells;
                }
                cells.push_back({screen.x + column * cell.width, screen.y + row * cell.height,
                                 cell.width, cell.height});
            }
        }
    }
    return cells;
}

// The first place beside a window, or at a screen's corner, where the status window lies on
// one screen and over no window.
std::optional<Rect> StatusSpot(const std::vector<Rect>& screens, const std::vector<Rect>& windows,
                               Size status) {
    std::vector<Rect> candidates;
    // The order of the candidates is the order of preference: right of a window, then below it,
    // window by window, and screen corners last.
    for (const Rect& window : windows) {
        candidates.push_back({window.Right(), window.y, status.width, status.height});
        candidates.push_back({window.x, window.Bottom(), status.width, status.height});
    }
    for (const Rect& screen : screens) {
        // A corner serves when the windows leave a whole screen empty.
        candidates.push_back({screen.x, screen.y, status.width, status.height});
    }
    for (const Rect& spot : candidates) {
        // The spot must lie within a single screen; being covered by two together is not enough.
        bool onScreen = std::any_of(screens.begin(), screens.end(),
                                    [&](const Rect& screen) { return screen.Contains(spot); });
        bool free = std::none_of(windows.begin(), windows.end(),
                                 [&](const Rect& window) { return window.Overlaps(spot); });
        if (onScreen && free) {
            return spot;
        }
    }
    return std::nullopt;
}

}  // namespace

bool Rect::Contains(const Rect& other) const {
    // Shared edges count as inside, so a cell that ends exactly at the screen's edge fits.
    return other.x >= x && other.y >= y && other.Right() <= Right() && other.Bottom() <= Bottom();
}

bool Rect::Overlaps(const Rect& other) const {
    // The comparisons are strict, so neighbours that only touch do not overlap: a cell from 0 to
    // 500 and one starting at 500 are both free.
    return other.x < Right() && x < other.Right() && other.y < Bottom() && y < other.Bottom();
}

std::optional<GridLayout> LayOutGrid(const GridRequest& request) {
    std::vector<Rect> screens = request.screens;
    // Left to right, and top to bottom for screens with the same left edge, so the result does not
    // follow the order in which the screens were reported.
    std::stable_sort(screens.begin(), screens.end(), [](const Rect& a, const Rect& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    const Size status = WithFrame(request.statusWindow, request.frame);
    for (int points = request.maxPointSize; points >= request.minPointSize; --points) {
        std::vector<Rect> cells =
            Cells(screens, WithFrame(request.windowSize(points), request.frame), request.windows);
        // Too few cells at this size; a smaller font may still make room.
        if (static_cast<int>(cells.size()) < request.windows) {
            continue;
        }
        // A full grid with no room for the status window is not accepted either, and the search
        // goes on with the next smaller size.
        if (std::optional<Rect> spot = StatusSpot(screens, cells, status)) {
            return GridLayout{points, std::move(cells), *spot};
        }
    }
    return std::nullopt;
}

}  // namespace line
