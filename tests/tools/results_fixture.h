#pragma once

// The passes the tests of brenkor_results read, from a station's file or the line's server,
// and what they expect of the program.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "results/common/pass_record.h"

namespace results_tool_test {

using results::CommandResult;
using results::Outcome;
using results::PassRecord;
using results::Verdict;

inline constexpr int kDone = 0;
inline constexpr int kNothingMatched = 1;
inline constexpr int kFailed = 2;

// 2026-12-15T00:00:00Z; the programs run eight hours ahead of UTC, as on the line.
inline constexpr std::int64_t kDecember15Utc = 1797292800000;
inline constexpr std::int64_t kMinute = 60'000;
inline const std::vector<std::string> kChinaTime = {"TZ=CST-8"};

inline const std::string kShaA(64, 'a');
inline const std::string kShaB(64, 'b');
inline const std::string kCard1 = "861234567890123";
inline const std::string kCard4 = "869999999999999";
inline const std::string kCard5 = "867777777777777";
inline const std::string kGbkReply = "\r\n\xCA\xFD\xBE\xDD\xBF\xA8\r\nOK\r\n";  // 数据卡 in GBK
inline const std::string kQuotedReply = "\r\n+CGMI: \"Velto, Inc.\"\r\nOK\r\n";

// Passes made newest last; ids p1..p5 in the order they started.
inline PassRecord Pass(const std::string& id, const std::string& station, int socket,
                       std::int64_t startedAtMs, std::int64_t durationMs, const std::string& sha,
                       Verdict verdict) {
    PassRecord record;
    record.id = id;
    record.station = station;
    record.socket = socket;
    record.startedAtMs = startedAtMs;
    record.durationMs = durationMs;
    record.endedAtMs = startedAtMs + durationMs;
    record.plan = {sha == kShaA ? "/opt/brenkor_test/test.ini" : "/opt/brenkor_test/test-b.ini",
                   sha, "数据卡测试", 3};
    record.verdict = verdict;
    return record;
}

inline const CommandResult kAtOk{1,    "1",          "Check AT",     1, "AT",
                                 "OK", "\r\nOK\r\n", Outcome::kPass, 1, 120};

// The signal quality measured within LOW 10 and HIGH 31: RSSI 5, 20 and 24 in the order taken,
// the first two on one socket. Mean 16.3333, overall standard deviation sqrt(200.6667 / 2) =
// 10.0167; one moving range, 15, so the within one is 15 / 1.128 = 13.2979.
inline CommandResult Signal(int position, int rssi, Outcome outcome) {
    CommandResult command{position,
                          "2",
                          "信号强度",
                          1,
                          "AT+CSQ",
                          "OK",
                          "\r\n+CSQ: " + std::to_string(rssi) + ",99\r\n\r\nOK\r\n",
                          outcome,
                          1,
                          100};
    command.measurement = results::MeasurementResult{
        "RSSI",
        rssi,
        10,
        31,
        "asu",
        outcome,
        outcome == Outcome::kFail
            ? std::optional<std::string>("RSSI " + std::to_string(rssi) + " below LOW 10")
            : std::nullopt};
    return command;
}

// A card failing, then passing, on one station; a pass with no card and a pass with a quoted
// reply on the other; a card whose port would not open, at the next local midnight.
inline std::vector<PassRecord> Fixture() {
    PassRecord p1 = Pass("11111111-1111-4111-8111-111111111111", "line1-a", 1,
                         kDecember15Utc + 90 * kMinute + 123, 12000, kShaA, Verdict::kFail);
    p1.loop = results::LoopPosition{1, 2};
    p1.card = {{"IMEI", kCard1}, {"MODEL", "E1750"}};
    p1.reason = "RSSI 5 below LOW 10";
    p1.commands = {kAtOk, Signal(2, 5, Outcome::kFail)};
    p1.commands[1].attempts = 3;
    p1.commands[1].elapsedMs = 3000;

    PassRecord p2 = Pass("22222222-2222-4222-8222-222222222222", "line1-a", 1,
                         kDecember15Utc + 105 * kMinute, 11000, kShaA, Verdict::kPass);
    p2.loop = results::LoopPosition{2, 2};
    p2.card = {{"IMEI", kCard1}, {"MODEL", "E1750"}};
    p2.commands = {kAtOk,
                   {2, "3", "厂商", 1, "AT+CGMI", "OK", kGbkReply, Outcome::kPass, 1, 150},
                   Signal(3, 20, Outcome::kPass)};

    PassRecord p3 = Pass("33333333-3333-4333-8333-333333333333", "line1-b", 2,
                         kDecember15Utc + 110 * kMinute, 500, kShaB, Verdict::kNone);
    p3.reason = "no device";

    PassRecord p4 = Pass("44444444-4444-4444-8444-444444444444", "line1-b", 2,
                         kDecember15Utc + 185 * kMinute + 500, 9000, kShaB, Verdict::kPass);
    p4.card = {{"ICCID", "8986001234567890123"}, {"IMEI", kCard4}, {"MODEL", "E1750"}};
    p4.commands = {{1, "3", "厂商", 1, "AT+CGMI", "OK", kQuotedReply, Outcome::kPass, 1, 140},
                   Signal(2, 24, Outcome::kPass)};

    PassRecord p5 = Pass("55555555-5555-4555-8555-555555555555", "line1-a", 1,
                         kDecember15Utc + 16 * 60 * kMinute, 300, kShaA, Verdict::kFail);
    p5.card = {{"IMEI", kCard5}};
    p5.reason = "open failed";
    return {p1, p2, p3, p4, p5};
}

inline std::string Id(int n) {
    return Fixture()[static_cast<std::size_t>(n - 1)].id;
}

// The text's lines, without their ends.
inline std::vector<std::string> Lines(const std::string& text, const std::string& end = "\n") {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t stop = text.find(end, start);
        if (stop == std::string::npos) {
            stop = text.size();
        }
        lines.push_back(text.substr(start, stop - start));
        start = stop + end.size();
    }
    return lines;
}

// "label   value" lines as a map.
inline std::map<std::string, std::string> Figures(const std::string& text) {
    std::map<std::string, std::string> figures;
    for (const std::string& line : Lines(text)) {
        std::size_t gap = line.find("  ");
        if (gap != std::string::npos && gap > 0) {
            figures[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
        }
    }
    return figures;
}

}  // namespace results_tool_test
