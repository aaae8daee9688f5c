/*
 * Builds dialogs from templates made in memory and checks how DialogWindow lays out, stacks,
 * frames and places its controls, and how input reaches its hooks. Layout cases look a control up
 * by its template id and compare pixel geometry; stacking cases colour a control and read a pixel
 * of the grabbed dialog. Hook and timer cases use a subclass that writes calls, ticks and menu
 * positions into vectors, which are compared after the event was sent. Ticks arrive only while the
 * UI thread serves events, so timer cases wait in RunEventsUntil before they count.
 */
#include "platform/window/dialog_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "platform/window/list_view.h"
#include "tests/common/table_rows.h"
#include "tests/window/control_styles.h"
#include "tests/window/event_wait.h"

namespace platform {
namespace {

using harness::PrintTo;

using window_test::RunEventsUntil;
using window_test::WorkerThread;

using namespace window_test;

// Gives the values that the tests have in common; a test overwrites the fields it is about before
// it builds the dialog. Position and size are in dialog units, which the font's base units turn
// into pixels, so the same 346 by 227 template gives a smaller window at a smaller pointSize.
DialogTemplate MakeTemplate(std::vector<ControlTemplate> controls, int pointSize = 14) {
    DialogTemplate t{};
    t.id = 102;
    t.cx = 346;
    t.cy = 227;
    t.caption = "测试站";
    t.fontFace = "宋体";
    t.pointSize = pointSize;
    t.weight = 400;
    t.style = kMainStyle;
    t.centreOverOwner = false;
    t.controls = std::move(controls);
    return t;
}

// The right-hand column of the main dialog, with a label inside a group box that comes after
// the group box in template order.
DialogTemplate StationLikeTemplate() {
    // Positions matter to the stacking tests. Label 1002 (x 99 to 107, y 7 to 15) lies within the
    // list view (x 7 to 250, y 7 to 220). Label 1006 ends at 256 + 85 = 341, the same right edge
    // as its group box, 254 + 87. Both group boxes have id -1, so neither can be looked up by id.
    return MakeTemplate({
        {1002, ControlKind::kStatic, "PASS", 99, 7, 8, 8, kLabel},
        {1004, ControlKind::kStatic, "PASS", 16, 7, 8, 15, kHiddenLabel},
        {1006, ControlKind::kStatic, "TIME", 256, 13, 85, 32, kCentredLabel},
        {-1, ControlKind::kGroupBox, "TIME", 254, 3, 87, 43, kGroupBox},
        {1010, ControlKind::kListView, "", 7, 7, 243, 213, kReportList},
        {-1, ControlKind::kGroupBox, "循环测试", 254, 111, 87, 69, kGroupBox},
        {1014, ControlKind::kStatic, "静态", 303, 138, 38, 13, kCounterLabel},
        {1011, ControlKind::kPushButton, "&START", 253, 186, 88, 30, kButton},
    });
}

// Converts an empty rectangle and takes its corner, so a probe point goes through the same
// conversion and rounding as the rectangles expected of the controls.
QPoint PixelAt(const DialogWindow& dialog, int x, int y) {
    return DialogRectToPixels(x, y, 0, 0, dialog.BaseUnits()).topLeft();
}

// A plain label does not paint its own background, so the palette colour would not show in a
// grabbed image without autoFillBackground.
void Fill(QWidget* widget, QColor colour) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// grab() renders the dialog with its children even when it was not shown, so the colour is that of
// whatever is painted last at the point. The point is in dialog coordinates, which match image
// pixels at a device pixel ratio of 1.
QColor PaintedAt(DialogWindow& dialog, QPoint point) {
    return dialog.grab().toImage().pixelColor(point);
}

// Layout from a template: controls at the converted rectangles, in the template's font
TEST(DialogLayout, PlacesControlsAtConvertedRectangles) {
    const DialogTemplate t = StationLikeTemplate();
    DialogWindow dialog(t);
    const DialogBaseUnits units = dialog.BaseUnits();
    for (const ControlTemplate& control : t.controls) {
        // Id -1 is shared by the group boxes and finds no widget, as the Control(-1) check below
        // expects.
        if (control.id == -1) {
            continue;
        }
        SCOPED_TRACE(control.id);
        QWidget* widget = dialog.Control(control.id);
        // A fatal assertion leaves the test here, before the null pointer could be used.
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(),
                  DialogRectToPixels(control.x, control.y, control.cx, control.cy, units));
        EXPECT_EQ(dialog.ControlStyle(control.id), control.style);
    }
    EXPECT_EQ(dialog.size(), DialogSizeToPixels(346, 227, units));
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("测试站"));

    EXPECT_NE(qobject_cast<QLabel*>(dialog.Control(1002)), nullptr);
    EXPECT_NE(qobject_cast<ListView*>(dialog.Control(1010)), nullptr);
    auto* start = qobject_cast<QPushButton*>(dialog.Control(1011));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "&START");
    EXPECT_FALSE(start->isDefault());
    EXPECT_EQ(dialog.Control(-1), nullptr);
    EXPECT_EQ(dialog.Control(4242), nullptr);
    // An unknown id reads as style 0, so a caller cannot tell it from a control whose style really
    // is 0.
    EXPECT_EQ(dialog.ControlStyle(4242), 0u);

    // What a label that takes a static's place reads from it.
    EXPECT_EQ(dialog.Control(1014)->property("windowStyle").toUInt(), kCounterLabel);
    EXPECT_EQ(dialog.Control(1014)->property("windowText").toString(), QString::fromUtf8("静态"));
    auto* counter = qobject_cast<QLabel*>(dialog.Control(1014));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
}

TEST(DialogLayout, BaseUnitsFollowTheTemplateFont) {
    // The family name is checked exactly below, and on a machine without this font a substitute
    // would be chosen and fail the test for no fault of the dialog.
    if (!QFontDatabase::families().contains("AR PL UMing CN")) {
        GTEST_SKIP() << "fonts-arphic-uming is not installed";
    }
    DialogWindow large(MakeTemplate({}, 14));
    DialogWindow small(MakeTemplate({}, 9));
    EXPECT_EQ(QFontInfo(large.font()).family(), "AR PL UMing CN");
    EXPECT_EQ(large.font().pointSize(), 14);

    // The vertical unit is the font's height, the horizontal one its average letter width.
    QFontMetrics metrics(large.font());
    EXPECT_EQ(large.BaseUnits().y, metrics.height());
    // Dividing the width of the whole string by its 52 letters gives the unrounded average. If the
    // string were 525 pixels wide, the average would be about 10.1 and a whole base unit of 10 or
    // 11 would pass.
    double average = metrics.horizontalAdvance(QLatin1String(kBaseUnitLetters)) / 52.0;
    EXPECT_LE(std::abs(large.BaseUnits().x - average), 1.0);

    EXPECT_LT(small.BaseUnits().x, large.BaseUnits().x);
    EXPECT_LT(small.BaseUnits().y, large.BaseUnits().y);
    // Both templates have the same cx, so only the smaller horizontal base unit can make this
    // window narrower.
    EXPECT_LT(small.width(), large.width());
}

TEST(DialogLayout, ControlsUseTheDialogFont) {
    DialogWindow dialog(StationLikeTemplate());
    for (int id : {1002, 1010, 1011}) {
        SCOPED_TRACE(id);
        // QFontInfo reports the family actually used and not the one asked for, so the comparison
        // holds whether or not the template's font is installed.
        EXPECT_EQ(QFontInfo(dialog.Control(id)->font()).family(),
                  QFontInfo(dialog.font()).family());
        EXPECT_EQ(dialog.Control(id)->font().pointSize(), 14);
    }
}

TEST(DialogLayout, HiddenControlsStayHidden) {
    DialogWindow dialog(StationLikeTemplate());
    // isVisible() is false for every child of a window that is not shown, so without this call the
    // hidden label would pass for the wrong reason and the others would fail.
    dialog.show();
    EXPECT_FALSE(dialog.Control(1004)->isVisible());
    for (int id : {1002, 1006, 1010, 1014, 1011}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(dialog.Control(id)->isVisible());
    }
}

TEST(DialogLayout, IconControlShowsTheGivenIconAtIconSize) {
    QPixmap red(32, 32);
    red.fill(Qt::red);
    // The template asks for 20 by 20 dialog units, but the control is expected at the icon's 32 by
    // 32 pixels: only the position is taken from the template.
    DialogTemplate t = MakeTemplate({{7, ControlKind::kIcon, "#128", 11, 17, 20, 20, 0x50000003}});
    DialogWindow dialog(t, nullptr, QIcon(red));
    QWidget* icon = dialog.Control(7);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->geometry(), QRect(PixelAt(dialog, 11, 17), QSize(32, 32)));
    EXPECT_EQ(PaintedAt(dialog, icon->geometry().center()), QColor(Qt::red));
}

TEST(DialogLayout, WidgetTakingAControlsPlaceIsFound) {
    DialogWindow dialog(StationLikeTemplate());
    // Deleting the label also removes it from the dialog's children, so the lookup must find the
    // new widget by its object name and may not rely on a pointer kept from construction. Deleting
    // first also avoids two children with one name.
    delete dialog.Control(1002);
    // The dialog is the parent and deletes the replacement with its other children.
    auto* replacement = new QLabel(&dialog);
    replacement->setObjectName(DialogWindow::ControlObjectName(1002));
    EXPECT_EQ(dialog.Control(1002), replacement);
}

// Stacking: the first control of the template lies on top; group boxes never hide what is in them
TEST(DialogStacking, FirstTemplateControlIsOnTop) {
    DialogWindow dialog(MakeTemplate({
        {1, ControlKind::kStatic, "first", 10, 10, 40, 20, kLabel},
        {2, ControlKind::kStatic, "second", 30, 20, 40, 20, kLabel},
    }));
    Fill(dialog.Control(1), Qt::red);
    Fill(dialog.Control(2), Qt::blue);
    // The labels cover x 10 to 50, y 10 to 30 and x 30 to 70, y 20 to 40. They share x 30 to 50, y
    // 20 to 30, and (40, 25) is the middle of that.
    QPoint overlap = PixelAt(dialog, 40, 25);
    EXPECT_EQ(dialog.childAt(overlap), dialog.Control(1));
    EXPECT_EQ(PaintedAt(dialog, overlap), QColor(Qt::red));
    // Outside the overlap the second one shows.
    EXPECT_EQ(PaintedAt(dialog, PixelAt(dialog, 65, 35)), QColor(Qt::blue));
}

TEST(DialogStacking, ListViewCoversTheStaticsOnIt) {
    DialogWindow dialog(StationLikeTemplate());
    // This label comes before the list view in the template, so by order alone it would lie on
    // top. The list view is the exception to the rule checked in the test above.
    QWidget* spare = dialog.Control(1002);
    Fill(spare, Qt::red);
    QPoint onList = spare->geometry().center();
    EXPECT_NE(PaintedAt(dialog, onList), QColor(Qt::red));
    QWidget* hit = dialog.childAt(onList);
    ASSERT_NE(hit, nullptr);
    // A point on the list may hit a child such as its viewport, so the test asks for an ancestor
    // and not for the list view itself.
    EXPECT_TRUE(dialog.Control(1010)->isAncestorOf(hit));
}

TEST(DialogStacking, GroupBoxFrameLiesOverTheControlsInIt) {
    DialogWindow dialog(StationLikeTemplate());
    QWidget* time = dialog.Control(1006);  // reaches the right edge of its group box
    Fill(time, Qt::green);
    // Green in the middle of the label shows that the group box lying over it does not paint its
    // interior.
    EXPECT_EQ(PaintedAt(dialog, time->geometry().center()), QColor(Qt::green));
    // 254 + 87 = 341 is the first unit beyond the box, so one pixel less is the last column of
    // both box and label. The frame is drawn there, and green would mean that the label covered
    // it.
    const QPoint rightEdge = PixelAt(dialog, 254 + 87, 0) - QPoint(1, 0);
    EXPECT_NE(PaintedAt(dialog, QPoint(rightEdge.x(), time->geometry().center().y())),
              QColor(Qt::green));
}

TEST(DialogStacking, LabelAfterItsGroupBoxStaysVisibleAndClickable) {
    DialogWindow dialog(StationLikeTemplate());
    QWidget* counter = dialog.Control(1014);
    Fill(counter, Qt::green);
    QPoint inside = counter->geometry().center();
    EXPECT_EQ(PaintedAt(dialog, inside), QColor(Qt::green));
    EXPECT_EQ(dialog.childAt(inside), counter);
    // Unit (255, 175) is within the box (x 254 to 341, y 111 to 180) but clear of the counter
    // label (y 138 to 151). Null means the box itself is not hit, so the mouse reaches the dialog
    // behind it.
    EXPECT_EQ(dialog.childAt(PixelAt(dialog, 255, 175)), nullptr);  // inside the box only
}

// Frame: fixed size, no maximise box, minimise box as the template says
TEST(DialogFrame, FixedSizeWithoutMaximiseBox) {
    struct Row {
        const char* what;
        std::uint32_t style;
        bool minimise;
    };
    const Row rows[] = {{"main dialog", kMainStyle, true}, {"about box", kAboutStyle, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DialogTemplate t = StationLikeTemplate();
        t.style = row.style;
        DialogWindow dialog(t);
        dialog.show();
        Qt::WindowFlags flags = dialog.windowFlags();
        // The low bits hold the window type and the rest are hints, so the mask is needed to
        // compare the type alone.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(flags.testFlag(Qt::WindowMinimizeButtonHint), row.minimise);
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        QSize before = dialog.size();
        // Equal minimum and maximum sizes make Qt clamp this request, so the size must come back
        // unchanged.
        dialog.resize(before + QSize(50, 40));
        EXPECT_EQ(dialog.size(), before);
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    }
}

// Placement: at the template's position on the screen, or centred over the owner
TEST(DialogPlacement, AbsoluteTemplateOpensAtItsScreenPosition) {
    struct Row {
        const char* what;
        int x, y;
    };
    const Row rows[] = {{"top-left corner", 0, 0}, {"offset", 10, 16}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DialogTemplate t = StationLikeTemplate();
        t.x = row.x;
        t.y = row.y;
        DialogWindow dialog(t);
        dialog.show();
        QPoint corner = dialog.screen()->availableGeometry().topLeft();
        // The template position is in dialog units and applies to the outer corner, title bar and
        // border included. It counts from the available area, which leaves out space taken by
        // panels.
        EXPECT_EQ(dialog.frameGeometry().topLeft(), corner + PixelAt(dialog, row.x, row.y));
    }
}

TEST(DialogPlacement, CentredTemplateOpensOverItsOwner) {
    QWidget owner;
    owner.setGeometry(60, 100, 600, 500);
    owner.show();
    DialogTemplate t = MakeTemplate(
        {{1, ControlKind::kDefaultPushButton, "确定", 178, 7, 50, 16, kDefaultButton}}, 9);
    t.id = 100;
    t.cx = 235;
    t.cy = 55;
    t.style = kAboutStyle;
    t.centreOverOwner = true;
    DialogWindow about(t, &owner);
    about.show();
    QPoint offset = about.frameGeometry().center() - owner.frameGeometry().center();
    // QRect::center() rounds to whole pixels for each of the two frames, so an exact match cannot
    // be asked for when sizes are odd. Two pixels in all, across and down together, are allowed.
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
}

// Keys, buttons, close box and right click reach the dialog's hooks
class RecordingDialog : public DialogWindow {
public:
    using DialogWindow::DialogWindow;

    // Names are added before the base class runs, so a hook that leads to another is listed first:
    // clicking button 1 gives "Command 1" and then "OK".
    std::vector<std::string> calls;
    std::vector<int> ticks;
    std::vector<QPoint> menus;
    // Combined with AND on each tick, so one tick on another thread leaves it false for good.
    bool ticksOnUiThread = true;
    // With either of these two flags set, the hook is still recorded but not passed to the base
    // class, which is what closes the dialog.
    bool enterDoesNothing = false;
    bool closeDoesNothing = false;
    // Zero matches none of the timer numbers used in these tests, so by default no timer stops
    // itself.
    int killOnTick = 0;  // a timer that stops itself on its first tick

protected:
    void OnOK() override {
        calls.push_back("OK");
        if (!enterDoesNothing) {
            DialogWindow::OnOK();
        }
    }
    void OnCancel() override {
        calls.push_back("Cancel");
        DialogWindow::OnCancel();
    }
    void OnClose() override {
        calls.push_back("Close");
        if (!closeDoesNothing) {
            DialogWindow::OnClose();
        }
    }
    void OnCommand(int id) override {
        calls.push_back("Command " + std::to_string(id));
        DialogWindow::OnCommand(id);
    }
    void OnTimer(int number) override {
        ticks.push_back(number);
        ticksOnUiThread = ticksOnUiThread && QThread::currentThread() == qApp->thread();
        if (number == killOnTick) {
            // The timer is removed while its own tick is still being handled, which the dialog has
            // to survive.
            KillTimer(number);
        }
    }
    void OnContextMenu(QPoint globalPos) override { menus.push_back(globalPos); }
};

struct KeyRow {
    std::string name;
    int target;  // the control the key goes to; it has the focus unless it is a static
    bool defaultButton;
    bool enterDoesNothing;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::vector<std::string> calls;
    bool staysOpen;
    // Compared only when the dialog has closed; rows that stay open put 0 here as a filler.
    int result;
};

class DialogKeys : public testing::TestWithParam<KeyRow> {};

TEST_P(DialogKeys, ReachTheHooks) {
    const KeyRow& row = GetParam();
    DialogTemplate t = StationLikeTemplate();
    if (row.defaultButton) {
        // Added to the local copy of the template, so it affects this row only. Being last in
        // template order has no bearing on keys.
        t.controls.push_back(
            {1, ControlKind::kDefaultPushButton, "确定", 178, 200, 50, 16, kDefaultButton});
    }
    RecordingDialog dialog(t);
    dialog.enterDoesNothing = row.enterDoesNothing;
    dialog.show();
    // Keys that a control does not take go on to its dialog.
    QWidget* target = dialog.Control(row.target);
    // Statics take no focus. The key is sent straight to the target in either case, but a control
    // that can have the focus should have it, as it would when a user types.
    if (target->focusPolicy() != Qt::NoFocus) {
        target->setFocus();
    }
    QKeyEvent press(QEvent::KeyPress, row.key, row.modifiers);
    // sendEvent delivers the event before it returns and does not take ownership, so the event can
    // live on the stack and the calls can be compared at once.
    QApplication::sendEvent(target, &press);
    EXPECT_EQ(dialog.calls, row.calls);
    EXPECT_EQ(dialog.isVisible(), row.staysOpen);
    if (!row.staysOpen) {
        EXPECT_EQ(dialog.result(), row.result);
    }
}

// The rows separate the paths of a key. Enter goes to OnOK directly when there is no default
// button, but through OnCommand(1) when there is one, and a focused button takes it for itself.
// Escape reaches OnCancel without a command even when a default button exists. The list row sets
// enterDoesNothing, so OnOK is recorded while the dialog stays open.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogKeys,
    testing::Values(
        KeyRow{"EnterWithoutDefaultButtonAccepts",
               1002,
               false,
               false,
               Qt::Key_Return,
               Qt::NoModifier,
               {"OK"},
               false,
               QDialog::Accepted},
        KeyRow{"KeypadEnterAccepts",
               1002,
               false,
               false,
               Qt::Key_Enter,
               Qt::KeypadModifier,
               {"OK"},
               false,
               QDialog::Accepted},
        KeyRow{"EnterInTheListReachesOnOK",
               1010,
               false,
               true,
               Qt::Key_Return,
               Qt::NoModifier,
               {"OK"},
               true,
               0},
        KeyRow{"EnterPressesTheFocusedButton",
               1011,
               false,
               false,
               Qt::Key_Return,
               Qt::NoModifier,
               {"Command 1011"},
               true,
               0},
        KeyRow{"EnterClicksTheDefaultButton",
               1010,
               true,
               false,
               Qt::Key_Return,
               Qt::NoModifier,
               {"Command 1", "OK"},
               false,
               QDialog::Accepted},
        KeyRow{"EscapeCancels",
               1010,
               false,
               true,
               Qt::Key_Escape,
               Qt::NoModifier,
               {"Cancel"},
               false,
               QDialog::Rejected},
        KeyRow{"EscapeCancelsDespiteDefaultButton",
               1002,
               true,
               false,
               Qt::Key_Escape,
               Qt::NoModifier,
               {"Cancel"},
               false,
               QDialog::Rejected},
        KeyRow{"OtherKeysDoNothing", 1002, true, false, Qt::Key_A, Qt::NoModifier, {}, true, 0}),
    [](const testing::TestParamInfo<KeyRow>& info) { return info.param.name; });

TEST(DialogHooks, PushButtonReportsItsId) {
    RecordingDialog dialog(StationLikeTemplate());
    dialog.show();
    qobject_cast<QPushButton*>(dialog.Control(1011))->click();
    // The command is the only call, and the dialog stays open: an ordinary button's id leads to
    // neither OnOK nor OnCancel.
    EXPECT_EQ(dialog.calls, std::vector<std::string>{"Command 1011"});
    EXPECT_TRUE(dialog.isVisible());
}

TEST(DialogHooks, CloseBoxGoesThroughOnClose) {
    struct Row {
        const char* what;
        bool closeDoesNothing;
        bool staysOpen;
    };
    const Row rows[] = {{"default rejects", false, false}, {"refused", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingDialog dialog(StationLikeTemplate());
        dialog.closeDoesNothing = row.closeDoesNothing;
        dialog.show();
        // close() returns true only if the dialog accepted the close event, so a refusal must show
        // both here and in isVisible().
        EXPECT_EQ(dialog.close(), !row.staysOpen);
        // No "Cancel" follows, so closing by default rejects the dialog without passing through
        // OnCancel.
        EXPECT_EQ(dialog.calls, std::vector<std::string>{"Close"});
        EXPECT_EQ(dialog.isVisible(), row.staysOpen);
        if (!row.staysOpen) {
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
    }
}

TEST(DialogHooks, RightClickAsksForTheContextMenu) {
    RecordingDialog dialog(StationLikeTemplate());
    dialog.show();
    // The local point (3, 4) and the global point (123, 45) are unrelated on purpose of the check:
    // the hook must get the global one as sent. The event goes to a label, which ignores it, and
    // so moves on to the dialog.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 4), QPoint(123, 45));
    QApplication::sendEvent(dialog.Control(1014), &click);
    EXPECT_EQ(dialog.menus, std::vector<QPoint>{QPoint(123, 45)});
}

TEST(DialogHooks, MenuGetsSeparatorThenItem) {
    QMenu menu;
    menu.addAction("Close");
    QAction* about = AppendSeparatorAndItem(menu, QString::fromUtf8("关于 brenkor_test(&A)..."));
    // A separator is an action too, so one existing entry plus two makes three. The assertion must
    // stop the test on a shorter list before it is indexed.
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_TRUE(menu.actions()[1]->isSeparator());
    EXPECT_EQ(menu.actions()[2], about);
    EXPECT_EQ(about->text(), QString::fromUtf8("关于 brenkor_test(&A)..."));
}

// Window timers by number
class DialogTimers : public testing::Test {
protected:
    int Count(int number) const {
        return static_cast<int>(std::count(dialog.ticks.begin(), dialog.ticks.end(), number));
    }
    // A new dialog is built for each test, so the tick list starts empty and timers do not carry
    // over.
    RecordingDialog dialog{StationLikeTemplate()};
};

TEST_F(DialogTimers, EachTickCarriesItsNumber) {
    ASSERT_TRUE(dialog.SetTimer(7, 10));
    ASSERT_TRUE(dialog.SetTimer(9, 10));
    ASSERT_TRUE(RunEventsUntil([&] { return Count(7) >= 2 && Count(9) >= 2; }));
    // If the two counts add up to the whole list, no tick came with another number.
    EXPECT_EQ(Count(7) + Count(9), static_cast<int>(dialog.ticks.size()));
}

TEST_F(DialogTimers, KilledTimerNeverTicks) {
    ASSERT_TRUE(dialog.SetTimer(5, 10));
    EXPECT_TRUE(dialog.KillTimer(5));
    // The first call removed the timer, so a second one finds nothing and reports false.
    EXPECT_FALSE(dialog.KillTimer(5));
    ASSERT_TRUE(dialog.SetTimer(6, 10));
    // Timer 6 serves as the clock: it starts after timer 5 was killed and has the same period, so
    // a surviving timer 5 would have ticked by its third tick.
    ASSERT_TRUE(RunEventsUntil([&] { return Count(6) >= 3; }));
    EXPECT_EQ(Count(5), 0);
}

TEST_F(DialogTimers, SettingAgainReplacesThePeriod) {
    ASSERT_TRUE(dialog.SetTimer(3, 10));
    // The new period is 60000 times the first. If the old one were still running, timer 3 would
    // tick alongside timer 4 below.
    ASSERT_TRUE(dialog.SetTimer(3, 600000));
    ASSERT_TRUE(dialog.SetTimer(4, 10));
    ASSERT_TRUE(RunEventsUntil([&] { return Count(4) >= 3; }));
    EXPECT_EQ(Count(3), 0);
}

TEST_F(DialogTimers, TimerCanStopItselfOnItsFirstTick) {
    dialog.killOnTick = 1;
    ASSERT_TRUE(dialog.SetTimer(1, 10));
    ASSERT_TRUE(dialog.SetTimer(2, 10));
    // Timer 2 has the same period, so its three ticks leave time for timer 1 to tick again if it
    // had not been stopped.
    ASSERT_TRUE(RunEventsUntil([&] { return Count(2) >= 3; }));
    EXPECT_EQ(Count(1), 1);
}

// Timer 11 is long: a worker's set and kill are two trips to the UI thread, and a short timer
// could tick between them.
TEST_F(DialogTimers, SetAndKilledFromAWorkerTickOnTheUiThread) {
    // Both flags start at the opposite of the expected value, so a worker that never set them
    // fails the test.
    bool killed = false;
    bool killedAgain = true;
    {
        // The inner scope matters. Leaving it serves UI events until the worker is done, which its
        // calls into the dialog need in order to return, and then joins it, so the flags can be
        // read without a race.
        WorkerThread worker([&] {
            dialog.SetTimer(8, 10);
            dialog.SetTimer(11, 600000);
            killed = dialog.KillTimer(11);
            killedAgain = dialog.KillTimer(11);
        });
    }
    EXPECT_TRUE(killed);
    EXPECT_FALSE(killedAgain);
    // Ticks of timer 8 that arrived while the worker was being reaped count as well, so this may
    // hold at once.
    ASSERT_TRUE(RunEventsUntil([&] { return Count(8) >= 2; }));
    EXPECT_EQ(Count(11), 0);
    EXPECT_TRUE(dialog.ticksOnUiThread);
}

}  // namespace
}  // namespace platform
