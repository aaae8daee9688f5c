#pragma once

#include <QIcon>
#include <QString>
#include <memory>

#include "device/velto_modem.h"
#include "platform/window/dialog_window.h"
#include "platform/window/list_view.h"
#include "support/profile.h"
#include "testrun/run_index_list.h"
#include "ui/label.h"

// Timers of the main dialog, by number.
constexpr int TIMER_RUN_START = 1;
constexpr int TIMER_ELAPSED = 2;
constexpr int TIMER_PRESENCE = 3;

// The station's one window: the result list, the status labels, START/STOP, and everything a
// run needs for the life of the window.
class Cbrenkor_testDlg : public platform::DialogWindow {
public:
    Cbrenkor_testDlg();
    ~Cbrenkor_testDlg() override;

    // Runs the dialog until it ends.
    int DoModal();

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
    int m_nRowCounter = 0;
    int m_nDispType = 0;
    int m_nLoopNum = 0;
    int m_nPassCount = 0;
    int m_nFailCount = 0;
    int m_bSwitchOpen = 0;
    int m_bRunning = 0;
    int m_nElapsed = 0;
    RunIndexList m_runIndexList{};
    VeltoModem m_modem;

protected:
    void DoDataExchange();
    bool OnInitDialog();
    void SetupFromPlan();

    void OnOK() override;
    void OnClose() override;
    void OnTimer(int number) override;
    void OnContextMenu(QPoint globalPos) override;

private:
    void ShowAboutBox();
};

// The running main dialog, for code that has no dialog argument (the test pass).
extern Cbrenkor_testDlg* MainDialog;
