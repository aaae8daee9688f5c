// Run control: START/STOP, a card coming and going, and the end of each pass with its loop
// counting and power cycling.
#include <QPushButton>

#include "app/main_dialog.h"
#include "device/modem_api.h"
#include "platform/window/list_view.h"
#include "platform/window/message_box.h"
#include "platform/window/ui_thread.h"
#include "res/resource_ids.h"
#include "testrun/plan_keys.h"
#include "testrun/run_plan.h"

namespace {

const QString kStartCaption = QStringLiteral("&START");
const QString kStopCaption = QStringLiteral("&STOP");

}  // namespace

QPushButton* Cbrenkor_testDlg::StartButton() const {
    return qobject_cast<QPushButton*>(Control(IDC_START));
}

// The caption is the run's only record of whether START or STOP comes next.
void Cbrenkor_testDlg::OnStartStop() {
    QString caption = StartButton()->text();
    if (caption.compare(kStartCaption, Qt::CaseInsensitive) == 0) {
        StartRun();
    } else if (caption.compare(kStopCaption, Qt::CaseInsensitive) == 0) {
        StopRun();
    }
}

void Cbrenkor_testDlg::StartRun() {
    if (m_nLoopNum > 1) {
        ShowCounts();
        if (m_bSwitchOpen == 0) {
            SwitchPowerOn("打开串口失败！");
        }
    } else {
        m_listResult->DeleteAllItems();
    }
    m_bRunning = 1;
    StartButton()->setText(kStopCaption);
    SetTimer(TIMER_PRESENCE, 1000);
}

void Cbrenkor_testDlg::StopRun() {
    if (m_nLoopNum > 1) {
        m_nPassCount = 0;
        m_nFailCount = 0;
        if (m_bSwitchOpen == 1) {
            SwitchPowerOff();
        }
    }
    KillTimer(TIMER_PRESENCE);
    KillTimer(TIMER_ELAPSED);
    m_bRunning = 0;
    StartButton()->setText(kStartCaption);
}

void Cbrenkor_testDlg::ShowCounts() {
    int fails = m_nFailCount;
    ShowCurrentNum(QString::number(m_nPassCount + fails));
    ShowFailNum(QString::number(fails));
}

void Cbrenkor_testDlg::SwitchPowerOn(const char* failureText) {
    if (m_modem.m_pSerial->Open() == 0) {
        platform::MessageBoxOk(QString::fromUtf8(failureText), this);
    }
    m_bSwitchOpen = 1;
}

void Cbrenkor_testDlg::SwitchPowerOff() {
    m_modem.m_pSerial->Close();
    m_bSwitchOpen = 0;
}

void Cbrenkor_testDlg::OnCardDetected() {
    ++m_nCardSerial;
    ResetPassA();
    ResetHint();
    ShowResult(QString(), 1);
    ResetPassB();
    ResetCsq();
    ResetImei();
    SetTimer(TIMER_ELAPSED, 1000);
    SetTimer(TIMER_RUN_START, 3000);
    if (m_nLoopNum == 1) {
        m_listResult->DeleteAllItems();
    }
    m_nElapsed = 0;
    ShowTime(m_nElapsed);
    ShowPrompt(QStringLiteral("已经检测到网卡，开始测试"));
}

void Cbrenkor_testDlg::OnCardRemoved() {
    KillTimer(TIMER_RUN_START);
    KillTimer(TIMER_ELAPSED);
    m_bPassPending = false;
    CloseModem();
    ShowPrompt(QStringLiteral("网卡已经被拔出，请插入网卡"));
}

void Cbrenkor_testDlg::EndPass(int verdict) {
    int offTime = CProfile::kMissingInt;
    m_pProfile->ReadInt(kSettingSection, kKeyOpenSwitchTime, &offTime);
    if (offTime < 0) {
        offTime = kDefaultOffTime;
    }

    // A card detected after this pass began is another card: its pass is waiting to start.
    bool sameCard = m_nCardSerial == m_nPassCard;
    if (sameCard) {
        KillTimer(TIMER_RUN_START);
        KillTimer(TIMER_ELAPSED);
    }
    CloseModem();
    bool loop = m_nLoopNum > 1;
    if (verdict == 1) {
        if (loop) {
            ++m_nPassCount;
        }
    } else if (loop) {
        ++m_nFailCount;
    }
    if (sameCard) {
        ShowPrompt(QStringLiteral("测试结束，请拔出网卡"));
        ShowResult(verdict == 1 ? QStringLiteral("PASS") : QStringLiteral("FAIL"), verdict == 1);
    }
    if (!loop || m_bRunning == 0) {
        return;
    }

    // The relay and the decision to go on are taken on the window's thread, where STOP runs,
    // so a STOP never meets a half-made switch.
    platform::RunOnUiThread([this] {
        ShowCounts();
        if (m_bSwitchOpen == 1) {
            SwitchPowerOff();
        }
    });
    m_clock->Pause(offTime);
    platform::RunOnUiThread([this] {
        if (m_bRunning == 0 || m_clock->Stopped()) {
            return;  // stopped during the off time: the power stays off
        }
        if (m_nPassCount + m_nFailCount < m_nLoopNum) {
            if (m_bSwitchOpen == 0) {  // a STOP and START during the off time switched it on
                SwitchPowerOn("打开COM1失败!");
            }
        } else {
            m_nPassCount = 0;
            m_nFailCount = 0;
            StopRun();
        }
    });
}
