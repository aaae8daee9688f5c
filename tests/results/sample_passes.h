#pragma once

// Passes for the results tests: whole ones, with replies in code page 936 and bytes that are
// no text at all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "results/common/pass_record.h"

namespace samples {

using namespace std::string_literals;

// 2026-12-15T09:30:00.123Z
inline constexpr std::int64_t kStartMs = 1797327000123;

// "\r\n测试 OK\r\n" as the card sends it, in code page 936.
inline const std::string kGbkReply = "\r\n\xB2\xE2\xCA\xD4 OK\r\n";
// Not text in any code page: NUL, 0xFF, a lone 0x80.
inline const std::string kBinaryReply = "\x00\xFF\x80\r\nOK\r\n"s;

// A UUID that tells its number.
// Printable bytes that compress badly, as a card's odd answer would be: longer than a row of
// a server's index takes, even compressed, from about 2.7 kB.
inline std::string Noise(std::size_t size) {
    std::string noise;
    for (unsigned value = 2; noise.size() < size; value = value * 1103515245u + 12345u) {
        noise += static_cast<char>('!' + (value >> 16) % 90);
    }
    return noise;
}

inline std::string Uuid(int number) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", number);
    return id;
}

inline results::CommandResult Command(int position, std::string section, std::string sent,
                                      std::string reply, results::Outcome outcome) {
    results::CommandResult command;
    command.position = position;
    command.section = std::move(section);
    command.description = "Check " + command.section;
    command.commandType = 1;
    command.sent = std::move(sent);
    command.expected = "OK";
    command.reply = std::move(reply);
    command.outcome = outcome;
    command.attempts = 1;
    command.elapsedMs = 40 + position;
    return command;
}

// A passed pass of a three-command plan on card 860000000000001, second of a loop of three.
inline results::PassRecord WholePass(int number = 1) {
    results::PassRecord pass;
    pass.id = Uuid(number);
    pass.station = "line-3";
    pass.socket = 2;
    pass.startedAtMs = kStartMs;
    pass.endedAtMs = kStartMs + 2500;
    pass.durationMs = 2500;
    pass.plan = {"/opt/brenkor_test/test.ini", std::string(64, 'a'), "EC122 网卡", 1};
    pass.loop = results::LoopPosition{2, 3};
    pass.card = {{results::kImeiAttribute, "860000000000001"}, {"ICCID", "8986001"}};
    pass.verdict = results::Verdict::kPass;
    pass.commands = {
        Command(1, "Version", "AT+CGMR", kGbkReply, results::Outcome::kPass),
        Command(2, "Raw", "AT^RAW", kBinaryReply, results::Outcome::kNone),
        Command(3, "Silent", "AT+SILENT", "", results::Outcome::kPass),
    };
    // What measuring keys judged: every member given, and every one that may be none.
    pass.commands[0].measurement =
        results::MeasurementResult{"RSSI", 17.25, 10, 31, "asu", results::Outcome::kPass, {}};
    pass.commands[0].check =
        results::CheckResult{"IMEI", "354237065082224", results::Outcome::kPass, {}};
    pass.commands[1].measurement = results::MeasurementResult{
        "VBAT", {}, 3.3, {}, {}, results::Outcome::kFail, "VBAT: no number in the reply"};
    pass.commands[1].check =
        results::CheckResult{"ICCID", {}, results::Outcome::kFail, "ICCID: none in the reply"};
    return pass;
}

// The pass as a store that kept no judgements (a server before version 6) gives it back.
inline results::PassRecord WithoutJudgements(results::PassRecord pass) {
    for (results::CommandResult& command : pass.commands) {
        command.measurement.reset();
        command.check.reset();
    }
    return pass;
}

// The SQL that takes a station's file back to before it kept what measuring keys judged.
inline std::string BeforeJudgementsSql() {
    std::string sql =
        "DROP TABLE tally_measure; DROP TABLE tally_measure_bin; DROP TABLE tally_measure_group; ";
    for (const char* column : {"measure_name", "measure_value", "measure_low", "measure_high",
                               "measure_unit", "measure_outcome", "measure_reason", "check_kind",
                               "check_value", "check_outcome", "check_reason"}) {
        sql += std::string("ALTER TABLE command DROP COLUMN ") + column + "; ";
    }
    return sql;
}

// WholePass(number) of the station named.
inline results::PassRecord WholePassOf(int number, std::string station) {
    results::PassRecord pass = WholePass(number);
    pass.station = std::move(station);
    return pass;
}

// ---- Passes that differ in every way a reader tells passes apart ----------------------------
// Newest first they are 6, 5, 2, then 3 and 1 (the same millisecond, 3 stored after 1), then 4.

// The first card again, a minute later, failed on its second command.
inline results::PassRecord FailedPass() {
    results::PassRecord pass = WholePass(2);
    pass.startedAtMs += 60'000;
    pass.endedAtMs += 60'000;
    pass.verdict = results::Verdict::kFail;
    pass.reason = "command failed";
    pass.commands[1].outcome = results::Outcome::kFail;
    return pass;
}

// Stopped on another station in the same millisecond as WholePass(1): no card, no loop.
inline results::PassRecord UnjudgedPass() {
    results::PassRecord pass = WholePass(3);
    pass.station = "line-4";
    pass.card.clear();
    pass.loop.reset();
    pass.verdict = results::Verdict::kNone;
    pass.reason = "stopped";
    return pass;
}

// An hour earlier, failed before any command: no card, no commands, no loop, no time taken.
inline results::PassRecord NoDevicePass() {
    results::PassRecord pass = WholePass(4);
    pass.startedAtMs -= 3'600'000;
    pass.endedAtMs = pass.startedAtMs;
    pass.durationMs = 0;
    pass.loop.reset();
    pass.card.clear();
    pass.commands.clear();
    pass.verdict = results::Verdict::kFail;
    pass.reason = "no device";
    return pass;
}

// Another card on another station, tested with a one-command plan whose hash also starts
// with "a".
inline results::PassRecord OtherPlanPass() {
    results::PassRecord pass = WholePass(5);
    pass.station = "line-4";
    pass.startedAtMs += 120'000;
    pass.endedAtMs += 120'000;
    pass.plan.sha256 = "ab" + std::string(62, 'c');
    pass.plan.title = "EC122 basic";
    pass.card = {{results::kImeiAttribute, "860000000000002"}};
    pass.commands = {Command(1, "Version", "AT+CGMR", "OK", results::Outcome::kPass)};
    return pass;
}

// Every text empty, the IMEI too, and no verdict.
inline results::PassRecord EmptyTextsPass() {
    results::PassRecord pass = WholePass(6);
    pass.startedAtMs += 180'000;
    pass.endedAtMs += 180'000;
    pass.station = "";
    pass.plan = {"", "", "", 0};
    pass.card = {{results::kImeiAttribute, ""}};
    pass.verdict = results::Verdict::kNone;
    pass.reason = "";
    pass.commands = {Command(1, "", "", "", results::Outcome::kNone)};
    pass.commands[0].description = "";
    pass.commands[0].expected = "";
    return pass;
}

// Passes 1 to 6, in the order they are stored.
inline std::vector<results::PassRecord> VariedPasses() {
    return {WholePass(1),   FailedPass(),    UnjudgedPass(),
            NoDevicePass(), OtherPlanPass(), EmptyTextsPass()};
}

}  // namespace samples
