// The grid of station windows: the font size chosen for the screens at hand, and windows that
// never overlap each other or the line's window and stay on a screen.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/table_rows.h"
#include "tools/line/socket_grid.h"

namespace line {
namespace {

using harness::PrintTo;

// The main dialog's inside at each size in AR PL UMing, as the station shows it on a 96 dpi
// display.
const std::map<int, Size> kDialogSizes = {
    {6, {346, 284}},  {7, {433, 312}},  {8, {519, 312}},  {9, {519, 341}},  {10, {606, 369}},
    {11, {692, 426}}, {12, {692, 454}}, {13, {779, 539}}, {14, {865, 596}},
};
constexpr FrameMargins kFrame{6, 40, 6, 6};
constexpr Size kStatus{363, 116};
constexpr Rect kFullHd{0, 0, 1920, 1080};

struct GridRow {
    std::string name;
    std::vector<Rect> screens;
    int windows;
    int pointSize;  // 0: nothing fits
};

class GridTest : public testing::TestWithParam<GridRow> {
protected:
    static GridRequest Request(const GridRow& row) {
        GridRequest request;
        request.screens = row.screens;
        request.windows = row.windows;
        request.frame = kFrame;
        request.statusWindow = kStatus;
        request.windowSize = [](int points) { return kDialogSizes.at(points); };
        request.minPointSize = 6;
        request.maxPointSize = 14;
        return request;
    }
};

TEST_P(GridTest, LargestSizeThatFitsWithoutOverlap) {
    const GridRow& row = GetParam();
    std::optional<GridLayout> layout = LayOutGrid(Request(row));
    if (row.pointSize == 0) {
        EXPECT_FALSE(layout.has_value());
        return;
    }
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->pointSize, row.pointSize);
    ASSERT_EQ(layout->windows.size(), static_cast<std::size_t>(row.windows));

    const Size inside = kDialogSizes.at(row.pointSize);
    std::vector<Rect> all = layout->windows;
    all.push_back(layout->status);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Rect& rect = all[i];
        if (i < layout->windows.size()) {
            EXPECT_EQ(rect.width, inside.width + kFrame.left + kFrame.right) << i;
            EXPECT_EQ(rect.height, inside.height + kFrame.top + kFrame.bottom) << i;
        }
        bool onAScreen = false;
        for (const Rect& screen : row.screens) {
            onAScreen = onAScreen || screen.Contains(rect);
        }
        EXPECT_TRUE(onAScreen) << "window " << i << " at " << rect.x << "," << rect.y;
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_FALSE(rect.Overlaps(all[j])) << "windows " << i << " and " << j;
        }
    }
    // Socket order runs left to right: no window starts left of the one before on its row.
    for (std::size_t i = 1; i < layout->windows.size(); ++i) {
        const Rect& before = layout->windows[i - 1];
        const Rect& window = layout->windows[i];
        EXPECT_TRUE(window.x > before.x || window.y > before.y || window.x >= 1920) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, GridTest,
    testing::Values(
        GridRow{"OneOnFullHd", {kFullHd}, 1, 14}, GridRow{"TwoOnFullHd", {kFullHd}, 2, 14},
        GridRow{"FourOnFullHd", {kFullHd}, 4, 12}, GridRow{"EightOnFullHd", {kFullHd}, 8, 8},
        GridRow{"EightOnTwoFullHd", {kFullHd, {1920, 0, 1920, 1080}}, 8, 12},
        // Screens come in any order; the grid still starts on the left one.
        GridRow{"EightOnTwoListedRightFirst", {{1920, 0, 1920, 1080}, kFullHd}, 8, 12},
        // A panel takes the top of the available area.
        GridRow{"FourUnderAPanel", {{0, 32, 1920, 1048}}, 4, 12},
        GridRow{"EightOnASmallScreen", {{0, 0, 800, 600}}, 8, 0}, GridRow{"NoScreen", {}, 1, 0}),
    [](const testing::TestParamInfo<GridRow>& info) { return info.param.name; });

TEST(GridOrder, FillsTheLeftScreenBeforeTheRight) {
    GridRequest request;
    request.screens = {{1920, 0, 1920, 1080}, kFullHd};
    request.windows = 8;
    request.frame = kFrame;
    request.statusWindow = kStatus;
    request.windowSize = [](int points) { return kDialogSizes.at(points); };
    request.minPointSize = 6;
    request.maxPointSize = 14;
    std::optional<GridLayout> layout = LayOutGrid(request);
    ASSERT_TRUE(layout.has_value());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_LT(layout->windows[i].x, 1920) << i;
        EXPECT_GE(layout->windows[i + 4].x, 1920) << i + 4;
    }
    EXPECT_EQ(layout->windows[0].x, 0);
    EXPECT_EQ(layout->windows[0].y, 0);
}

}  // namespace
}  // namespace line
