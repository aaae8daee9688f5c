// A station shown at 7 points instead of its main template's 14: every template font, label
// size, layout length and the application's font shrink together. One program of its own,
// since the ratio holds for the whole process.
#include "platform/window/font_scale.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/window/dialog_window.h"
#include "platform/window/template_font.h"

namespace platform {
namespace {

DialogTemplate MainTemplate() {
    DialogTemplate t{};
    t.cx = 346;
    t.cy = 227;
    t.fontFace = "宋体";
    t.pointSize = 14;
    t.weight = 400;
    return t;
}

TEST(FontScale, HalvesEverythingAtHalfTheTemplateSize) {
    EXPECT_EQ(ScaledPointSize(50), 50) << "nothing changes before ScaleFonts";
    EXPECT_EQ(ScaledLength(315), 315);
    const double appPoints = QApplication::font().pointSizeF();

    ScaleFonts(MainTemplate(), 7);

    EXPECT_EQ(ScaledPointSize(50), 25);  // the PASS/FAIL label
    EXPECT_EQ(ScaledPointSize(9), 5);    // halves round away from zero
    EXPECT_EQ(ScaledPointSize(1), 1);
    EXPECT_EQ(ScaledPointSize(0), 0);
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), appPoints / 2);

    // Lengths follow the base units the two sizes give, which move in whole pixels.
    const int wide = FontBaseUnits(TemplateFont(MainTemplate(), 14)).x;
    const int narrow = FontBaseUnits(TemplateFont(MainTemplate(), 7)).x;
    EXPECT_EQ(ScaledLength(wide * 100), narrow * 100);

    // The main dialog at 7 points, and another template (the About box's 9) in proportion.
    EXPECT_EQ(DialogWindow(MainTemplate()).size(), DialogPixelSize(MainTemplate(), 7));
    DialogTemplate about = MainTemplate();
    about.pointSize = 9;
    EXPECT_EQ(DialogWindow(about).font().pointSize(), 5);
}

}  // namespace
}  // namespace platform
