/*
 * Checks CLabel by painting it and reading the pixels back, and by sending it mouse presses and
 * timer ticks. The shared fixture attaches a label to a QLabel in a shown dialog; a test changes
 * settings through chained calls, then grabs the widget and counts pixels of a colour or takes the
 * bounds of the text. Clicks end in the dialog's notes or in a list of opened addresses. The
 * suites without the fixture cover a label with no window, one that outlives its dialog, and what
 * a label takes over from the control it replaces.
 */
#include "ui/label.h"

#include <gtest/gtest.h>

#include "tests/window/event_wait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <concepts>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/table_rows.h"

// GoogleTest finds PrintTo by argument-dependent lookup, which searches the namespace of the
// argument's type. QColor lives in the global one, so this overload has to stand outside the
// unnamed namespace.
static void PrintTo(const QColor& colour, std::ostream* os) {
    *os << "rgb(" << colour.red() << ", " << colour.green() << ", " << colour.blue() << ")";
}

namespace {

using harness::PrintTo;

using Predicate = std::function<bool(QColor)>;

// Red text blended into a blue ground keeps green at 0 even at its soft edges; the emboss and
// rotation tests rely on that.
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 128, 0);
// Three different channels, unlike the other colours here, so the button face can be told from
// them.
const QColor kFace(230, 231, 232);
// At 250 pixels wide a gradient has its full 100 bands, 2 pixels each except the last.
const QRect kGeometry(20, 30, 250, 60);
// An empty URL in a row means that nothing may be opened.
const QUrl kNothingOpened;

// A dialog that records the notifications its labels send.
class SinkWidget : public QWidget, public LabelClickSink {
public:
    void OnNotify(int controlId, int code) override { notes.emplace_back(controlId, code); }
    // Pairs of control id and notification code, in the order they arrived.
    std::vector<std::pair<int, int>> notes;
};

// Exposes the timer handler so blinking is driven without waiting for the clock.
class TestLabel : public CLabel {
public:
    using CLabel::OnTimer;
};

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // False passes the event on; true would swallow the paint and leave the widget unpainted.
        return false;
    }
    int paints = 0;
};

// grab() paints the widget at once, without waiting for the event loop, so the image shows the
// state right after the last call. RGB32 carries no alpha, so pixels compare equal to opaque
// colours.
QImage Render(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor At(const QImage& image, int x, int y) {
    return QColor(image.pixel(x, y));
}

int CountWhere(const QImage& image, const Predicate& wanted) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += wanted(At(image, x, y)) ? 1 : 0;
        }
    }
    return count;
}

// Uniting with a null QRect gives the other rectangle, so the first hit starts the bounds; without
// a hit they stay empty.
QRect BoundsWhere(const QImage& image, const Predicate& wanted) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (wanted(At(image, x, y))) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

Predicate Is(const QColor& colour) {
    // Captured by value, because the predicate may outlive the colour it was made from.
    return [colour](QColor pixel) { return pixel == colour; };
}
Predicate IsNot(const QColor& colour) {
    return [colour](QColor pixel) { return pixel != colour; };
}

// Sends a press without a release, so the action has to happen on button down. sendEvent hands it
// directly to the widget and skips the hit test that decides who gets a real click.
void Click(QWidget* widget, Qt::MouseButton button) {
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, local, widget->mapToGlobal(local), button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// A shown dialog with one label attached to a QLabel "PASS" in a 40-pixel bold face, centred,
// control 1005; clicks open into a list instead of a browser.
class LabelTest : public ::testing::Test {
protected:
    // The face colour goes into the dialog's palette before the label is attached, and the label's
    // widget inherits it from there.
    void SetUp() override {
        QPalette palette = m_parent.palette();
        palette.setColor(QPalette::Button, kFace);
        m_parent.setPalette(palette);
        m_parent.resize(400, 300);
        auto* control = new QLabel(QStringLiteral("PASS"), &m_parent);
        control->setGeometry(kGeometry);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(40);
        font.setBold(true);
        control->setFont(font);
        // The label puts a widget of its own in the control's place and deletes the control, so
        // the pointer must not be used from here on. Text, font and geometry therefore have to be
        // set before this call.
        m_label.SubclassWindow(control, SS_CENTER);
        m_label.SetDlgCtrlID(1005);
        m_label.SetUrlOpener([this](const QUrl& url) {
            m_opened.push_back(url);
            return true;
        });
        m_parent.show();
        // windowHandle() is null until the native window exists, hence the test before
        // isExposed(). A failed ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE(window_test::RunEventsUntil([this] {
            return m_parent.windowHandle() && m_parent.windowHandle()->isExposed();
        })) << "the dialog was never exposed";
        // Delivers what showing the dialog left in the queue, so that it does not fall into a
        // test.
        QCoreApplication::processEvents();
    }

    QWidget* Widget() const { return m_label.Window(); }
    // The :: is needed: inside the class the member hides the free function of the same name.
    QImage Render() const { return ::Render(Widget()); }

    SinkWidget m_parent;
    // Declared after the dialog and so destroyed before it; LabelLifetime covers the opposite
    // order.
    TestLabel m_label;
    std::vector<QUrl> m_opened;
};

// Backgrounds: button face by default, a colour of its own, or a gradient without own brush.
struct BackgroundCase {
    const char* name;
    std::function<void(CLabel&)> change;
    std::optional<QColor> ownBrush;
    QColor left;   // x = 0
    QColor next;   // x = 2
    QColor right;  // x = 249
};

class LabelBackgroundTest : public LabelTest,
                            public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(LabelBackgroundTest, FillsClientArea) {
    const BackgroundCase& row = GetParam();
    // Without text no sampled point can hit a letter.
    m_label.ChangeText(QString());
    row.change(m_label);
    EXPECT_EQ(m_label.OwnBrush(), row.ownBrush);
    const QImage image = Render();
    // An ASSERT, because the pixels read below lie outside an image of another size.
    ASSERT_EQ(image.size(), kGeometry.size());
    // Top, middle and bottom row: a gradient changes along x alone.
    for (const int y : {0, 30, 59}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(At(image, 0, y), row.left);
        EXPECT_EQ(At(image, 2, y), row.next);
        EXPECT_EQ(At(image, 249, y), row.right);
    }
}

// In the gradient x = 2 lies in the second band, with red (65280 - 652) / 256 = 252 and blue 652 /
// 256 = 2, and x = 249 in the last, with 2 and 252. The two rows that set the background twice
// show that the later call wins completely: a solid colour ends the gradient, and a gradient drops
// the own brush.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelBackgroundTest,
    ::testing::Values(
        BackgroundCase{"ButtonFace", [](CLabel&) {}, std::nullopt, kFace, kFace, kFace},
        BackgroundCase{"OwnColour",
                       [](CLabel& label) { label.ChangeBackground(RGB(0, 128, 0), 0, false); },
                       kGreen, kGreen, kGreen, kGreen},
        BackgroundCase{"GradientAfterSolid",
                       [](CLabel& label) {
                           label.ChangeBackground(RGB(0, 128, 0), 0, false)
                               .ChangeBackground(RGB(255, 0, 0), RGB(0, 0, 255), true);
                       },
                       std::nullopt, kRed, QColor(252, 0, 2), QColor(2, 0, 252)},
        BackgroundCase{"SolidAfterGradient",
                       [](CLabel& label) {
                           label.ChangeBackground(RGB(255, 0, 0), RGB(0, 0, 255), true)
                               .ChangeBackground(RGB(0, 128, 0), 0, false);
                       },
                       kGreen, kGreen, kGreen, kGreen}),
    [](const auto& info) { return std::string(info.param.name); });

// Transparency: nothing is painted behind the text, so the dialog shows through.
TEST_F(LabelTest, TransparentLabelShowsDialogBehind) {
    const QColor dialogColour(10, 20, 30);
    QPalette palette = m_parent.palette();
    palette.setColor(QPalette::Window, dialogColour);
    m_parent.setPalette(palette);
    m_parent.setAutoFillBackground(true);
    m_label.ChangeText(QString()).ChangeBackground(RGB(0, 128, 0), 0, false);
    // In dialog coordinates, because the dialog is grabbed: a picture of the label alone could not
    // show what lies behind it.
    const QPoint inside = kGeometry.topLeft() + QPoint(5, 5);

    EXPECT_EQ(At(::Render(&m_parent), inside.x(), inside.y()), kGreen);
    m_label.ChangeTransparency(true);
    EXPECT_EQ(At(::Render(&m_parent), inside.x(), inside.y()), dialogColour);
    // The green is kept while the label is transparent and returns without another
    // ChangeBackground.
    m_label.ChangeTransparency(false);
    EXPECT_EQ(At(::Render(&m_parent), inside.x(), inside.y()), kGreen);
}

// Text colour and blinking text: hidden in the background colour in phase 0.
TEST_F(LabelTest, BlinkingTextHidesInEvenPhase) {
    m_label.ChangeBackground(RGB(0, 0, 255), 0, false).ChangeTextColour(RGB(255, 0, 0));
    EXPECT_GT(CountWhere(Render(), Is(kRed)), 0) << "text colour not painted";

    // Blinking starts in the hidden phase. The ticks below are direct calls; no event loop runs
    // here, so the real timer cannot add one and upset the order.
    m_label.BlinkText(true);
    EXPECT_EQ(CountWhere(Render(), IsNot(kBlue)), 0) << "text shown in the hidden phase";
    m_label.OnTimer();
    EXPECT_GT(CountWhere(Render(), Is(kRed)), 0) << "first tick should show the text";
    m_label.OnTimer();
    EXPECT_EQ(CountWhere(Render(), IsNot(kBlue)), 0) << "second tick should hide it";
    // The second tick left the text hidden, so stopping has to bring it back and not just freeze
    // the phase.
    m_label.BlinkText(false);
    EXPECT_GT(CountWhere(Render(), Is(kRed)), 0) << "stopped blinking must show the text";
}

TEST_F(LabelTest, BlinkTimerRepaintsWithTextShown) {
    m_label.ChangeBackground(RGB(0, 0, 255), 0, false).ChangeTextColour(RGB(255, 0, 0));
    // Paints still pending from earlier must be done before the filter counts, or they would be
    // taken for the timer's.
    QCoreApplication::processEvents();
    PaintCounter counter;
    Widget()->installEventFilter(&counter);

    m_label.BlinkText(true);
    EXPECT_EQ(counter.paints, 0) << "starting to blink must not repaint";
    // The loop ends once a paint has been counted. It comes from the first tick, which turns the
    // text visible, so the image taken next must contain red.
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return counter.paints > 0; }))
        << "the blink timer never fired";
    EXPECT_GT(CountWhere(Render(), Is(kRed)), 0);
    m_label.BlinkText(false);
}

// Blinking background: the button face stands in for the own colour in the hidden phase.
TEST_F(LabelTest, BlinkingBackgroundAlternatesWithFace) {
    m_label.ChangeText(QString()).ChangeBackground(RGB(0, 128, 0), 0, false);
    m_label.BlinkBackground(true);
    // The sequence is the same as for text: the own colour is hidden first, and each tick swaps it
    // with the face.
    EXPECT_EQ(At(Render(), 5, 5), kFace);
    m_label.OnTimer();
    EXPECT_EQ(At(Render(), 5, 5), kGreen);
    m_label.OnTimer();
    EXPECT_EQ(At(Render(), 5, 5), kFace);
    m_label.BlinkBackground(false);
    EXPECT_EQ(At(Render(), 5, 5), kGreen) << "a stopped blink must not stay in the face colour";
}

// Emboss: a second pass one pixel off, in white unless another colour is given. Red text on
// blue has no green, so any green comes from the emboss pass.
struct EmbossCase {
    const char* name;
    bool downRight;
    // nullopt leaves the label's default emboss colour in place.
    std::optional<COLORREF> colour;
    QColor expected;
};

class LabelEmbossTest : public LabelTest, public ::testing::WithParamInterface<EmbossCase> {};

TEST_P(LabelEmbossTest, SecondPassIsOffsetByOnePixel) {
    const EmbossCase& row = GetParam();
    m_label.ChangeBackground(RGB(0, 0, 255), 0, false).ChangeTextColour(RGB(255, 0, 0));
    // Extent of the text without emboss, measured first as the reference for the shift.
    const QRect firstPass = BoundsWhere(Render(), IsNot(kBlue));
    ASSERT_FALSE(firstPass.isEmpty());

    m_label.ChangeEmboss(true, row.downRight);
    if (row.colour) {
        m_label.ChangeEmbossColour(*row.colour);
    }
    const QImage image = Render();
    const int offset = row.downRight ? 1 : -1;
    // Soft edges of the emboss carry some green too, so these bounds take in its whole outline.
    // They must equal the bounds of the plain text moved by one pixel, right and down or left and
    // up.
    EXPECT_EQ(BoundsWhere(image, [](QColor c) { return c.green() > 0; }),
              firstPass.translated(offset, offset));
    EXPECT_GT(CountWhere(image, Is(row.expected)), 0) << "emboss colour not painted";
    EXPECT_GT(CountWhere(image, Is(kRed)), 0) << "first pass fully covered";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelEmbossTest,
    ::testing::Values(EmbossCase{"DownRightWhite", true, std::nullopt, QColor(255, 255, 255)},
                      EmbossCase{"UpLeftWhite", false, std::nullopt, QColor(255, 255, 255)},
                      EmbossCase{"OwnColour", true, RGB(0, 255, 0), QColor(0, 255, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// Rotation: the baseline starts at the centre and runs along the angle; no emboss pass.
struct RotationCase {
    const char* name;
    int degrees;
    // Screen axes with y pointing down: 90 degrees runs upwards, so dy is -1.
    int dx, dy;  // direction the text runs on screen
};

class LabelRotationTest : public LabelTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(LabelRotationTest, TextRunsFromCentre) {
    const RotationCase& row = GetParam();
    // A square gives the text equal room in all four directions and puts the centre at 100, 100.
    Widget()->resize(200, 200);
    // Emboss is switched on deliberately, for the check at the end that rotated text leaves it
    // out.
    m_label.ChangeBackground(RGB(0, 0, 255), 0, false)
        .ChangeTextColour(RGB(255, 0, 0))
        .ChangeEmboss(true, true)
        .ChangeAngle(row.degrees, true);
    // Font descriptions count tenths of a degree: 90 becomes 900.
    EXPECT_EQ(m_label.LogFontData().escapement, row.degrees * 10);
    EXPECT_EQ(m_label.LogFontData().orientation, row.degrees * 10);

    const QImage image = Render();
    const QRect text = BoundsWhere(image, IsNot(kBlue));
    ASSERT_FALSE(text.isEmpty());
    constexpr int kCentre = 100;
    // Letters do not begin exactly at the origin; side bearings and soft edges move the outermost
    // coloured pixel a little.
    constexpr int kSlack = 4;
    // The edge where the text starts must lie at the centre and the opposite edge more than 60
    // pixels away. Text centred on the point would fail the first of these checks.
    if (row.dx > 0) {
        EXPECT_NEAR(text.left(), kCentre, kSlack);
        EXPECT_GT(text.right(), kCentre + 60);
    } else if (row.dx < 0) {
        EXPECT_NEAR(text.right(), kCentre, kSlack);
        EXPECT_LT(text.left(), kCentre - 60);
    } else if (row.dy < 0) {
        EXPECT_NEAR(text.bottom(), kCentre, kSlack);
        EXPECT_LT(text.top(), kCentre - 60);
    } else {
        EXPECT_NEAR(text.top(), kCentre, kSlack);
        EXPECT_GT(text.bottom(), kCentre + 60);
    }
    EXPECT_EQ(CountWhere(image, [](QColor c) { return c.green() > 0; }), 0)
        << "rotated text must have no emboss pass";
}

// The row for 0 degrees shows that the flag, not the angle, chooses this way of drawing: the text
// starts at the centre although the control was attached with SS_CENTER.
INSTANTIATE_TEST_SUITE_P(Table, LabelRotationTest,
                         ::testing::Values(RotationCase{"Right", 0, 1, 0},
                                           RotationCase{"Up", 90, 0, -1},
                                           RotationCase{"Left", 180, -1, 0},
                                           RotationCase{"Down", 270, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Borders: a plain frame and a sunken edge take a pixel each from the client area.
struct FrameCase {
    const char* name;
    bool frame;
    bool sunken;
    QPalette::ColorRole topLeft;      // at (0, 0)
    QPalette::ColorRole bottomRight;  // at the far corner
    int clientOrigin;                 // first pixel of the own background
};

class LabelFrameTest : public LabelTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(LabelFrameTest, DrawsBorderOutsideClientArea) {
    const FrameCase& row = GetParam();
    m_label.ChangeText(QString())
        .ChangeBackground(RGB(0, 128, 0), 0, false)
        .ChangeFrame(row.frame)
        .ChangeSunkenEdge(row.sunken);
    const QImage image = Render();
    const QPalette& palette = Widget()->palette();
    const int last = kGeometry.width() - 1;
    // Built from the plain RGB value so that it compares with a pixel, which has no alpha.
    EXPECT_EQ(At(image, 0, 0), QColor(palette.color(row.topLeft).rgb()));
    EXPECT_EQ(At(image, last, kGeometry.height() - 1),
              QColor(palette.color(row.bottomRight).rgb()));
    EXPECT_EQ(At(image, row.clientOrigin, row.clientOrigin), kGreen);
    // The pixel diagonally before the origin must still belong to a border, so the client area
    // cannot start earlier than the row says.
    if (row.clientOrigin > 0) {
        EXPECT_NE(At(image, row.clientOrigin - 1, row.clientOrigin - 1), kGreen);
    }
}

// With both borders the plain frame lies outside the sunken edge, so the corners show its Shadow
// colour and the client area starts at 2. The sunken edge alone is dark at the top left and light
// at the bottom right.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelFrameTest,
    ::testing::Values(FrameCase{"Frame", true, false, QPalette::Shadow, QPalette::Shadow, 1},
                      FrameCase{"SunkenEdge", false, true, QPalette::Dark, QPalette::Light, 1},
                      FrameCase{"Both", true, true, QPalette::Shadow, QPalette::Shadow, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LabelTest, RemovingBordersGivesClientAreaBack) {
    m_label.ChangeText(QString()).ChangeBackground(RGB(0, 128, 0), 0, false);
    // Both borders are on together before they go one by one, so a removal that gave back the
    // wrong amount would leave pixel 0, 0 covered.
    m_label.ChangeFrame(true).ChangeSunkenEdge(true).ChangeFrame(false).ChangeSunkenEdge(false);
    EXPECT_EQ(At(Render(), 0, 0), kGreen);
}

// Click actions: notify the dialog, open the link or mail address, or let the click through.
struct ClickCase {
    const char* name;
    std::function<void(CLabel&)> setup;
    const char* text;
    Qt::MouseButton button;
    bool notified;
    QUrl opened;
    bool takesMouse;  // the label, not the dialog, is under the pointer
};

class LabelClickTest : public LabelTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(LabelClickTest, ActsOnLeftButton) {
    const ClickCase& row = GetParam();
    m_label.ChangeText(QString::fromUtf8(row.text));
    row.setup(m_label);
    // The style bit and the hit test have to agree. childAt() passes over a widget that is
    // transparent for the mouse, so a label without a click action leaves the pointer to the
    // dialog.
    EXPECT_EQ((m_label.Style() & SS_NOTIFY) != 0, row.takesMouse);
    EXPECT_EQ(m_parent.childAt(kGeometry.center()) == Widget(), row.takesMouse);

    // The press reaches the label even in rows where a real one would go to the dialog, so these
    // rows also show that the label itself does nothing with it.
    Click(Widget(), row.button);

    if (row.notified) {
        // 1005 is the id given in SetUp. Comparing the whole list also catches a notification sent
        // twice.
        EXPECT_EQ(m_parent.notes, (std::vector<std::pair<int, int>>{{1005, 0x8200}}));
    } else {
        EXPECT_TRUE(m_parent.notes.empty());
    }
    if (row.opened.isEmpty()) {
        // The message is built only on failure, when the list is not empty, so front() is valid
        // there.
        EXPECT_TRUE(m_opened.empty()) << m_opened.front().toString().toStdString();
    } else {
        EXPECT_EQ(m_opened, std::vector<QUrl>{row.opened});
    }
}

// The first flag turns the action on, the second asks for a notification instead of opening; with
// the first off, the second has no effect. Link and mail share one state: switching mail off after
// switching links on leaves the label without an action. A link target takes precedence over the
// window text for links, but not for mail. An address as text alone does not make a label
// clickable.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelClickTest,
    ::testing::Values(
        ClickCase{"NotifyInsteadOfOpening", [](CLabel& label) { label.EnableOpenLink(true, true); },
                  "https://example.com/report", Qt::LeftButton, true, kNothingOpened, true},
        ClickCase{"OpensWindowText", [](CLabel& label) { label.EnableOpenLink(true, false); },
                  "https://example.com/report", Qt::LeftButton, false,
                  QUrl(QStringLiteral("https://example.com/report")), true},
        ClickCase{"OpensLinkTarget",
                  [](CLabel& label) {
                      label.EnableOpenLink(true, false)
                          .ChangeLinkTarget(QStringLiteral("https://example.com/target"));
                  },
                  "Report", Qt::LeftButton, false,
                  QUrl(QStringLiteral("https://example.com/target")), true},
        ClickCase{"MailsWindowTextIgnoringTarget",
                  [](CLabel& label) {
                      label.EnableMailTo(true, false)
                          .ChangeLinkTarget(QStringLiteral("https://example.com/target"));
                  },
                  "qa@example.com", Qt::LeftButton, false,
                  QUrl(QStringLiteral("mailto:qa@example.com")), true},
        ClickCase{"MailNotifyInstead", [](CLabel& label) { label.EnableMailTo(true, true); },
                  "qa@example.com", Qt::LeftButton, true, kNothingOpened, true},
        ClickCase{"LinkOffNotifyOnTakesNoClicks",
                  [](CLabel& label) { label.EnableOpenLink(false, true); }, "x", Qt::LeftButton,
                  false, kNothingOpened, false},
        ClickCase{
            "LinkSwitchedOff",
            [](CLabel& label) { label.EnableOpenLink(true, true).EnableMailTo(false, false); }, "x",
            Qt::LeftButton, false, kNothingOpened, false},
        ClickCase{"RightButtonDoesNothing", [](CLabel& label) { label.EnableOpenLink(true, true); },
                  "x", Qt::RightButton, false, kNothingOpened, true},
        ClickCase{"PlainLabel", [](CLabel&) {}, "https://example.com", Qt::LeftButton, false,
                  kNothingOpened, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Hover cursor: only while the label takes the mouse.
TEST_F(LabelTest, HoverCursorNeedsLinkMode) {
    // Qt sets WA_SetCursor in setCursor() and clears it in unsetCursor(), so the attribute tells
    // whether the widget has a cursor of its own. The one chosen here is kept until link mode
    // starts; nullopt takes it away while the mode is still on.
    m_label.ChangeHoverCursor(QCursor(Qt::PointingHandCursor));
    EXPECT_FALSE(Widget()->testAttribute(Qt::WA_SetCursor));
    m_label.EnableOpenLink(true, false);
    ASSERT_TRUE(Widget()->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(Widget()->cursor().shape(), Qt::PointingHandCursor);
    m_label.ChangeHoverCursor(std::nullopt);
    EXPECT_FALSE(Widget()->testAttribute(Qt::WA_SetCursor));
}

// Point size: only the height changes, for the screen's resolution.
TEST_F(LabelTest, PointSizeKeepsTheRestOfTheFont) {
    if (Widget()->screen()->logicalDotsPerInchY() != 96) {
        GTEST_SKIP() << "needs a 96 dpi screen (the offscreen platform's)";
    }
    // The point size comes last, so a change that rebuilt the font from scratch would lose what
    // the calls before it set.
    m_label.ChangeFaceName(QStringLiteral("DejaVu Serif"), GB2312_CHARSET)
        .ChangeBold(true)
        .ChangeItalic(true)
        .ChangeUnderline(true)
        .ChangeAngle(30, false)
        .ChangePointSize(50);
    const LogFont& font = m_label.LogFontData();
    // 50 * 96 / 72 = 66.7, rounded and negated; at another resolution the number would differ,
    // hence the skip above.
    EXPECT_EQ(font.height, -67);
    EXPECT_EQ(font.width, 0);
    EXPECT_EQ(font.weight, FW_BOLD);
    EXPECT_EQ(font.italic, 1);
    EXPECT_EQ(font.underline, 1);
    EXPECT_EQ(font.charSet, GB2312_CHARSET);
    EXPECT_EQ(font.escapement, 300);
    EXPECT_STREQ(font.faceName, "DejaVu Serif");
    const QFont& qfont = m_label.LabelFont();
    EXPECT_EQ(qfont.pixelSize(), 67);
    EXPECT_TRUE(qfont.bold());
    EXPECT_TRUE(qfont.italic());
    EXPECT_TRUE(qfont.underline());
    EXPECT_EQ(qfont.family(), QStringLiteral("DejaVu Serif"));
}

// Bigger point sizes paint taller text.
TEST_F(LabelTest, PointSizeChangesPaintedHeight) {
    // One upright letter, whose height follows the font size and which fits the label: 32 points
    // at 96 dpi are 43 pixels, and the label is 60 high.
    m_label.ChangeBackground(RGB(0, 0, 255), 0, false).ChangeText(QStringLiteral("I"));
    m_label.ChangePointSize(18);
    const int small = BoundsWhere(Render(), IsNot(kBlue)).height();
    m_label.ChangePointSize(32);
    const int large = BoundsWhere(Render(), IsNot(kBlue)).height();
    EXPECT_GT(small, 0);
    // The margin of five pixels keeps rounding or soft edges alone from passing as growth.
    EXPECT_GT(large, small + 5);
}

// Which operations redraw at once (the status routines rely on it) and which wait.
struct RedrawCase {
    const char* name;
    std::function<void(CLabel&)> change;
    bool redraws;
};

class LabelRedrawTest : public LabelTest, public ::testing::WithParamInterface<RedrawCase> {};

TEST_P(LabelRedrawTest, PaintsBeforeReturning) {
    const RedrawCase& row = GetParam();
    PaintCounter counter;
    Widget()->installEventFilter(&counter);
    // No events are processed between the change and the check, so a counted paint happened inside
    // the call. One that was merely scheduled would not be seen.
    row.change(m_label);
    EXPECT_EQ(counter.paints > 0, row.redraws) << counter.paints << " paints";
    m_label.BlinkText(false);
}

// Changes to the look paint before they return. Starting to blink leaves the first repaint to the
// timer, and link settings do not alter the picture.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelRedrawTest,
    ::testing::Values(
        RedrawCase{"PointSize", [](CLabel& l) { l.ChangePointSize(50); }, true},
        RedrawCase{"Text", [](CLabel& l) { l.ChangeText(QStringLiteral("FAIL")); }, true},
        RedrawCase{"TextColour", [](CLabel& l) { l.ChangeTextColour(RGB(255, 0, 0)); }, true},
        RedrawCase{"Background", [](CLabel& l) { l.ChangeBackground(0, 0, false); }, true},
        RedrawCase{"Bold", [](CLabel& l) { l.ChangeBold(false); }, true},
        RedrawCase{"Angle", [](CLabel& l) { l.ChangeAngle(90, true); }, true},
        RedrawCase{"Transparency", [](CLabel& l) { l.ChangeTransparency(true); }, true},
        RedrawCase{"LogFont", [](CLabel& l) { l.ChangeLogFont(LogFont{}); }, true},
        RedrawCase{"BlinkText", [](CLabel& l) { l.BlinkText(true); }, false},
        RedrawCase{"BlinkBackground", [](CLabel& l) { l.BlinkBackground(true); }, false},
        RedrawCase{"OpenLink", [](CLabel& l) { l.EnableOpenLink(true, false); }, false},
        RedrawCase{"LinkTarget", [](CLabel& l) { l.ChangeLinkTarget(QStringLiteral("x")); },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Palette change: the face follows, a text colour taken at construction does not.
TEST_F(LabelTest, PaletteChangeRefreshesFaceOnly) {
    // Read from the application, not the dialog: the label is a fixture member, constructed before
    // it had a window to take colours from.
    const QColor oldText = QGuiApplication::palette().color(QPalette::WindowText);
    const QColor newFace(40, 50, 60);
    const QColor newText(200, 0, 200);
    QPalette palette = m_parent.palette();
    palette.setColor(QPalette::Button, newFace);
    palette.setColor(QPalette::WindowText, newText);
    // The label's widget inherits the dialog's palette, so a change to the parent reaches it.
    m_parent.setPalette(palette);

    const QImage image = Render();
    // Close to the corner, away from the centred letters.
    EXPECT_EQ(At(image, 2, 2), newFace);
    EXPECT_GT(CountWhere(image, Is(oldText)), 0);
    EXPECT_EQ(CountWhere(image, Is(newText)), 0);
}

// The label without a window, and after its dialog went away first.
TEST(LabelLifetime, TextNeedsAWindow) {
    CLabel label;
    // The setters may be called without a window and still return the label for chaining, but the
    // text is not there afterwards.
    label.ChangeText(QStringLiteral("PASS")).ChangePointSize(18).ChangeTextColour(RGB(0, 0, 255));
    EXPECT_EQ(label.Window(), nullptr);
    EXPECT_TRUE(label.Text().isEmpty());
}

TEST(LabelLifetime, SurvivesItsDialog) {
    CLabel label;
    {
        QWidget dialog;
        label.SubclassWindow(new QLabel(QStringLiteral("PASS"), &dialog), SS_LEFT);
        // Left on, so the dialog goes away while the label is blinking.
        label.BlinkText(true);
        ASSERT_NE(label.Window(), nullptr);
    }
    // The dialog deleted the label's widget as its child. The label has to notice this, because
    // the calls that follow would otherwise use a dead pointer.
    EXPECT_EQ(label.Window(), nullptr);
    label.ChangeText(QStringLiteral("FAIL")).BlinkText(false).ChangeTextColour(RGB(255, 0, 0));
    EXPECT_TRUE(label.Text().isEmpty());
}

// Attaching takes the control's place and settings, then deletes the control.
struct AttachCase {
    const char* name;
    // A function, because the control needs its parent dialog and a running QApplication, which
    // the test body has.
    std::function<QWidget*(QWidget* parent)> makeControl;
    const char* text;
    int height;
    int weight;
    bool hidden;
};

class LabelAttachTest : public ::testing::TestWithParam<AttachCase> {};

TEST_P(LabelAttachTest, ReplacesControl) {
    const AttachCase& row = GetParam();
    if (QGuiApplication::primaryScreen()->logicalDotsPerInchY() != 96) {
        GTEST_SKIP() << "needs a 96 dpi screen (the offscreen platform's)";
    }
    QWidget dialog;
    // Siblings made before and after the control let its place among the children be checked.
    auto* before = new QWidget(&dialog);
    // QPointer turns null when its widget is deleted. The check right after SubclassWindow thus
    // shows that the control is deleted during the call and not left to the event loop.
    QPointer<QWidget> control = row.makeControl(&dialog);
    auto* after = new QWidget(&dialog);
    control->setObjectName(QStringLiteral("IDC_RESULT"));
    control->setGeometry(255, 56, 86, 31);
    // Set before the dialog is shown: a child hidden explicitly stays hidden when its parent
    // appears.
    control->setHidden(row.hidden);
    dialog.show();

    CLabel label;
    label.SubclassWindow(control, SS_CENTER);

    EXPECT_TRUE(control.isNull()) << "the control must be deleted";
    QWidget* widget = label.Window();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), &dialog);
    EXPECT_EQ(widget->geometry(), QRect(255, 56, 86, 31));
    EXPECT_EQ(widget->objectName(), QStringLiteral("IDC_RESULT"));
    EXPECT_EQ(widget->isHidden(), row.hidden);
    EXPECT_EQ(label.Text(), QString::fromUtf8(row.text));
    EXPECT_EQ(label.LogFontData().height, row.height);
    EXPECT_EQ(label.LogFontData().weight, row.weight);
    EXPECT_STREQ(label.LogFontData().faceName, "DejaVu Sans");
    // QFontInfo names the font Qt really uses, not the one asked for, so DejaVu Sans has to be
    // installed.
    EXPECT_EQ(QFontInfo(label.LabelFont()).family(), QStringLiteral("DejaVu Sans"));
    // Same place in the stacking order as the control.
    const QObjectList& children = dialog.children();
    // A new child goes to the end of the list, behind the after widget, so the label has to move
    // its window into the control's slot.
    EXPECT_EQ(children.indexOf(widget), children.indexOf(before) + 1);
    EXPECT_EQ(children.indexOf(after), children.indexOf(widget) + 1);
}

// A pixel size is taken over as it is, 40 to -40. Point sizes are converted at 96 dpi: 9 to -12,
// 18 to -24, and 32 to -43 from 42.7. Weight 700 is bold, 400 normal.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelAttachTest,
    ::testing::Values(AttachCase{"QLabelPixelFont",
                                 [](QWidget* parent) -> QWidget* {
                                     auto* control = new QLabel(QStringLiteral("PASS"), parent);
                                     QFont font(QStringLiteral("DejaVu Sans"));
                                     font.setPixelSize(40);
                                     font.setBold(true);
                                     control->setFont(font);
                                     return control;
                                 },
                                 "PASS", -40, 700, false},
                      AttachCase{"PlainControlPointFont",
                                 [](QWidget* parent) {
                                     auto* control = new QWidget(parent);
                                     // A plain QWidget has no text of its own, so the label takes
                                     // it from this property.
                                     control->setProperty("windowText",
                                                          QString::fromUtf8("运行结果"));
                                     QFont font(QStringLiteral("DejaVu Sans"));
                                     font.setPointSize(9);
                                     control->setFont(font);
                                     return control;
                                 },
                                 "运行结果", -12, 400, false},
                      // The face the control's font resolved to, not the first it asks for.
                      AttachCase{"FirstFamilyNotInstalled",
                                 [](QWidget* parent) -> QWidget* {
                                     auto* control = new QLabel(QStringLiteral("PASS"), parent);
                                     QFont font;
                                     font.setFamilies({QStringLiteral("No Such Face 7f3a"),
                                                       QStringLiteral("DejaVu Sans")});
                                     font.setPointSize(18);
                                     control->setFont(font);
                                     return control;
                                 },
                                 "PASS", -24, 400, false},
                      AttachCase{"HiddenControl",
                                 [](QWidget* parent) -> QWidget* {
                                     auto* control = new QLabel(QStringLiteral("IMEI"), parent);
                                     control->setFont(QFont(QStringLiteral("DejaVu Sans"), 32));
                                     return control;
                                 },
                                 "IMEI", -43, 400, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
