// The main dialog with the modem library beside the program: set-up from the plan, the status
// labels, keys and close box, the About item, the elapsed-time timer, labels from a worker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/about_dlg.h"
#include "platform/window/list_view.h"
#include "platform/window/ui_thread.h"
#include "res/resource_ids.h"
#include "tests/app/station_dialog.h"
#include "tests/common/table_rows.h"

namespace station_test {
namespace {

using harness::PrintTo;
using harness::RowName;

// One expected list column. The checks match entry i with column i of the list, so the order of a
// table below matters as much as its values.
struct Column {
    QString text;
    int width;
    int format;
};

constexpr std::uint32_t kForeignStyle = 0x04;  // set before set-up, to see whether it stays
// The whole style expected once a known layout is set up. It is compared for equality, so set-up
// has to replace what the list had before, not add to it.
constexpr std::uint32_t kGridFullRow = platform::kListGridLines | platform::kListFullRowSelect;

// The columns expected for DISP_TYPE=0.
const std::vector<Column> kDescriptionColumns = {
    {QString::fromUtf8("提示信息"), 250, platform::kColumnLeft},
    {QStringLiteral("PASS/FAIL"), 315, platform::kColumnCenter},
};
// The columns expected for DISP_TYPE=1. Any other value in the plans below gives no columns at
// all.
const std::vector<Column> kCommandColumns = {
    {QString::fromUtf8("AT命令"), 200, platform::kColumnLeft},
    {QStringLiteral("Return Result"), 280, platform::kColumnCenter},
    {QStringLiteral("PASS/FAIL"), 120, platform::kColumnCenter},
};

// The cast gives null when the control is missing or is not a ListView, so a caller checks the
// result before using it.
platform::ListView* ListOf(Cbrenkor_testDlg& dialog) {
    return qobject_cast<platform::ListView*>(dialog.Control(IDC_LIST));
}

// Delivers a key press straight to the given widget, wherever the focus is. sendEvent runs the
// handler before it returns and takes no ownership, so the event can live on the stack. No release
// follows.
void SendKey(QWidget* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(to, &press);
}

// Set-up from [Setting]: title, list layout, loop counters, run-order count
struct PlanCase {
    const char* name;
    std::optional<std::string> plan;  // no plan file at all without one
    QString title;
    // Empty means that set-up must leave the list without columns.
    std::vector<Column> columns;
    std::uint32_t extendedStyle;
    // The LOOP_NUM value as shown; a plan without that key shows -9999.
    QString loopNum;
    QString counters;  // what IDC_CURRENT_NUM and IDC_FAIL_NUM show
    // The number of COMANDINDEX entries kept, not the last entry: "4,2,7" gives 3.
    QString cmdNum;
};

// Each row gets its own plan file and dialog, made inside the test body because one row needs the
// case without a plan.
class SetupFromPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SetupFromPlanTest, ShowsWhatThePlanSays) {
    const PlanCase& row = GetParam();
    // An optional lets either constructor run while the object still lives to the end of the test.
    // Declared before the dialog, it is in place first and is destroyed after it.
    std::optional<PlanBesideProgram> plan;
    if (row.plan) {
        plan.emplace(*row.plan);
    } else {
        plan.emplace();
    }
    OpenedDialog dialog;
    platform::ListView* list = ListOf(dialog);
    ASSERT_NE(list, nullptr);
    // With DISP_TYPE=2 this style must still be there after set-up; with DISP_TYPE=0 or 1 it must
    // have given way to kGridFullRow.
    list->SetExtendedStyle(0, kForeignStyle);

    EXPECT_TRUE(dialog.OnInitDialog());

    // The counter tells the two start-ups apart: 1 with the modem library bound, 0 in the tests
    // that run without it.
    EXPECT_EQ(dialog.m_nRowCounter, 1) << "the library beside the program binds";
    EXPECT_EQ(dialog.m_listResult, list);
    EXPECT_EQ(dialog.windowTitle(), row.title);
    // Fatal on a mismatch, because the loop below uses the list's count to index row.columns and
    // would otherwise run past its end.
    ASSERT_EQ(list->ColumnCount(), static_cast<int>(row.columns.size()));
    for (int i = 0; i < list->ColumnCount(); ++i) {
        SCOPED_TRACE("column " + std::to_string(i));
        EXPECT_EQ(list->ColumnText(i), row.columns[i].text);
        EXPECT_EQ(list->ColumnWidth(i), row.columns[i].width);
        EXPECT_EQ(list->ColumnFormat(i), row.columns[i].format);
    }
    EXPECT_EQ(list->GetExtendedStyle(), row.extendedStyle);
    EXPECT_EQ(dialog.m_lblLoopNum.Text(), row.loopNum);
    EXPECT_EQ(dialog.m_lblCurrentNum.Text(), row.counters);
    EXPECT_EQ(dialog.m_lblFailNum.Text(), row.counters);
    EXPECT_EQ(dialog.m_lblCmdNum.Text(), row.cmdNum);
}

// Builds "1,2,...,31" with no leading comma, one entry more than the 30 that the last table row
// expects to be counted.
std::string ThirtyOneEntries() {
    std::string entries;
    for (int i = 1; i <= 31; ++i) {
        entries += (i > 1 ? "," : "") + std::to_string(i);
    }
    return entries;
}

// The rows sit at the edges of each setting. LOOP_NUM=2 is the smallest count that shows "0" in
// the counters, while 1, 0 and a missing key leave them empty. DISP_TYPE=2 and -1 lie on either
// side of the known layouts. The first plan ends its lines with CR LF and the others with LF
// alone, so both must be read.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupFromPlanTest,
    ::testing::Values(
        PlanCase{"DescriptionLayoutSinglePass",
                 "[Setting]\r\nTITAL=3G数据卡生产测试\r\nCOMANDINDEX=1,2,3,4,5\r\nDISP_TYPE=0\r\n"
                 "LOOP_NUM=1\r\n",
                 QString::fromUtf8("3G数据卡生产测试"), kDescriptionColumns, kGridFullRow, "1", "",
                 "5"},
        PlanCase{"CommandLayoutInLoopMode",
                 "[Setting]\nTITAL=Line 4\nCOMANDINDEX=4,2,7\nDISP_TYPE=1\nLOOP_NUM=3\n", "Line 4",
                 kCommandColumns, kGridFullRow, "3", "0", "3"},
        PlanCase{"LoopOfTwoIsLoopMode",
                 "[Setting]\nTITAL=x\nCOMANDINDEX=1\nDISP_TYPE=0\nLOOP_NUM=2\n", "x",
                 kDescriptionColumns, kGridFullRow, "2", "0", "1"},
        PlanCase{"LoopZeroIsSinglePass",
                 "[Setting]\nTITAL=x\nCOMANDINDEX=1,2\nDISP_TYPE=1\nLOOP_NUM=0\n", "x",
                 kCommandColumns, kGridFullRow, "0", "", "2"},
        PlanCase{"OtherLayoutHasNoColumns",
                 "[Setting]\nTITAL=x\nCOMANDINDEX=1,2\nDISP_TYPE=2\nLOOP_NUM=1\n",
                 "x",
                 {},
                 kForeignStyle,
                 "1",
                 "",
                 "2"},
        PlanCase{"NegativeLayoutHasNoColumns",
                 "[Setting]\nTITAL=x\nCOMANDINDEX=1\nDISP_TYPE=-1\nLOOP_NUM=1\n",
                 "x",
                 {},
                 kForeignStyle,
                 "1",
                 "",
                 "1"},
        PlanCase{"EmptySettings", "[Setting]\n", "", {}, kForeignStyle, "-9999", "", "0"},
        PlanCase{"NoPlanFile", std::nullopt, "", {}, kForeignStyle, "-9999", "", "0"},
        PlanCase{"GbkTitle",
                 "[Setting]\nTITAL=\xC9\xFA\xB2\xFA\xB2\xE2\xCA\xD4\nCOMANDINDEX=1\nDISP_TYPE=0\n"
                 "LOOP_NUM=1\n",
                 QString::fromUtf8("生产测试"), kDescriptionColumns, kGridFullRow, "1", "", "1"},
        PlanCase{"RunOrderCountsOnlyTheEntriesKept",
                 "[Setting]\nCOMANDINDEX=" + ThirtyOneEntries() + "\nDISP_TYPE=0\nLOOP_NUM=1\n", "",
                 kDescriptionColumns, kGridFullRow, "1", "", "30"}),
    RowName<PlanCase>);

// A title longer than the buffer it is read into is cut or refused, never overrun.
TEST(SetupFromPlan, LongTitleStaysWithinItsBuffer) {
    const std::string title(400, 'T');
    PlanBesideProgram plan("[Setting]\nTITAL=" + title + "\nDISP_TYPE=0\n");
    OpenedDialog dialog;
    dialog.OnInitDialog();
    // Any prefix of up to 259 characters passes, the empty one included, so cutting the title and
    // refusing it are both accepted. Text that is not from the plan fails the next check.
    EXPECT_LE(dialog.windowTitle().size(), 259);
    EXPECT_TRUE(QString::fromStdString(title).startsWith(dialog.windowTitle()));
}

// The twelve labels after set-up: text, size, colour, visibility
struct LabelCase {
    const char* name;
    // A pointer to member, so the table can name a label before any dialog exists; the test
    // applies it to its own m_dialog.
    CLabel Cbrenkor_testDlg::*label;
    int controlId;
    QString text;
    // Font height, compared only on a 96 dpi screen.
    int height;
    // Whether the label shows within its dialog, apart from whether the dialog itself is on
    // screen.
    bool visible;
};

class LabelAfterSetupTest : public ::testing::TestWithParam<LabelCase> {
protected:
    // Loop mode with three commands, so that every counter shows a value.
    PlanBesideProgram m_plan{
        "[Setting]\nTITAL=labels\nCOMANDINDEX=1,2,3\nDISP_TYPE=0\n"
        "LOOP_NUM=3\n"};
    // Declared after m_plan on purpose: members are built in order and destroyed in reverse, so
    // the plan is in place for the dialog's whole life.
    OpenedDialog m_dialog;
};

TEST_P(LabelAfterSetupTest, HoldsItsSetupTextSizeAndColour) {
    const LabelCase& row = GetParam();
    ASSERT_TRUE(m_dialog.OnInitDialog());
    m_dialog.show();
    CLabel& label = m_dialog.*row.label;
    ASSERT_NE(label.Window(), nullptr);
    EXPECT_EQ(label.DlgCtrlID(), row.controlId);
    // The label must wrap the very widget that the dialog returns for this id, not a second one
    // laid over it.
    EXPECT_EQ(m_dialog.Control(row.controlId), label.Window()) << "bound in the control's place";
    EXPECT_EQ(label.Text(), row.text);
    EXPECT_EQ(label.Window()->isVisibleTo(&m_dialog), row.visible);
    // The face the dialog's font resolved to, whichever of its families is installed.
    EXPECT_EQ(QFontInfo(label.LabelFont()).family(), QFontInfo(m_dialog.font()).family());
    // The pixel height of a point size follows the screen's resolution: 18 points are 24 pixels at
    // 96 dpi but 36 at 144, so the fixed heights in the table hold at 96 only.
    if (ScreenIs96Dpi()) {
        EXPECT_EQ(label.LogFontData().height, row.height);
    }
    Ink ink = InkLeftOn(label);
    EXPECT_EQ(ink, Ink::kBlue) << InkName(ink);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelAfterSetupTest,
    ::testing::Values(
        LabelCase{"PassA", &Cbrenkor_testDlg::m_lblPassA, IDC_PASS_A, "", kHeight32pt, true},
        LabelCase{"Hint", &Cbrenkor_testDlg::m_lblHint, IDC_HINT,
                  QString::fromUtf8("命令功能提示："), kHeight18pt, false},
        LabelCase{"Prompt", &Cbrenkor_testDlg::m_lblPrompt, IDC_PROMPT,
                  QString::fromUtf8("请插入网卡！"), kHeight25pt, false},
        LabelCase{"Result", &Cbrenkor_testDlg::m_lblResult, IDC_RESULT, "", kHeight50pt, true},
        LabelCase{"Time", &Cbrenkor_testDlg::m_lblTime, IDC_TIME, "0", kHeight50pt, true},
        LabelCase{"PassB", &Cbrenkor_testDlg::m_lblPassB, IDC_PASS_B, "", kHeight32pt, true},
        LabelCase{"Csq", &Cbrenkor_testDlg::m_lblCsq, IDC_CSQ, "", kHeight32pt, true},
        LabelCase{"Imei", &Cbrenkor_testDlg::m_lblImei, IDC_IMEI, "", kHeight32pt, false},
        LabelCase{"CmdNum", &Cbrenkor_testDlg::m_lblCmdNum, IDC_CMD_NUM, "3", kHeight18pt, true},
        LabelCase{"LoopNum", &Cbrenkor_testDlg::m_lblLoopNum, IDC_LOOP_NUM, "3", kHeight18pt, true},
        LabelCase{"CurrentNum", &Cbrenkor_testDlg::m_lblCurrentNum, IDC_CURRENT_NUM, "0",
                  kHeight18pt, true},
        LabelCase{"FailNum", &Cbrenkor_testDlg::m_lblFailNum, IDC_FAIL_NUM, "0", kHeight18pt,
                  true}),
    RowName<LabelCase>);

// A fixture with a set-up dialog on a one-command plan.
class SetUpDialogTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests built on this fixture
    // can rely on a completed set-up.
    void SetUp() override { ASSERT_TRUE(m_dialog.OnInitDialog()); }

    PlanBesideProgram m_plan{
        "[Setting]\nTITAL=station\nCOMANDINDEX=1\nDISP_TYPE=0\n"
        "LOOP_NUM=1\n"};
    OpenedDialog m_dialog;
};

// The verdict: blue for a pass, red for a failure, whatever colour it had before
struct ResultCase {
    const char* name;
    const char* text;
    // A flag, not a count: 0 is a failure and any other value a pass, which the row with -1
    // checks.
    int pass;
    Ink ink;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from SetUpDialogTest.
class ShowResultTest : public SetUpDialogTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ShowResultTest, PaintsTheVerdictInItsColour) {
    const ResultCase& row = GetParam();
    // Shows the opposite verdict first. The label is already blue after set-up, so without this a
    // pass row would succeed even if ShowResult never touched the colour. For flag -1 the first
    // call passes 0 and leaves red behind.
    m_dialog.ShowResult(QStringLiteral("88"), row.pass == 0 ? 1 : 0);
    m_dialog.ShowResult(QString::fromUtf8(row.text), row.pass);
    CLabel& label = m_dialog.m_lblResult;
    EXPECT_EQ(label.Text(), QString::fromUtf8(row.text));
    if (ScreenIs96Dpi()) {
        EXPECT_EQ(label.LogFontData().height, kHeight50pt);
    }
    // Room for the large text, so that there are painted pixels to judge: 50 points are about 67
    // pixels high at 96 dpi.
    label.Window()->resize(400, 120);
    Ink ink = PaintedInk(label.Window());
    EXPECT_EQ(ink, row.ink) << InkName(ink);
}

INSTANTIATE_TEST_SUITE_P(Table, ShowResultTest,
                         ::testing::Values(ResultCase{"FailIsRed", "FAIL", 0, Ink::kRed},
                                           ResultCase{"PassIsBlue", "PASS", 1, Ink::kBlue},
                                           ResultCase{"AnyNonZeroFlagIsBlue", "PASS", -1,
                                                      Ink::kBlue}),
                         RowName<ResultCase>);

// Elapsed seconds: the number in decimal, every time at 50 points in blue
TEST_F(SetUpDialogTest, ShowTimeFormatsDecimal) {
    struct Row {
        int seconds;
        const char* shown;
    };
    // The two int limits give the longest texts, INT_MIN with its sign being 11 characters.
    const Row rows[] = {{0, "0"},
                        {7, "7"},
                        {-1, "-1"},
                        {3600, "3600"},
                        {INT_MAX, "2147483647"},
                        {INT_MIN, "-2147483648"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        // Spoils colour and size before every call, so ShowTime has to set both again rather than
        // rely on what set-up left.
        m_dialog.m_lblTime.ChangeTextColour(RGB(255, 0, 0)).ChangePointSize(9);
        m_dialog.ShowTime(row.seconds);
        EXPECT_EQ(m_dialog.m_lblTime.Text(), QString::fromLatin1(row.shown));
        if (ScreenIs96Dpi()) {
            EXPECT_EQ(m_dialog.m_lblTime.LogFontData().height, kHeight50pt);
        }
    }
    Ink ink = InkLeftOn(m_dialog.m_lblTime);
    EXPECT_EQ(ink, Ink::kBlue) << InkName(ink);
}

// TIMER_ELAPSED counts and shows seconds, one per tick
TEST_F(SetUpDialogTest, ElapsedTimerCountsEachTick) {
    // Calls the handler directly, so ten seconds are counted without waiting for them. The label
    // starts at "0" and the first tick must show 1.
    for (int tick = 1; tick <= 10; ++tick) {
        m_dialog.OnTimer(TIMER_ELAPSED);
        EXPECT_EQ(m_dialog.m_lblTime.Text(), QString::number(tick));
    }
    EXPECT_EQ(m_dialog.m_nElapsed, 10);
}

// Enter, Escape and the close box while the dialog runs modally
struct ModalCase {
    const char* name;
    // Runs from the poller, inside the dialog's modal event loop.
    std::function<void(OpenedDialog&)> act;
    // Whether the action alone closes the dialog; if not, the test closes it.
    bool ends;
    std::optional<bool> profileKept;  // unset: either is right
};

class ModalRunTest : public ::testing::TestWithParam<ModalCase> {
protected:
    PlanBesideProgram m_plan{
        "[Setting]\nTITAL=modal\nCOMANDINDEX=1\nDISP_TYPE=0\n"
        "LOOP_NUM=1\n"};
    OpenedDialog m_dialog;
};

// DoModal blocks until the dialog ends, so the action and the look at its effect both run from a
// poller set up beforehand. The first poll that finds the dialog visible acts; the next one sees
// whether it is still open.
TEST_P(ModalRunTest, EndsOnlyByCancelOrClose) {
    const ModalCase& row = GetParam();
    bool acted = false;
    bool openAfterAct = false;
    bool forced = false;
    QDeadlineTimer deadline(5000);
    UiPoller driver([&] {
        if (deadline.hasExpired()) {
            forced = true;
            // Ends the modal loop so that a dialog that never shows fails the test instead of
            // hanging it.
            m_dialog.done(99);
            return true;
        }
        if (!acted) {
            if (m_dialog.isVisible()) {
                row.act(m_dialog);
                acted = true;
            }
            return false;
        }
        // One round of events later, so anything the action queued has run.
        if (m_dialog.isVisible()) {
            openAfterAct = true;
            // 42 is neither Rejected (0) nor Accepted (1), so the result of DoModal tells this
            // close from one made by the action.
            m_dialog.done(42);
        }
        return true;
    });

    int result = m_dialog.DoModal();

    // Comes first because a forced end makes the values below meaningless.
    ASSERT_FALSE(forced) << "the dialog never showed";
    ASSERT_TRUE(acted);
    EXPECT_EQ(openAfterAct, !row.ends);
    EXPECT_EQ(result, row.ends ? int{QDialog::Rejected} : 42);
    if (row.profileKept) {
        EXPECT_EQ(m_dialog.m_pProfile != nullptr, *row.profileKept);
    }
}

// Enter is tried with both of Qt's key codes, Key_Return and the keypad's Key_Enter. Escape leaves
// the state of m_pProfile open, while the close box must have set it to null.
INSTANTIATE_TEST_SUITE_P(
    Table, ModalRunTest,
    ::testing::Values(ModalCase{"EnterDoesNothing",
                                [](OpenedDialog& d) {
                                    // Keeps the focus off the push buttons. QDialog's own handling
                                    // of Enter clicks the default button, and the dialog must stay
                                    // open regardless.
                                    d.m_listResult->setFocus();
                                    SendKey(&d, Qt::Key_Return);
                                },
                                false, true},
                      ModalCase{"KeypadEnterDoesNothing",
                                [](OpenedDialog& d) {
                                    d.m_listResult->setFocus();
                                    SendKey(&d, Qt::Key_Enter, Qt::KeypadModifier);
                                },
                                false, true},
                      ModalCase{"OkDoesNothing", [](OpenedDialog& d) { d.OnOK(); }, false, true},
                      ModalCase{"EscapeEnds", [](OpenedDialog& d) { SendKey(&d, Qt::Key_Escape); },
                                true, std::nullopt},
                      ModalCase{"CloseBoxEndsAndDropsThePlan", [](OpenedDialog& d) { d.close(); },
                                true, false}),
    RowName<ModalCase>);

// The About item of the dialog's menu, and the About box it opens
enum class AboutClose { kDismissMenu, kOkButton, kEnter, kEscape };

struct AboutCase {
    const char* name;
    // kDismissMenu closes the menu itself, so in that row no About box may appear.
    AboutClose how;
};

class AboutItemTest : public SetUpDialogTest, public ::testing::WithParamInterface<AboutCase> {};

// Sending the context-menu event blocks while the menu, and then the About box, run their own
// event loops. The poller therefore plays the user as a small state machine and only records what
// it sees; the checks follow once the event has been handled.
TEST_P(AboutItemTest, OpensTheAboutBoxCentredOverTheDialog) {
    const AboutCase& row = GetParam();
    m_dialog.show();
    // Copies of what each action held, since the checks run after the menu has closed and its
    // actions may be gone.
    struct MenuItem {
        bool separator;
        QString text;
    };
    std::vector<MenuItem> items;
    // Stays unset unless a visible About box was found, which is how the dismissed-menu row proves
    // that none opened.
    std::optional<QPoint> aboutOffset;
    bool aboutModal = false;
    bool forced = false;
    // A QPointer turns null when its object is destroyed, so the test can check after the event
    // that the box is gone without touching a dead pointer.
    QPointer<CAboutDlg> about;
    // Goes from kWaitMenu to kWaitAbout to kDone; dismissing the menu skips the middle step.
    enum Phase { kWaitMenu, kWaitAbout, kDone };
    Phase phase = kWaitMenu;
    QDeadlineTimer deadline(5000);
    // Runs inside the menu's and the About box's event loops; at the deadline it closes
    // whatever is open, so the call below always returns.
    UiPoller driver([&] {
        if (deadline.hasExpired()) {
            forced = true;
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                modal->reject();
            }
            // Polling goes on after the deadline, because closing one window may bring up another
            // that has to be closed as well.
            return false;
        }
        if (phase == kWaitMenu) {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr || !menu->isVisible()) {
                return false;
            }
            for (QAction* action : menu->actions()) {
                items.push_back({action->isSeparator(), action->text()});
            }
            if (row.how == AboutClose::kDismissMenu) {
                SendKey(menu, Qt::Key_Escape);
                phase = kDone;
                return false;
            }
            // Return triggers the active action, so the last item is made active first. The checks
            // below confirm that this last item is the About entry.
            menu->setActiveAction(menu->actions().constLast());
            SendKey(menu, Qt::Key_Return);
            phase = kWaitAbout;
            return false;
        }
        if (phase == kWaitAbout) {
            about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
            // The box may not be up yet on the first polls after the menu key; the phase stays as
            // it is and the next poll looks again.
            if (about == nullptr || !about->isVisible()) {
                return false;
            }
            // Both values are read before the box is told to close, as it may not exist
            // afterwards.
            aboutModal = about->isModal();
            aboutOffset = about->frameGeometry().center() - m_dialog.frameGeometry().center();
            switch (row.how) {
                case AboutClose::kOkButton:
                    // If the control is not a push button nothing is clicked, and the deadline
                    // closes the box and fails the test.
                    if (auto* ok = qobject_cast<QPushButton*>(about->Control(IDOK))) {
                        ok->click();
                    }
                    break;
                case AboutClose::kEnter:
                    SendKey(about, Qt::Key_Return);
                    break;
                case AboutClose::kEscape:
                    SendKey(about, Qt::Key_Escape);
                    break;
                // Not reached, since that row goes from the menu straight to kDone; it keeps the
                // switch complete over the enum.
                case AboutClose::kDismissMenu:
                    break;
            }
            phase = kDone;
        }
        return false;
    });

    QPoint inside(40, 40);
    // The event carries the same point twice, in the dialog's coordinates and in the screen's.
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, m_dialog.mapToGlobal(inside));
    QCoreApplication::sendEvent(&m_dialog, &event);

    ASSERT_FALSE(forced) << "the menu or the About box did not come and go in time";
    // Guards the index below: size() is unsigned, so with fewer than two items size() - 2 would
    // wrap to a huge number.
    ASSERT_GE(items.size(), 2u);
    EXPECT_TRUE(items[items.size() - 2].separator);
    EXPECT_FALSE(items.back().separator);
    EXPECT_EQ(items.back().text, QString::fromUtf8("关于 brenkor_test(&A)..."));
    if (row.how == AboutClose::kDismissMenu) {
        EXPECT_FALSE(aboutOffset.has_value()) << "no About box without choosing the item";
    } else {
        ASSERT_TRUE(aboutOffset.has_value()) << "the About box never showed";
        EXPECT_TRUE(aboutModal);
        // Allows for rounding when halving odd sizes: an offset of (1, -1) has length 2 and
        // passes, (2, 1) has length 3 and fails.
        EXPECT_LE(aboutOffset->manhattanLength(), 2) << aboutOffset->x() << "," << aboutOffset->y();
        EXPECT_EQ(about, nullptr) << "the About box is gone once the menu's handler returns";
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(m_dialog.isVisible()) << "the About box never ends the main dialog";
}

INSTANTIATE_TEST_SUITE_P(Table, AboutItemTest,
                         ::testing::Values(AboutCase{"MenuDismissed", AboutClose::kDismissMenu},
                                           AboutCase{"ClosedWithOk", AboutClose::kOkButton},
                                           AboutCase{"ClosedWithEnter", AboutClose::kEnter},
                                           AboutCase{"ClosedWithEscape", AboutClose::kEscape}),
                         RowName<AboutCase>);

// Notes any paint of the watched widgets that happens off the UI thread.
class PaintThreadWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !platform::IsUiThread()) {
            offThread = true;
        }
        // False lets the event go on to the label, so watching does not change how it paints.
        return false;
    }
    // Atomic because the filter runs on whichever thread delivers the paint, which may be the
    // worker.
    std::atomic<bool> offThread{false};
};

// Label routines from a worker while the dialog's thread keeps painting
TEST_F(SetUpDialogTest, WorkerLabelCallsWhilePainting) {
    m_dialog.show();
    // Waits for a native window that is exposed, so that real paints are under way before the
    // worker starts.
    ASSERT_TRUE(window_test::RunEventsUntil([&] {
        return m_dialog.windowHandle() != nullptr && m_dialog.windowHandle()->isExposed();
    }));
    PaintThreadWatch watch;
    for (CLabel* label :
         {&m_dialog.m_lblPassA, &m_dialog.m_lblHint, &m_dialog.m_lblPrompt, &m_dialog.m_lblResult,
          &m_dialog.m_lblTime, &m_dialog.m_lblPassB, &m_dialog.m_lblCsq, &m_dialog.m_lblImei,
          &m_dialog.m_lblCmdNum, &m_dialog.m_lblLoopNum, &m_dialog.m_lblCurrentNum,
          &m_dialog.m_lblFailNum}) {
        label->Window()->installEventFilter(&watch);
    }
    constexpr int kRounds = 60;
    // Tells the painting loop that the worker has made its last call; joining directly would stop
    // this thread from serving calls that wait for it.
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i) {
            QString n = QString::number(i);
            m_dialog.ResetPassA();
            m_dialog.ResetHint();
            m_dialog.ShowPrompt(QStringLiteral("prompt ") + n);
            // Odd rounds pass and even rounds fail, so the colour changes on every call. The last
            // round is 59, an odd one, and must leave blue.
            m_dialog.ShowResult(QStringLiteral("R") + n, i % 2);
            m_dialog.ShowTime(i);
            m_dialog.ResetPassB();
            m_dialog.ResetCsq();
            m_dialog.ResetImei();
            m_dialog.ShowCmdNum(QStringLiteral("c") + n);
            m_dialog.ShowLoopNum(QStringLiteral("l") + n);
            m_dialog.ShowCurrentNum(QStringLiteral("u") + n);
            m_dialog.ShowFailNum(QStringLiteral("f") + n);
        }
        finished = true;
    });
    // Only a worker blocked for good runs into this: under the sanitizers, beside the heavy
    // tests that start with it, the rounds alone took over 20 s.
    QDeadlineTimer deadline(120000);
    while (!finished && !deadline.hasExpired()) {
        // grab() paints the dialog and its labels at once on this thread, and processEvents then
        // lets calls from the worker through, for about 5 ms at a time. Together they make paints
        // and label changes overlap.
        m_dialog.grab();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (!finished) {
        // Blocked in a call to this thread: it cannot be joined, so stop here.
        std::fprintf(stderr, "worker still calling label routines after the deadline\n");
        std::abort();
    }
    // Before the texts are read, so that no label call can still be running.
    worker.join();

    EXPECT_FALSE(watch.offThread) << "a label painted on the worker's thread";
    // The rounds count from 0, so the last number shown is 59. Any other would mean that a call
    // was lost or applied out of order.
    const QString last = QString::number(kRounds - 1);
    EXPECT_EQ(m_dialog.m_lblPassA.Text(), "");
    EXPECT_EQ(m_dialog.m_lblHint.Text(), QString::fromUtf8("命令功能提示："));
    EXPECT_EQ(m_dialog.m_lblPrompt.Text(), "prompt " + last);
    EXPECT_EQ(m_dialog.m_lblResult.Text(), "R" + last);
    EXPECT_EQ(m_dialog.m_lblTime.Text(), last);
    EXPECT_EQ(m_dialog.m_lblCmdNum.Text(), "c" + last);
    EXPECT_EQ(m_dialog.m_lblLoopNum.Text(), "l" + last);
    EXPECT_EQ(m_dialog.m_lblCurrentNum.Text(), "u" + last);
    EXPECT_EQ(m_dialog.m_lblFailNum.Text(), "f" + last);
    // The last verdict had a non-zero flag.
    m_dialog.m_lblResult.Window()->resize(400, 120);
    Ink ink = PaintedInk(m_dialog.m_lblResult.Window());
    EXPECT_EQ(ink, Ink::kBlue) << InkName(ink);
}

}  // namespace
}  // namespace station_test
