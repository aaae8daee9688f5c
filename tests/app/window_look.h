#pragma once

// What a photograph of one of the station's windows shows of its classic look, with the controls
// placed from the templates. Fonts differ between machines, so these look for edges, ink and
// runs of one colour, never for a picture's exact pixels.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <vector>

namespace window_look {

// The dialog's face: the window's bottom-left corner, where no control lies.
inline QColor Face(const QImage& window) {
    return window.pixelColor(1, window.height() - 2);
}

// The black of text, not the grey of an edge.
inline bool Ink(QColor colour) {
    return colour.red() < 80 && colour.green() < 80 && colour.blue() < 80;
}

// The spare squares lying on the list do not show: the list's top edge runs unbroken across
// them, and where `plain` says the header has no text under them, the header there is one
// colour.
inline ::testing::AssertionResult HeaderUnbroken(const QImage& window, QRect list,
                                                 const std::vector<QRect>& squares, bool plain) {
    int left = list.right();
    int right = list.left();
    for (const QRect& square : squares) {
        left = std::min(left, square.left() - 2);
        right = std::max(right, square.right() + 2);
    }
    for (int y = list.top(); y <= list.top() + 1; ++y) {
        const QColor edge = window.pixelColor(left, y);
        if (edge == Face(window)) {
            return ::testing::AssertionFailure() << "no edge on the list's row " << y;
        }
        for (int x = left; x <= right; ++x) {
            if (window.pixelColor(x, y) != edge) {
                return ::testing::AssertionFailure()
                       << "the list's top edge is broken at " << x << "," << y;
            }
        }
    }
    if (!plain) {
        return ::testing::AssertionSuccess();
    }
    for (const QRect& square : squares) {
        const int top = list.top() + 4;  // below the list's edge and the header's
        const QColor header = window.pixelColor(square.left(), top);
        for (int y = top; y <= square.bottom(); ++y) {
            for (int x = square.left(); x <= square.right(); ++x) {
                if (window.pixelColor(x, y) != header) {
                    return ::testing::AssertionFailure()
                           << "the header is not one colour at " << x << "," << y;
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// A group box at this rectangle: its frame starts within a line of the rectangle's top and is
// closed, its title sits on the frame's top line, and it paints nothing inside.
inline ::testing::AssertionResult GroupBoxDrawn(const QImage& window, QRect box, int lineHeight) {
    const QColor face = Face(window);
    int top = -1;
    for (int y = box.top(); y <= box.bottom() && top < 0; ++y) {
        top = window.pixelColor(box.right(), y) != face ? y : -1;
    }
    if (top < 0 || top - box.top() > lineHeight) {
        return ::testing::AssertionFailure()
               << "the frame's top line is at " << top << ", the box starts at " << box.top();
    }
    for (int y = top; y <= box.bottom(); ++y) {
        if (window.pixelColor(box.left(), y) == face || window.pixelColor(box.right(), y) == face) {
            return ::testing::AssertionFailure() << "the frame is open at row " << y;
        }
    }
    for (int x = box.left(); x <= box.right(); ++x) {
        if (window.pixelColor(x, box.bottom()) == face) {
            return ::testing::AssertionFailure() << "the frame is open at column " << x;
        }
    }
    int above = 0;
    int below = 0;
    for (int y = box.top(); y <= top + lineHeight / 2; ++y) {
        for (int x = box.left(); x <= box.center().x(); ++x) {
            if (y != top && y != top + 1 && Ink(window.pixelColor(x, y))) {
                (y < top ? above : below) += 1;
            }
        }
    }
    if (above == 0 || below == 0) {
        return ::testing::AssertionFailure()
               << "the title is not on the frame's top line at " << top << " (" << above
               << " ink above it, " << below << " below)";
    }
    if (window.pixelColor(box.left() + 3, box.bottom() - 3) != face) {
        return ::testing::AssertionFailure() << "the box is filled";
    }
    return ::testing::AssertionSuccess();
}

// A static whose text has an underscore shows it: a run of pixels well darker than the face in
// its two bottom rows (a thin line is often drawn grey, between two pixel rows).
inline ::testing::AssertionResult UnderscoreDrawn(const QImage& window, QRect line) {
    constexpr int kRun = 5;
    const int face = qGray(Face(window).rgb());
    for (int y = line.bottom() - 1; y <= line.bottom(); ++y) {
        int run = 0;
        for (int x = line.left(); x <= line.right(); ++x) {
            run = qGray(window.pixel(x, y)) < face - 64 ? run + 1 : 0;
            if (run >= kRun) {
                return ::testing::AssertionSuccess();
            }
        }
    }
    return ::testing::AssertionFailure()
           << "no underscore in the two bottom rows of " << line.x() << "," << line.y() << " "
           << line.width() << "x" << line.height();
}

}  // namespace window_look
