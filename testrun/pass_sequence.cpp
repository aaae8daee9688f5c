/*
 * Runs one test pass: opens the modem, walks the plan's run order, sends and judges the commands,
 * and hands the finished record to the window. For a position, ReadCommand fills a CommandTable
 * slot and the text to send, SendAndJudge sends it, and RecordCommand copies the result into
 * m_record. They must run in that order because they share the members describing the current
 * command. Every way out of RunTestPass goes through FinishRecord, which may add the IMEI before
 * the record leaves. EndPass follows a pass or fail verdict, not a stopped pass or a refused plan.
 */
#include "testrun/pass_sequence.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "platform/text_codec.h"
#include "testrun/card_identity.h"
#include "testrun/measure_keys.h"
#include "testrun/plan_keys.h"

namespace {

constexpr const char* kStoppedReason = "stopped";

// The reply as received, without the command's echo when the card echoes.
std::string_view WithoutEcho(std::string_view reply, std::string_view sent) {
    // The echo must be followed by a line end, so a reply that merely begins like the command
    // stays whole. For "AT+CSQ" sent, "AT+CSQ\r\n+CSQ: 20" becomes "\r\n+CSQ: 20", and the judge
    // does not see the command's own text.
    if (!sent.empty() && reply.starts_with(sent) && reply.size() > sent.size() &&
        (reply[sent.size()] == '\r' || reply[sent.size()] == '\n')) {
        reply.remove_prefix(sent.size());
    }
    return reply;
}

// Texts of the plan and the reply, as the record keeps texts.
std::optional<std::string> RecordedText(const std::optional<std::string>& bytes) {
    return bytes ? std::optional(platform::BytesToUnicode(*bytes)) : std::nullopt;
}

results::Outcome JudgedOutcome(bool passed) {
    return passed ? results::Outcome::kPass : results::Outcome::kFail;
}

// A judgement may hold a measurement, a check or both; a part it lacks leaves the command's field
// untouched.
void JudgedResults(const measure::Judgement& judgement, results::CommandResult* command) {
    if (const auto& m = judgement.measurement) {
        command->measurement = results::MeasurementResult{m->name,
                                                          m->value,
                                                          m->low,
                                                          m->high,
                                                          RecordedText(m->unit),
                                                          JudgedOutcome(m->passed),
                                                          RecordedText(m->reason)};
    }
    if (const auto& c = judgement.check) {
        command->check = results::CheckResult{measure::IdentityName(c->kind), c->value,
                                              JudgedOutcome(c->passed), RecordedText(c->reason)};
    }
}

}  // namespace

TestPass::TestPass(PassWindow& window, PassClock& clock) : m_window(window), m_clock(clock) {}

void TestPass::RunTestPass() {
    std::memset(m_szSection, 0, sizeof m_szSection);
    std::memset(m_szSend, 0, sizeof m_szSend);
    m_record = m_window.NewPassRecord();
    m_record.startedAtMs = m_clock.WallMs();
    m_nStartSteadyMs = m_clock.SteadyMs();
    m_bNoReturnSent = false;
    if (!OpenTestDevice()) {
        // OpenTestDevice returns false for a failed open and for a stop alike. The clock tells
        // them apart, and a stop sets no m_pszOpenFailure.
        if (!m_clock.Stopped()) {
            FinishRecord(results::Verdict::kFail, m_pszOpenFailure, AskCard::kNever);
            m_window.EndPass(0);
        } else {
            FinishRecord(results::Verdict::kNone, kStoppedReason, AskCard::kNever);
        }
        return;
    }
    for (m_nPosition = 0; m_nPosition < m_window.RunOrder().count; ++m_nPosition) {
        if (m_clock.Stopped()) {
            FinishRecord(results::Verdict::kNone, kStoppedReason, AskCard::kNever);
            return;
        }
        // The position indexes the table directly, so the run order may hold at most kCommandSlots
        // commands.
        CommandRecord& record = CommandTable[m_nPosition];
        std::int64_t startMs = m_clock.SteadyMs();
        if (!ReadCommand(record)) {
            RecordCommand(record, results::Outcome::kNone, startMs);
            // A refused plan entry says nothing about the card, hence no verdict; the card may
            // still be asked for its IMEI.
            FinishRecord(results::Verdict::kNone, m_strStopMessage, AskCard::kIfNeeded);
            return;
        }
        Outcome outcome = SendAndJudge(record);
        // Tested before the outcome, because a stop during the resend pause comes back as kFailed
        // and must not be recorded as the card's failure.
        if (m_clock.Stopped()) {
            RecordCommand(record, results::Outcome::kNone, startMs);
            FinishRecord(results::Verdict::kNone, kStoppedReason, AskCard::kNever);
            return;
        }
        if (outcome == Outcome::kFailed) {
            RecordCommand(record, results::Outcome::kFail, startMs);
            m_window.WriteCommandRow(m_nPosition, record, 0);
            // Without a judged reason the text sent serves as the reason. A card that did not
            // answer is not asked for its IMEI. FinishRecord may still query the card, so it comes
            // before EndPass.
            FinishRecord(
                results::Verdict::kFail,
                platform::BytesToUnicode(m_strJudgedReason.empty() ? m_szSend : m_strJudgedReason),
                m_bAnswered ? AskCard::kIfNeeded : AskCard::kNever);
            m_window.EndPass(0);
            return;
        }
        // An outcome of kNoRow is recorded as none and gets no row in the window.
        RecordCommand(
            record, outcome == Outcome::kPassed ? results::Outcome::kPass : results::Outcome::kNone,
            startMs);
        if (outcome == Outcome::kPassed) {
            m_window.WriteCommandRow(m_nPosition, record, 1);
        }
        // The result can be ignored: a stop is caught at the top of the loop or by the pause after
        // it.
        m_clock.Pause(kPauseMs);
    }
    if (m_clock.Pause(kPauseMs)) {
        FinishRecord(results::Verdict::kPass, std::string(), AskCard::kIfNeeded);
        m_window.EndPass(1);
    } else {
        FinishRecord(results::Verdict::kNone, kStoppedReason, AskCard::kNever);
    }
}

// Prepares the command at m_nPosition. False means the plan is at fault: the message has been
// shown and is kept in m_strStopMessage, which becomes the pass's reason.
bool TestPass::ReadCommand(CommandRecord& record) {
    CProfile& plan = m_window.PlanProfile();
    FormatSectionName(m_window.RunOrder().values[m_nPosition], m_szSection);
    // The sent text, record name, attempt count and answer flag are reset before the first return,
    // because RunTestPass records a refused command too.
    m_szSend[0] = '\0';
    m_szRecordName[0] = '\0';
    m_nAttempt = 0;
    m_bAnswered = false;
    ReadCommandHead(plan, m_szSection, record);
    if (record.atCommand[0] == '\0') {
        m_strStopMessage = "请选择正确的命令!";
        m_window.ShowMessage(m_strStopMessage.c_str());
        return false;
    }
    ReadCommandTail(plan, m_szSection, record);
    plan.ReadStringBuffer(m_szSection, kKeyRecord, m_szRecordName);
    m_judge.reset();
    m_judgement.reset();
    m_strJudgedReason.clear();
    measure::MeasureKeys keys = ReadMeasureKeys(plan, m_szSection);
    // A command of type 0 is never answered: there is nothing to judge.
    if (keys.Any() && record.commandType != 0) {
        measure::RuleError error;
        std::optional<measure::MeasureRule> rule = measure::ReadMeasureRule(keys, &error);
        if (!rule) {
            // Every card would fail on a plan error.
            m_strStopMessage = "[" + std::string(m_szSection) + "] 的" + error.key +
                               "有误: " + platform::BytesToUnicode(error.message) +
                               "，请修改test.ini!";
            m_window.ShowMessage(m_strStopMessage.c_str());
            return false;
        }
        m_judge.emplace(std::move(*rule));
    }
    std::string text = ComposeCommandText(record);
    if (text.size() > kMaxSendText) {
        // Cut short it would be another command; every card would fail on a plan error.
        m_strStopMessage = "[" + std::string(m_szSection) + "] 的命令超过" +
                           std::to_string(kMaxSendText) + "字节，无法发送，请修改test.ini!";
        m_window.ShowMessage(m_strStopMessage.c_str());
        return false;
    }
    // The extra byte is the terminating zero, so m_szSend needs room for kMaxSendText + 1 bytes.
    std::memcpy(m_szSend, text.c_str(), text.size() + 1);
    return true;
}

TestPass::Outcome TestPass::SendAndJudge(CommandRecord& record) {
    // Overwritten at each command, so at the end of the pass it tells whether the last one sent
    // left a reply pending, which decides the time-out of the IMEI query.
    m_bNoReturnSent = record.commandType == 0;
    // Type 0 passes once sent. m_bAnswered stays false from ReadCommand, so whatever the slot's
    // reply holds is not recorded as this card's.
    if (record.commandType == 0) {
        m_nAttempt = 1;
        ModemSendNoReturnAtCommand(ModemState.activePort, m_szSend, record.reply, record.timeout);
        return Outcome::kPassed;
    }
    bool answered = false;
    // m_nAttempt counts the sends made, for the record: an answer to the second send leaves it at
    // 2.
    for (m_nAttempt = 0; m_nAttempt < kAttempts && !answered;) {
        ++m_nAttempt;
        answered =
            ModemSendAtCommand(ModemState.activePort, m_szSend, record.reply, record.timeout) != 0;
        // The pause also follows the last unanswered send. When it is cut short, RunTestPass sees
        // the stopped clock and disregards this kFailed.
        if (!answered && !m_clock.Pause(kPauseMs)) {
            return Outcome::kFailed;
        }
    }
    m_bAnswered = answered;
    if (!answered) {
        return Outcome::kFailed;
    }
    Outcome outcome = Outcome::kNoRow;
    // Type 1 needs the expected text somewhere in the reply; an empty one matches any reply, as
    // strstr finds "" at the start. Type 2 passes on any answer. Other types stay at kNoRow unless
    // the measuring rule fails them.
    switch (record.commandType) {
        case 1:
            outcome = std::strstr(record.reply, record.returnValue) != nullptr ? Outcome::kPassed
                                                                               : Outcome::kFailed;
            break;
        case 2:
            outcome = Outcome::kPassed;
            break;
        default:
            break;
    }
    // The rule can turn a result into a failure but not rescue one. After a failed type 1
    // comparison it is not consulted, so m_strJudgedReason stays empty.
    if (outcome != Outcome::kFailed && m_judge) {
        m_judgement = m_judge->Judge(WithoutEcho(record.reply, m_szSend));
        if (!m_judgement->Passed()) {
            m_strJudgedReason = m_judgement->Reason();
            return Outcome::kFailed;
        }
    }
    return outcome;
}

// Appends the current command to m_record, also when it was refused or cut off by a stop.
// Positions count from 1 in the record, from 0 in the run order.
void TestPass::RecordCommand(const CommandRecord& record, results::Outcome outcome,
                             std::int64_t startMs) {
    results::CommandResult command;
    command.position = m_nPosition + 1;
    command.section = m_szSection;
    command.description = platform::BytesToUnicode(record.description);
    command.commandType = record.commandType;
    command.sent = platform::BytesToUnicode(m_szSend);
    // A command refused for an empty ATCOMMAND never read its expected text.
    if (record.atCommand[0] != '\0') {
        command.expected = platform::BytesToUnicode(record.returnValue);
    }
    // A reply left from an earlier pass is not this card's.
    if (m_bAnswered) {
        command.reply = record.reply;
    }
    command.outcome = outcome;
    command.attempts = m_nAttempt;
    // startMs was taken before the plan was read, so the time covers reading, resends and the
    // pauses between them.
    command.elapsedMs = m_clock.SteadyMs() - startMs;
    if (m_judgement) {
        JudgedResults(*m_judgement, &command);
    }

    std::string name = platform::BytesToUnicode(m_szRecordName);
    // Where the IMEI came from is the station's to say, never a reply's.
    if (!name.empty() && name != results::kImeiSourceAttribute) {
        // Stays set for the rest of the pass even if this command got no answer. NameTheCard then
        // leaves the other replies unsearched, since the plan says which one holds the IMEI.
        m_bImeiNamed = m_bImeiNamed || name == results::kImeiAttribute;
        if (m_bAnswered) {
            // A later command with the same record name replaces the earlier value.
            m_record.card[name] = AttributeValue(command.reply);
        }
    }
    // Last, because the move leaves command without its texts.
    m_record.commands.push_back(std::move(command));
}

void TestPass::FinishRecord(results::Verdict verdict, std::string reason, AskCard ask) {
    // Comes first so that the time the station's query takes is part of the duration.
    NameTheCard(ask);
    m_record.durationMs = m_clock.SteadyMs() - m_nStartSteadyMs;
    // Derived from the steady clock rather than read from the wall clock, so a clock adjustment
    // during the pass cannot put the end before the start: start 1000 and duration 250 give 1250.
    m_record.endedAtMs = m_record.startedAtMs + m_record.durationMs;
    m_record.verdict = verdict;
    if (verdict != results::Verdict::kPass) {
        m_record.reason = std::move(reason);
    }
    m_window.RecordPass(std::move(m_record));
    // Gives the moved-from record a defined empty state. The IMEI flag belongs to the record and
    // is cleared with it.
    m_record = results::PassRecord();
    m_bImeiNamed = false;
}

// Looks for the IMEI in three places, in this order: the attribute the plan names, the replies to
// the plan's IMEI commands, and a query of the station's own. The source attribute is set along
// with a value found.
void TestPass::NameTheCard(AskCard ask) {
    std::map<std::string, std::string>& attributes = m_record.card;
    if (!m_bImeiNamed) {
        for (const results::CommandResult& command : m_record.commands) {
            if (AsksForImei(command.sent)) {
                // Unanswered commands carry an empty reply and cannot match, so the search goes on
                // to the next one that asked.
                if (std::optional<std::string> imei = ImeiInReply(command.reply)) {
                    attributes[results::kImeiAttribute] = *imei;
                    break;
                }
            }
        }
    }
    auto imei = attributes.find(results::kImeiAttribute);
    // An attribute that is present but empty counts as missing and may be replaced by the answer
    // to the query below.
    if (imei != attributes.end() && !imei->second.empty()) {
        attributes[results::kImeiSourceAttribute] = results::kImeiFromPlan;
        return;
    }
    // A record without the card's IMEI cannot be traced to the card, and a failed pass is the one
    // that needs it most. So the station asks once, here, at the end of the pass and before the
    // port is closed: only a pass that lacks the IMEI pays for it, its commands and rows stay as
    // the plan makes them, and its verdict comes at most kImeiQueryBudgetMs later. No row, no
    // judging by the plan, no resend; nothing at all for a card that stopped answering or is
    // gone, or while the window closes.
    if (ask == AskCard::kNever || m_clock.Stopped() || ModemState.opened != 1) {
        return;
    }
    // A local buffer keeps this reply out of CommandTable, whose slots belong to the plan's
    // commands.
    char reply[kPlanTextSize] = {};
    if (ModemSendAtCommand(ModemState.activePort, kImeiQuery, reply,
                           ImeiQueryTimeoutMs(m_bNoReturnSent)) == 0) {
        return;
    }
    // A reply without a run of 14 to 17 digits leaves both attributes as they were.
    if (std::optional<std::string> asked = ImeiInReply(reply)) {
        attributes[results::kImeiAttribute] = *asked;
        attributes[results::kImeiSourceAttribute] = results::kImeiFromStation;
    }
}

// Finds the port, then opens the modem, with up to kAttempts tries for each step. A modem already
// open returns true at once and adds no row.
bool TestPass::OpenTestDevice() {
    if (ModemState.opened == 1) {
        return true;
    }
    bool description = m_window.DispType() == 0;
    m_nPresencePort = 0;
    for (int query = 0; query < kAttempts && m_nPresencePort == 0; ++query) {
        m_nPresencePort = ModemGetActiveComPort();
        if (m_nPresencePort == 0 && !m_clock.Pause(kPauseMs)) {
            // A stop leaves without a row or a failure text; RunTestPass records it as stopped.
            return false;
        }
    }
    if (m_nPresencePort == 0) {
        m_pszOpenFailure = "no device";
        m_window.AppendResultRow("Find device", description ? "Fail" : "Find no device", "FAIL");
        return false;
    }

    bool opened = false;
    for (int attempt = 0; attempt < kAttempts && !opened; ++attempt) {
        opened = OpenModem(m_window.ModemOwner()) == 0;
        if (!opened) {
            // Closing before the pause means that a stop during the pause leaves no failed open
            // behind, and that the next try starts from a closed modem.
            CloseModem();
            if (!m_clock.Pause(kPauseMs)) {
                return false;
            }
        }
    }
    char portText[32];
    if (!opened) {
        CloseModem();
        m_pszOpenFailure = "open failed";
        // The display type decides which column text carries the port. For port 5, type 0 shows
        // "Open com5 fail" on failure and "PASS" on success; other types show "FAIL" and "Open
        // com5".
        std::snprintf(portText, sizeof portText, "Open com%d fail", m_nPresencePort);
        m_window.AppendResultRow("Open device", description ? portText : "FAIL", "FAIL");
        m_window.KillElapsedTimer();
        return false;
    }
    std::snprintf(portText, sizeof portText, "Open com%d", m_nPresencePort);
    m_window.AppendResultRow("Open device", description ? "PASS" : portText, "PASS");
    return true;
}
