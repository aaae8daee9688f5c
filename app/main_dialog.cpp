/*
 * Sets up and runs the station's window: the test plan fills its title, columns and labels, and
 * commands, timers and device notices are routed to their handlers. DoModal calls OnInitDialog
 * before its event loop, so everything is bound and loaded by the time events arrive. Rows come
 * from the pass's thread and are posted to the window's thread, where the list and its counter are
 * touched. Each way of closing stops the pass before it closes the records, because a running pass
 * still reads the plan and has a record to hand in.
 */
#include "app/main_dialog.h"

#include <QMenu>
#include <QPointer>
#include <QSocketNotifier>
#include <cstdio>

#include "app/about_dlg.h"
#include "app/socket_title.h"
#include "device/modem_api.h"
#include "platform/device_directory.h"
#include "platform/drive_control.h"
#include "platform/text_codec.h"
#include "platform/window/font_scale.h"
#include "platform/window/message_box.h"
#include "platform/window/ui_thread.h"
#include "res/app_icon.h"
#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#include "res/string_table.h"
#include "testrun/plan_keys.h"
#include "testrun/run_plan.h"

// Null until InitInstance points it at its dialog.
Cbrenkor_testDlg* MainDialog = nullptr;

namespace {

// One list column; text is UTF-8, and width is a base length that SetupFromPlan puts through
// ScaledLength.
struct ColumnSpec {
    const char* text;
    int width;
    int format;
};

const ColumnSpec kDescriptionLayout[] = {
    {"提示信息", 250, platform::kColumnLeft},
    {"PASS/FAIL", 315, platform::kColumnCenter},
};

const ColumnSpec kCommandLayout[] = {
    {"AT命令", 200, platform::kColumnLeft},
    {"Return Result", 280, platform::kColumnCenter},
    {"PASS/FAIL", 120, platform::kColumnCenter},
};

}  // namespace

// Plan, records and device watch wait for OnInitDialog, so the clock and the thread starter can
// still be replaced before DoModal.
Cbrenkor_testDlg::Cbrenkor_testDlg()
    : platform::DialogWindow(MainDialogTemplate(), nullptr, ApplicationIcon()),
      m_hIcon(ApplicationIcon()),
      m_presence(*this, platform::SystemDriveControl()),
      m_clock(std::make_shared<PassClock>()),
      m_startThread([](std::function<void()> body) { return std::thread(std::move(body)); }) {}

Cbrenkor_testDlg::~Cbrenkor_testDlg() {
    StopTestPass();
    CloseRecords();
    // The exchange clears the owner only if it is still this window, so another window's
    // registration stays. It needs a local copy because a failed exchange overwrites its expected
    // value.
    ModemOwnerWindow* self = this;
    ModemState.ownerWindow.compare_exchange_strong(self, nullptr);
}

int Cbrenkor_testDlg::DoModal() {
    OnInitDialog();
    // Runs whatever OnInitDialog returned, so after the message about a missing library the window
    // still opens.
    int result = exec();
    StopTestPass();
    CloseRecords();
    return result;
}

void Cbrenkor_testDlg::DoDataExchange() {
    struct Binding {
        int id;
        CLabel* label;
    };
    const Binding bindings[] = {
        {IDC_PASS_A, &m_lblPassA},
        {IDC_HINT, &m_lblHint},
        {IDC_PROMPT, &m_lblPrompt},
        {IDC_RESULT, &m_lblResult},
        {IDC_TIME, &m_lblTime},
        {IDC_PASS_B, &m_lblPassB},
        {IDC_CSQ, &m_lblCsq},
        {IDC_IMEI, &m_lblImei},
        {IDC_CMD_NUM, &m_lblCmdNum},
        {IDC_LOOP_NUM, &m_lblLoopNum},
        {IDC_CURRENT_NUM, &m_lblCurrentNum},
        {IDC_FAIL_NUM, &m_lblFailNum},
    };
    for (const Binding& binding : bindings) {
        // A label that already has its window is left alone, so a repeated call does not subclass
        // it twice.
        if (binding.label->Window() == nullptr) {
            binding.label->SubclassWindow(Control(binding.id), ControlStyle(binding.id));
            binding.label->SetDlgCtrlID(binding.id);
        }
    }
    // IDC_LIST must be a ListView in the template; for any other type the cast gives null.
    m_listResult = qobject_cast<platform::ListView*>(Control(IDC_LIST));
}

// The order matters: the labels must be bound and the plan loaded before SetupFromPlan uses both,
// and the records start before device notices can lead to a pass.
bool Cbrenkor_testDlg::OnInitDialog() {
    DoDataExchange();
    setWindowIcon(m_hIcon);
    m_pProfile = LoadTestPlan(m_runIndexList);
    // Without a plan file the operator is told, but the setup goes on.
    if (m_pProfile->FileName().empty()) {
        std::fprintf(stderr, "brenkor_test: %s\n", kNoPlanPathText);
        platform::MessageBoxOk(QString::fromUtf8(kNoPlanPathText));
    }
    SetupFromPlan();
    StartRecords();
    WatchDevices();
    if (BindModemLibrary() == 0) {
        platform::MessageBoxOk(QStringLiteral("Missing GRPS.DLL"));
        return false;
    }
    m_nRowCounter = 1;
    return true;
}

void Cbrenkor_testDlg::SetupFromPlan() {
    char title[kPlanTextSize] = {};
    m_pProfile->ReadStringBuffer(kSettingSection, kKeyTitle, title);
    m_strTitle = platform::BytesToUnicode(title);
    setWindowTitle(WindowTitle(m_strTitle, platform::SocketNumber()));

    m_pProfile->ReadInt(kSettingSection, kKeyDispType, &m_nDispType);
    auto addColumns = [this](const auto& columns) {
        int index = 0;
        for (const ColumnSpec& column : columns) {
            m_listResult->InsertColumn(index++, QString::fromUtf8(column.text),
                                       platform::ScaledLength(column.width), column.format);
        }
        m_listResult->SetExtendedStyle(0, platform::kListFullRowSelect | platform::kListGridLines);
    };
    // A display type other than 0 or 1 adds no columns.
    if (m_nDispType == 0) {
        addColumns(kDescriptionLayout);
    } else if (m_nDispType == 1) {
        addColumns(kCommandLayout);
    }

    m_pProfile->ReadInt(kSettingSection, kKeyLoopNum, &m_nLoopNum);
    // Counters mean something only in loop mode: a plan with 5 loops starts them at "0", one with
    // a single loop leaves them blank.
    QString counter = m_nLoopNum > 1 ? QStringLiteral("0") : QString();
    ShowFailNum(counter);
    ShowCurrentNum(counter);
    ShowCmdNum(QString::number(m_runIndexList.count));
    ShowLoopNum(QString::number(m_nLoopNum));
    ResetPassA();
    ResetHint();
    ShowTime(0);
    ShowResult(QString(), 1);
    ResetPassB();
    ResetCsq();
    ShowPrompt(QStringLiteral("请插入网卡！"));
    ResetImei();
}

// Empty so that the base class's handling of OK does not run.
void Cbrenkor_testDlg::OnOK() {}

void Cbrenkor_testDlg::OnClose() {
    StopTestPass();  // the pass reads the plan through the accessor
    CloseRecords();
    // From here PlanProfile has nothing to return, so the pass must have ended by now.
    m_pProfile.reset();
    platform::DialogWindow::OnClose();
}

void Cbrenkor_testDlg::OnCommand(int id) {
    if (id == IDC_START) {
        OnStartStop();
        return;
    }
    platform::DialogWindow::OnCommand(id);
}

void Cbrenkor_testDlg::OnTimer(int number) {
    switch (number) {
        case TIMER_RUN_START:
            // Killed first, which makes it a one-shot timer; otherwise each further tick would ask
            // for another pass.
            KillTimer(TIMER_RUN_START);
            StartTestPass();
            break;
        case TIMER_ELAPSED:
            ++m_nElapsed;
            ShowTime(m_nElapsed);
            break;
        case TIMER_PRESENCE:
            m_presence.PollCardPresence();
            break;
        default:
            break;
    }
}

void Cbrenkor_testDlg::AppendResultRow(const char* firstCell, const char* resultCell,
                                       const char* verdictCell) {
    // Also on standard output, for the journal of a station run from the desktop and for
    // scripts that drive it without looking at the screen.
    std::printf("row\t%s\t%s\t%s\n", firstCell, resultCell, verdictCell);
    std::fflush(stdout);
    // Queued, not waited for: a trip to the window's thread and back for every row was most of
    // what the station added to each command. The queue keeps the rows in order, also with the
    // labels and the verdict, which go the same way.
    QPointer<Cbrenkor_testDlg> window(this);
    // The texts are copied into QStrings here because the caller's buffers may be gone when the
    // queued call runs.
    platform::PostToUiThread([window, first = QString::fromUtf8(firstCell),
                              result = QString::fromUtf8(resultCell),
                              verdict = QString::fromUtf8(verdictCell)] {
        // The window may have been destroyed while the row was queued.
        if (window.isNull()) {
            return;
        }
        // Counted before the check, so a withheld row uses up a number too: from 1, one withheld
        // row makes it 2 and the next one shown goes in with 3.
        ++window->m_nRowCounter;
        if (window->ListIsOfAnotherCard()) {
            return;
        }
        platform::ListView& list = *window->m_listResult;
        int item = list.InsertItem(window->m_nRowCounter, first);
        list.SetItemText(item, 1, result);
        list.SetItemText(item, 2, verdict);
        list.EnsureVisible(item);
    });
}

// With one loop, a pass started at card serial 4 stops adding rows once the serial is 5. In loop
// mode the rows are always shown.
bool Cbrenkor_testDlg::ListIsOfAnotherCard() const {
    // In single mode a card's detection clears the list for that card alone.
    return m_nLoopNum == 1 && m_nCardSerial != m_nPassCard;
}

void Cbrenkor_testDlg::KillElapsedTimer() {
    KillTimer(TIMER_ELAPSED);
}

// Once StopTestPass has stopped the clock no box opens: the pass would wait for the operator while
// the closing window waits for the pass.
void Cbrenkor_testDlg::ShowMessage(const char* utf8Text) {
    if (!m_clock->Stopped()) {
        platform::MessageBoxOk(QString::fromUtf8(utf8Text), this);
    }
}

void Cbrenkor_testDlg::PostShow(std::function<void()> handled) {
    QPointer<Cbrenkor_testDlg> window(this);
    platform::PostToUiThread([window, handled = std::move(handled)] {
        if (!window.isNull() && !window->isVisible()) {
            window->show();
        }
        // Called even when the window is gone or was already visible, so the caller always gets
        // its answer.
        handled();
    });
}

void Cbrenkor_testDlg::WatchDevices() {
    m_watcher = std::make_unique<platform::DeviceWatcher>(platform::DeviceDirectory());
    if (!m_watcher->Start()) {
        m_watcher.reset();  // the presence poll still sees cards come and go
        return;
    }
    // Turns a readable descriptor into a call on the window's thread; the window owns the
    // notifier.
    auto* notifier = new QSocketNotifier(m_watcher->Fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { OnDeviceNotices(); });
}

void Cbrenkor_testDlg::OnDeviceNotices() {
    for (const platform::DeviceNotice& notice : m_watcher->ReadNotices()) {
        m_presence.HandleDeviceChange(notice.event, &notice);
    }
}

void Cbrenkor_testDlg::OnContextMenu(QPoint globalPos) {
    QString aboutText = LoadResourceString(IDS_ABOUTBOX);
    if (aboutText.isEmpty()) {
        return;
    }
    QMenu menu(this);
    QAction* about = platform::AppendSeparatorAndItem(menu, aboutText);
    // Dismissing the menu gives null, which matches no item.
    if (menu.exec(globalPos) == about) {
        ShowAboutBox();
    }
}

void Cbrenkor_testDlg::ShowAboutBox() {
    CAboutDlg about(this);
    about.exec();
}
