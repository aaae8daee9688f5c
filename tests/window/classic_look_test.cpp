// The classic look that the test main sets up as the station does: the Windows style and its
// palette, list headers in the face colour, group boxes as frames with the title on the top
// line, and static text that keeps its glyphs inside a static one line high.
#include "platform/window/classic_style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QStyle>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/window/dialog_window.h"
#include "platform/window/list_view.h"
#include "tests/common/table_rows.h"
#include "tests/window/control_styles.h"

namespace platform {
namespace {

using harness::PrintTo;

using namespace window_test;

DialogTemplate LookTemplate(std::vector<ControlTemplate> controls, int pointSize) {
    DialogTemplate t{};
    t.cx = 346;
    t.cy = 227;
    t.fontFace = "宋体";
    t.pointSize = pointSize;
    t.weight = 400;
    t.style = kMainStyle;
    t.controls = std::move(controls);
    return t;
}

QImage Painted(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor Face() {
    return QApplication::palette().color(QPalette::Window);
}

// The style: Qt's Windows style, its own palette, one face colour for dialogs and buttons
TEST(ClassicStyle, IsTheWindowsStyleWithItsPalette) {
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("windows"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              QApplication::style()->standardPalette().color(QPalette::Window));
    EXPECT_EQ(QApplication::palette().color(QPalette::Button), Face());
}

TEST(ClassicStyle, ListHeaderIsInTheFaceColour) {
    ListView list;
    list.InsertColumn(0, QString::fromUtf8("AT命令"), 200);
    list.InsertColumn(1, QStringLiteral("Return Result"), 280, kColumnCenter);
    list.resize(520, 200);
    list.show();
    const QImage image = Painted(list);
    const QRect header = list.horizontalHeader()->geometry();
    // Between the left-aligned title and the section's right edge, half way down.
    const QPoint blank(header.left() + 180, header.center().y());
    EXPECT_EQ(QColor(image.pixel(blank)), Face());
}

// Group boxes: a closed frame starting at the template's rectangle, the title on its top line,
// nothing painted inside, also where controls in the box touch the frame
class ClassicGroupBox : public testing::Test {
protected:
    static DialogTemplate Loop(const char* title) {
        return LookTemplate({{-1, ControlKind::kGroupBox, title, 254, 111, 87, 69, kGroupBox},
                             {-1, ControlKind::kStatic, "Loop num:", 254, 122, 38, 12, kLabel},
                             {1014, ControlKind::kStatic, "", 303, 138, 38, 13, kCounterLabel}},
                            14);
    }

    void SetUp() override {
        dialog.show();
        box = DialogRectToPixels(254, 111, 87, 69, dialog.BaseUnits());
        image = Painted(dialog);
    }

    // First row from the box's top whose pixel on the right edge, clear of the title, is not
    // the face.
    int FrameTop() const {
        for (int y = box.top(); y <= box.bottom(); ++y) {
            if (QColor(image.pixel(box.right(), y)) != Face()) {
                return y;
            }
        }
        return -1;
    }

    DialogWindow dialog{Loop("循环测试")};
    QRect box;
    QImage image;
};

TEST_F(ClassicGroupBox, FrameIsClosedAtTheTemplatesRectangle) {
    const int top = FrameTop();
    ASSERT_GE(top, box.top());
    EXPECT_LE(top - box.top(), QFontMetrics(dialog.font()).height())
        << "the frame starts below its title";
    struct Edge {
        const char* name;
        QPoint from;
        QPoint step;
        int length;
    };
    const Edge edges[] = {
        {"left", QPoint(box.left(), top), QPoint(0, 1), box.bottom() - top + 1},
        {"right", QPoint(box.right(), top), QPoint(0, 1), box.bottom() - top + 1},
        {"bottom", box.bottomLeft(), QPoint(1, 0), box.width()},
        {"top before the title", QPoint(box.left(), top), QPoint(1, 0), 4},
    };
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.name);
        int gaps = 0;
        for (int i = 0; i < edge.length; ++i) {
            gaps += QColor(image.pixel(edge.from + edge.step * i)) == Face() ? 1 : 0;
        }
        EXPECT_EQ(gaps, 0);
    }
}

TEST_F(ClassicGroupBox, TitleSitsOnTheTopLine) {
    // The same box with a title that draws nothing: what differs is the title's ink.
    DialogWindow blank(Loop(" "));
    blank.show();
    const QImage without = Painted(blank);
    const int top = FrameTop();
    int above = 0;
    int below = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (image.pixel(x, y) != without.pixel(x, y) && (y < top || y > top + 1)) {
                (y < top ? above : below) += 1;
            }
        }
    }
    EXPECT_GT(above, 0) << "no part of the title above the line";
    EXPECT_GT(below, 0) << "no part of the title below the line";
}

TEST_F(ClassicGroupBox, InsideIsNotPainted) {
    // Below the counter, clear of every control and of the frame.
    const QPoint inside = DialogRectToPixels(300, 165, 0, 0, dialog.BaseUnits()).topLeft();
    EXPECT_EQ(QColor(image.pixel(inside)), Face());
}

// Static text: a font whose bitmap strike is short of its designed descent goes up by the
// difference, so an underscore stays inside a static one line high
struct RaiseRow {
    const char* name;
    const char* family;
    int points;
    int raise;
};

class StaticRaise : public testing::TestWithParam<RaiseRow> {};

TEST_P(StaticRaise, MakesUpForTheShortDescent) {
    const RaiseRow& row = GetParam();
    if (!QFontDatabase::families().contains(QString::fromUtf8(row.family))) {
        GTEST_SKIP() << row.family << " is not installed";
    }
    QFont font(QString::fromUtf8(row.family));
    font.setPointSize(row.points);
    EXPECT_EQ(StaticTextRaise(font), row.raise);
}

INSTANTIATE_TEST_SUITE_P(Table, StaticRaise,
                         testing::Values(RaiseRow{"UmingAtNine", "AR PL UMing CN", 9, 1},
                                         RaiseRow{"UmingAtFourteen", "AR PL UMing CN", 14, 0},
                                         RaiseRow{"DejaVuAtNine", "DejaVu Sans", 9, 0}),
                         [](const testing::TestParamInfo<RaiseRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(StaticText, UnderscoreIsDrawnInAStaticOneLineHigh) {
    // The About box's version line; the same line with a blank for the underscore draws
    // exactly the same unless the underscore shows.
    auto version = [](const char* text) {
        DialogTemplate t =
            LookTemplate({{7, ControlKind::kStatic, text, 40, 10, 119, 8, 0x50020080}}, 9);
        t.cx = 235;
        t.cy = 55;
        auto dialog = std::make_unique<DialogWindow>(t);
        dialog->show();
        return Painted(*dialog->Control(7));
    };
    const QImage with = version("brenkor_test 1.0 版");
    const QImage without = version("brenkor test 1.0 版");
    ASSERT_EQ(with.size(), without.size());
    EXPECT_NE(with, without);
}

}  // namespace
}  // namespace platform
