// The size a dialog's template gives at a font size, as whatever places windows before they
// exist computes it, is the size the dialog gets.
#include "platform/window/template_font.h"

#include <gtest/gtest.h>

#include "platform/window/dialog_window.h"

namespace platform {
namespace {

DialogTemplate Sample(int pointSize) {
    DialogTemplate t{};
    t.cx = 346;
    t.cy = 227;
    t.fontFace = "宋体";
    t.pointSize = pointSize;
    t.weight = 400;
    t.controls = {{1, ControlKind::kPushButton, "OK", 253, 186, 88, 30, kStyleVisible}};
    return t;
}

TEST(TemplateFont, PixelSizeIsTheDialogsAtEverySize) {
    for (int points = 6; points <= 24; ++points) {
        DialogWindow dialog(Sample(points));
        EXPECT_EQ(dialog.size(), DialogPixelSize(Sample(14), points)) << points << " pt";
        EXPECT_EQ(dialog.font().pointSize(), points);
    }
}

TEST(TemplateFont, TemplateWithoutASizeGetsNine) {
    EXPECT_EQ(TemplatePointSize(Sample(0)), 9);
    EXPECT_EQ(DialogWindow(Sample(0)).size(), DialogPixelSize(Sample(0), 9));
}

}  // namespace
}  // namespace platform
