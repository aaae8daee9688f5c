#pragma once

#include <QIcon>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/record_keeper.h"
#include "device/card_presence.h"
#include "device/velto_modem.h"
#include "platform/device_watch.h"
#include "platform/window/dialog_window.h"
#include "platform/window/list_view.h"
#include "support/profile.h"
#include "testrun/pass_clock.h"
#include "testrun/pass_window.h"
#include "testrun/run_index_list.h"
#include "ui/label.h"

class QEventLoop;
class QPushButton;

// Timers of the main dialog, by number.
constexpr int TIMER_RUN_START = 1;
constexpr int TIMER_ELAPSED = 2;
constexpr int TIMER_PRESENCE = 3;

// The station's one window: the result list, the status labels, START/STOP, and everything a
// run needs for the life of the window.
//
// One pass runs at a time on a worker thread; the worker reaches the window only through
// calls that are carried to the window's thread, and the window never waits for the worker
// there except while it closes, when it serves those calls as it waits.
class Cbrenkor_testDlg : public platform::DialogWindow,
                         public PassWindow,
                         public CardEvents,
                         public ModemOwnerWindow {
public:
    Cbrenkor_testDlg();
    ~Cbrenkor_testDlg() override;

    // Runs the dialog until it ends; a pass still running is stopped first.
    int DoModal();

    // Run control. OnStartStop, OnCardDetected and OnCardRemoved run on the window's thread;
    // EndPass on the pass's thread.
    void OnStartStop();
    void OnCardDetected() override;
    void OnCardRemoved() override;
    void EndPass(int verdict) override;

    void AppendResultRow(const char* firstCell, const char* resultCell,
                         const char* verdictCell) override;

    // The pauses of every pass and of the relay's off time; tests give one that only records.
    void SetPassClock(std::shared_ptr<PassClock> clock);
    // Starts a pass's thread running body; throws std::system_error, as std::thread does, when
    // the system cannot start one. Tests give one that fails.
    using ThreadStart = std::function<std::thread(std::function<void()> body)>;
    void SetPassThreadStart(ThreadStart start);
    // A pass thread exists that has not ended yet.
    bool PassRunning() const { return m_bPassRunning; }

    // The label routines: each sets its label's point size, text and colour, in that order.
    // Callable from any thread; the change is made on the window's thread.
    void ResetPassA();
    void ResetHint();
    void ShowPrompt(const QString& text);
    void ShowResult(const QString& text, int pass);
    void ShowTime(int seconds);
    void ResetPassB();
    void ResetCsq();
    void ResetImei();
    void ShowCmdNum(const QString& text);
    void ShowLoopNum(const QString& text);
    void ShowCurrentNum(const QString& text);
    void ShowFailNum(const QString& text);

    QIcon m_hIcon;
    CLabel m_lblPassA;
    CLabel m_lblHint;
    CLabel m_lblPrompt;
    CLabel m_lblResult;
    CLabel m_lblTime;
    CLabel m_lblPassB;
    CLabel m_lblCsq;
    CLabel m_lblImei;
    platform::ListView* m_listResult = nullptr;  // the template's list view, owned by the window
    CLabel m_lblCmdNum;
    CLabel m_lblLoopNum;
    CLabel m_lblCurrentNum;
    CLabel m_lblFailNum;
    std::unique_ptr<CProfile> m_pProfile;
    int m_nRowCounter = 0;  // the window's thread only
    int m_nDispType = 0;
    int m_nLoopNum = 0;
    // Shared by STOP on the window's thread and EndPass on the pass's thread.
    std::atomic<int> m_nPassCount{0};
    std::atomic<int> m_nFailCount{0};
    std::atomic<int> m_bSwitchOpen{0};  // changed on the window's thread only
    std::atomic<int> m_bRunning{0};
    int m_nElapsed = 0;
    RunIndexList m_runIndexList{};
    VeltoModem m_modem;
    CardPresence m_presence;  // holds m_bCardPresent

protected:
    void DoDataExchange();
    bool OnInitDialog();
    void SetupFromPlan();

    void OnOK() override;
    void OnClose() override;
    void OnCommand(int id) override;
    void OnTimer(int number) override;
    void OnContextMenu(QPoint globalPos) override;

    // PassWindow
    CProfile& PlanProfile() override { return *m_pProfile; }
    const RunIndexList& RunOrder() const override { return m_runIndexList; }
    int DispType() const override { return m_nDispType; }
    ModemOwnerWindow* ModemOwner() override { return this; }
    results::PassRecord NewPassRecord() override;
    void RecordPass(results::PassRecord record) override;
    void KillElapsedTimer() override;
    void ShowMessage(const char* utf8Text) override;

    // ModemOwnerWindow
    void PostShow(std::function<void()> handled) override;

private:
    void ShowAboutBox();
    void WatchDevices();
    void OnDeviceNotices();

    QPushButton* StartButton() const;
    // The START and STOP actions; on the window's thread.
    void StartRun();
    void StopRun();
    void ShowCounts();
    void SwitchPowerOn(const char* failureText);
    void SwitchPowerOff();

    // The running pass's card was replaced by one whose detection cleared the list: that
    // pass's rows stay in its record only. On the window's thread.
    bool ListIsOfAnotherCard() const;
    // TIMER_RUN_START: starts the pass now, or once the one still running has ended; a pass
    // whose thread the system refuses does not run at all.
    void StartTestPass();
    void OnPassThreadEnded();
    // Ends a running pass at its next step and waits for its thread, serving its calls.
    void StopTestPass();
    static void TestRunThread(Cbrenkor_testDlg* dialog);

    void StartRecords();
    // Ends the writer once no pass can hand it anything more.
    void CloseRecords();

    std::unique_ptr<platform::DeviceWatcher> m_watcher;
    std::unique_ptr<RecordKeeper> m_records;
    std::string m_strTitle;  // TITAL as the window shows it, UTF-8
    std::shared_ptr<PassClock> m_clock;
    ThreadStart m_startThread;
    std::thread m_passThread;
    bool m_bPassRunning = false;  // window's thread only
    bool m_bPassPending = false;  // a card waits for the running pass to end
    QEventLoop* m_stopWait = nullptr;
    // Counts card detections, so that a pass that ends after its card was replaced by another
    // leaves the new card's timers and labels alone.
    std::atomic<int> m_nCardSerial{0};
    int m_nPassCard = 0;  // m_nCardSerial when the running pass started
};

// The running main dialog, for code that has no dialog argument (the test pass).
extern Cbrenkor_testDlg* MainDialog;
