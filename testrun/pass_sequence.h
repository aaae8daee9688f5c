#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "measure/measure_judge.h"
#include "results/common/pass_record.h"
#include "testrun/pass_clock.h"
#include "testrun/pass_window.h"
#include "testrun/run_plan.h"

// One test pass: opens the modem of the card just plugged in, sends the commands of the run
// order one after the other, judges each reply, writes a row for every command that passes
// or fails, and ends with a verdict. Runs on a thread of its own; once the clock is stopped
// it returns at its next step without a verdict. Every pass hands its record to the window,
// also one that ends without a verdict.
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

    // Whether the card may still be asked for its IMEI as the pass ends: not when its modem was
    // never opened, when it stopped answering, or when the window is going away.
    enum class AskCard { kIfNeeded, kNever };

    // The record of the pass.
    void RecordCommand(const CommandRecord& record, results::Outcome outcome, std::int64_t startMs);
    void FinishRecord(results::Verdict verdict, std::string reason, AskCard ask);
    // The card's IMEI and where it came from.
    void NameTheCard(AskCard ask);

    PassWindow& m_window;
    PassClock& m_clock;
    char m_szSection[kSectionNameSize] = {};
    char m_szSend[kMaxSendText + 1] = {};
    char m_szRecordName[kPlanTextSize] = {};
    int m_nAttempt = 0;
    int m_nPosition = 0;
    int m_nPresencePort = 0;
    bool m_bAnswered = false;
    bool m_bNoReturnSent = false;  // the last command was sent without waiting for its reply
    const char* m_pszOpenFailure = "";
    std::string m_strStopMessage;
    // The command's measuring keys, when it has any, what they judged of its reply and why it
    // failed them.
    std::optional<measure::MeasureJudge> m_judge;
    std::optional<measure::Judgement> m_judgement;
    std::string m_strJudgedReason;

    results::PassRecord m_record;
    std::int64_t m_nStartSteadyMs = 0;
    bool m_bImeiNamed = false;  // a command reached so far keeps its reply as the IMEI
};
