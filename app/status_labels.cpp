// The dialog's label routines: the only way the station changes a status label.
#include "app/main_dialog.h"
#include "platform/window/font_scale.h"
#include "platform/window/ui_thread.h"

namespace {

constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

// The worker calls these too: the whole triple runs on the window's thread, so a label's font
// and colour never change under its painting.
void SetLabel(CLabel& label, int points, const QString& text, COLORREF colour) {
    platform::RunOnUiThread([&] {
        label.ChangePointSize(platform::ScaledPointSize(points));
        label.ChangeText(text);
        label.ChangeTextColour(colour);
    });
}

}  // namespace

void Cbrenkor_testDlg::ResetPassA() {
    SetLabel(m_lblPassA, 32, QString(), kBlue);
}

void Cbrenkor_testDlg::ResetHint() {
    SetLabel(m_lblHint, 18, QStringLiteral("命令功能提示："), kBlue);
}

void Cbrenkor_testDlg::ShowPrompt(const QString& text) {
    SetLabel(m_lblPrompt, 25, text, kBlue);
}

void Cbrenkor_testDlg::ShowResult(const QString& text, int pass) {
    SetLabel(m_lblResult, 50, text, pass != 0 ? kBlue : kRed);
}

void Cbrenkor_testDlg::ShowTime(int seconds) {
    SetLabel(m_lblTime, 50, QString::number(seconds), kBlue);
}

void Cbrenkor_testDlg::ResetPassB() {
    SetLabel(m_lblPassB, 32, QString(), kBlue);
}

void Cbrenkor_testDlg::ResetCsq() {
    SetLabel(m_lblCsq, 32, QString(), kBlue);
}

void Cbrenkor_testDlg::ResetImei() {
    SetLabel(m_lblImei, 32, QString(), kBlue);
}

void Cbrenkor_testDlg::ShowCmdNum(const QString& text) {
    SetLabel(m_lblCmdNum, 18, text, kBlue);
}

void Cbrenkor_testDlg::ShowLoopNum(const QString& text) {
    SetLabel(m_lblLoopNum, 18, text, kBlue);
}

void Cbrenkor_testDlg::ShowCurrentNum(const QString& text) {
    SetLabel(m_lblCurrentNum, 18, text, kBlue);
}

void Cbrenkor_testDlg::ShowFailNum(const QString& text) {
    SetLabel(m_lblFailNum, 18, text, kBlue);
}
