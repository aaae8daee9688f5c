#pragma once

#include "testrun/pass_clock.h"
#include "testrun/pass_window.h"
#include "testrun/test_plan.h"

// One test pass: opens the modem of the card just plugged in, sends the commands of the run
// order one after the other, judges each reply, writes a row for every command that passes
// or fails, and ends with a verdict. Runs on a thread of its own; once the clock is stopped
// it returns at its next step without a verdict.
class TestPass {
public:
    static constexpr int kAttempts = 6;
    static constexpr int kPauseMs = 500;

    TestPass(PassWindow& window, PassClock& clock);

    void RunTestPass();
    // True when the modem is open. Writes the device row, unless it was open already.
    bool OpenTestDevice();

private:
    enum class Outcome { kPassed, kFailed, kNoRow };

    // False when the command cannot be sent: the pass stops without a verdict.
    bool ReadCommand(CommandRecord& record);
    Outcome SendAndJudge(CommandRecord& record);

    PassWindow& m_window;
    PassClock& m_clock;
    char m_szSection[kSectionNameSize] = {};
    char m_szSend[kMaxSendText + 1] = {};
    int m_nAttempt = 0;
    int m_nPosition = 0;
    int m_nPresencePort = 0;
};
