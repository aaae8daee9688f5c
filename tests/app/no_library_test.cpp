// The main dialog run from a folder without the modem library, and none on the search path:
// the operator is told first, then the dialog opens set up from the plan anyway.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <optional>

#include "platform/window/list_view.h"
#include "res/resource_ids.h"
#include "tests/app/station_dialog.h"

namespace station_test {
namespace {

constexpr const char* kPlan =
    "[Setting]\nTITAL=无网卡库\nCOMANDINDEX=1,2,3\nDISP_TYPE=1\nLOOP_NUM=3\n";

struct BoxSeen {
    QString text;
    qsizetype buttons = 0;
    bool dialogVisible = false;
};

// Accepts the first message box that shows, noting what it said and whether the dialog was
// already on screen; closes the dialog once it shows after the box.
class BoxThenDialog {
public:
    explicit BoxThenDialog(OpenedDialog& dialog)
        : m_dialog(dialog), m_poller([this] { return Step(); }) {}

    std::optional<BoxSeen> box;
    bool dialogShownAfterBox = false;
    bool forced = false;

private:
    bool Step() {
        if (m_deadline.hasExpired()) {
            forced = true;
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                modal->done(99);
            }
            return false;
        }
        if (!box) {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (shown != nullptr && shown->isVisible()) {
                box = BoxSeen{shown->text(), shown->buttons().size(), m_dialog.isVisible()};
                shown->accept();
            }
            return false;
        }
        if (m_dialog.isVisible()) {
            dialogShownAfterBox = true;
            m_dialog.close();
            return true;
        }
        return false;
    }

    OpenedDialog& m_dialog;
    QDeadlineTimer m_deadline{5000};
    UiPoller m_poller;
};

void ExpectSetUpFromPlan(OpenedDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("无网卡库"));
    auto* list = qobject_cast<platform::ListView*>(dialog.Control(IDC_LIST));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ColumnCount(), 3);
    EXPECT_EQ(list->ColumnText(0), QString::fromUtf8("AT命令"));
    EXPECT_EQ(list->GetExtendedStyle(), platform::kListGridLines | platform::kListFullRowSelect);
    EXPECT_EQ(dialog.m_lblCmdNum.Text(), "3");
    EXPECT_EQ(dialog.m_lblLoopNum.Text(), "3");
    EXPECT_EQ(dialog.m_lblCurrentNum.Text(), "0");
    EXPECT_EQ(dialog.m_lblFailNum.Text(), "0");
    EXPECT_EQ(dialog.m_lblTime.Text(), "0");
    EXPECT_EQ(dialog.m_lblPrompt.Text(), QString::fromUtf8("请插入网卡！"));
    EXPECT_EQ(dialog.m_nRowCounter, 0) << "no row counting without the library";
}

void ExpectOneOkBox(const std::optional<BoxSeen>& box) {
    ASSERT_TRUE(box.has_value()) << "no message box";
    EXPECT_EQ(box->text, "Missing GRPS.DLL");
    EXPECT_EQ(box->buttons, 1);
    EXPECT_FALSE(box->dialogVisible) << "the box comes before the window";
}

// Initialisation: told once, set up all the same, reports that it did not complete
TEST(MissingModemLibrary, InitialisationTellsAndStillSetsUp) {
    PlanBesideProgram plan(kPlan);
    OpenedDialog dialog;
    BoxThenDialog watcher(dialog);

    EXPECT_FALSE(dialog.OnInitDialog());

    ASSERT_FALSE(watcher.forced);
    ExpectOneOkBox(watcher.box);
    ExpectSetUpFromPlan(dialog);
}

// The modal run: the box first, then the dialog opens and closes as usual
TEST(MissingModemLibrary, DialogOpensAfterTheBox) {
    PlanBesideProgram plan(kPlan);
    OpenedDialog dialog;
    BoxThenDialog watcher(dialog);

    int result = dialog.DoModal();

    ASSERT_FALSE(watcher.forced) << "the box or the dialog did not show in time";
    ExpectOneOkBox(watcher.box);
    EXPECT_TRUE(watcher.dialogShownAfterBox);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(dialog.m_pProfile, nullptr) << "closed through the close box";
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("无网卡库"));
    EXPECT_EQ(dialog.m_nRowCounter, 0);
}

// START and the timers: no card is ever seen, and a pass finds no device
class InstantClock : public PassClock {
protected:
    void Wait(int) override {}
};

TEST(MissingModemLibrary, RunFindsNoCardAndAPassFindsNoDevice) {
    PlanBesideProgram plan("[Setting]\nCOMANDINDEX=1\nDISP_TYPE=1\nLOOP_NUM=1\n");
    OpenedDialog dialog;
    dialog.SetPassClock(std::make_shared<InstantClock>());
    BoxAnswerer boxes;  // takes the "Missing GRPS.DLL" box
    dialog.OnInitDialog();
    auto* start = qobject_cast<QPushButton*>(dialog.Control(IDC_START));
    start->click();
    dialog.OnTimer(TIMER_PRESENCE);
    EXPECT_EQ(dialog.m_presence.m_bCardPresent, 0);

    dialog.OnTimer(TIMER_RUN_START);
    ASSERT_TRUE(window_test::RunEventsUntil([&] { return !dialog.PassRunning(); }));

    auto* list = qobject_cast<platform::ListView*>(dialog.Control(IDC_LIST));
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0, 0), "Find device");
    EXPECT_EQ(dialog.m_lblResult.Text(), "FAIL");
}

}  // namespace
}  // namespace station_test
