/*
 * Drives one card through the plan: open the modem, then for each position of the run order read
 * the command, send it, judge the reply and write its row. The first failure ends the pass with
 * verdict 0. The clock is checked between steps, and its pauses report a stop too, so a stopped
 * pass leaves without calling EndPass. Command records live in the shared CommandTable, while the
 * section name and send text are members that ReadCommand fills for SendAndJudge.
 */
#include "testrun/test_pass.h"

#include <cstdio>
#include <cstring>
#include <string>

TestPass::TestPass(PassWindow& window, PassClock& clock) : m_window(window), m_clock(clock) {}

void TestPass::RunTestPass() {
    std::memset(m_szSection, 0, sizeof m_szSection);
    std::memset(m_szSend, 0, sizeof m_szSend);
    if (!OpenTestDevice()) {
        // A false result can also mean that the clock was stopped while waiting, and then no
        // verdict is due.
        if (!m_clock.Stopped()) {
            m_window.EndPass(0);
        }
        return;
    }
    for (m_nPosition = 0; m_nPosition < m_window.RunOrder().count; ++m_nPosition) {
        if (m_clock.Stopped()) {
            return;
        }
        CommandRecord& record = CommandTable[m_nPosition];
        if (!ReadCommand(record)) {
            return;
        }
        Outcome outcome = SendAndJudge(record);
        // This check must come before the outcome is used: SendAndJudge returns kFailed when a
        // stop cuts its retries short, which would otherwise be shown as a failed command.
        if (m_clock.Stopped()) {
            return;
        }
        if (outcome == Outcome::kFailed) {
            m_window.WriteCommandRow(m_nPosition, record, 0);
            m_window.EndPass(0);
            return;
        }
        // A kNoRow outcome falls through here: nothing is written and the pass goes on with the
        // next command.
        if (outcome == Outcome::kPassed) {
            m_window.WriteCommandRow(m_nPosition, record, 1);
        }
        m_clock.Pause(kPauseMs);
    }
    // A stop during this last pause still withholds the passing verdict.
    if (m_clock.Pause(kPauseMs)) {
        m_window.EndPass(1);
    }
}

bool TestPass::ReadCommand(CommandRecord& record) {
    CProfile& plan = m_window.PlanProfile();
    FormatSectionName(m_window.RunOrder().values[m_nPosition], m_szSection);
    ReadCommandHead(plan, m_szSection, record);
    if (record.atCommand[0] == '\0') {
        m_window.ShowMessage("请选择正确的命令!");
        return false;
    }
    ReadCommandTail(plan, m_szSection, record);
    std::string text = ComposeCommandText(record);
    if (text.size() > kMaxSendText) {
        // Cut short it would be another command; every card would fail on a plan error.
        std::string message = "[" + std::string(m_szSection) + "] 的命令超过" +
                              std::to_string(kMaxSendText) + "字节，无法发送，请修改test.ini!";
        m_window.ShowMessage(message.c_str());
        return false;
    }
    // The copy includes the terminator: the longest text allowed, 127 bytes, fills the 128-byte
    // buffer exactly.
    std::memcpy(m_szSend, text.c_str(), text.size() + 1);
    return true;
}

TestPass::Outcome TestPass::SendAndJudge(CommandRecord& record) {
    // Type 0 expects no reply, so it counts as passed once sent and is never repeated.
    if (record.commandType == 0) {
        ModemSendNoReturnAtCommand(ModemState.activePort, m_szSend, record.reply, record.timeout);
        return Outcome::kPassed;
    }
    bool answered = false;
    // Only silence is retried, up to six sends with a pause after each unanswered one. A reply
    // with the wrong content ends the loop and is judged as it is.
    for (m_nAttempt = 0; m_nAttempt < kAttempts && !answered; ++m_nAttempt) {
        answered =
            ModemSendAtCommand(ModemState.activePort, m_szSend, record.reply, record.timeout) != 0;
        if (!answered && !m_clock.Pause(kPauseMs)) {
            return Outcome::kFailed;
        }
    }
    if (!answered) {
        return Outcome::kFailed;
    }
    switch (record.commandType) {
        case 1:
            // The expected text may stand anywhere in the reply, so "OK" matches "\r\nOK\r\n"; an
            // empty RETURNVALUE matches any reply.
            return std::strstr(record.reply, record.returnValue) != nullptr ? Outcome::kPassed
                                                                            : Outcome::kFailed;
        case 2:
            return Outcome::kPassed;
        default:
            return Outcome::kNoRow;
    }
}

bool TestPass::OpenTestDevice() {
    if (ModemState.opened == 1) {
        return true;
    }
    bool description = m_window.DispType() == 0;
    m_nPresencePort = 0;
    // Port 0 means that no card has shown up yet, so the query repeats up to six times, pausing
    // after each miss.
    for (int query = 0; query < kAttempts && m_nPresencePort == 0; ++query) {
        m_nPresencePort = ModemGetActiveComPort();
        if (m_nPresencePort == 0 && !m_clock.Pause(kPauseMs)) {
            return false;
        }
    }
    if (m_nPresencePort == 0) {
        m_window.AppendResultRow("Find device", description ? "Fail" : "Find no device", "FAIL");
        return false;
    }

    bool opened = false;
    for (int attempt = 0; attempt < kAttempts && !opened; ++attempt) {
        opened = OpenModem(m_window.ModemOwner()) == 0;
        if (!opened) {
            // Each failed attempt is closed before the pause, so the next one, or a return on a
            // stop, does not start from a half-open modem.
            CloseModem();
            if (!m_clock.Pause(kPauseMs)) {
                return false;
            }
        }
    }
    char portText[32];
    if (!opened) {
        CloseModem();
        std::snprintf(portText, sizeof portText, "Open com%d fail", m_nPresencePort);
        m_window.AppendResultRow("Open device", description ? portText : "FAIL", "FAIL");
        m_window.KillElapsedTimer();
        return false;
    }
    std::snprintf(portText, sizeof portText, "Open com%d", m_nPresencePort);
    m_window.AppendResultRow("Open device", description ? "PASS" : portText, "PASS");
    return true;
}
