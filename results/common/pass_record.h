#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The record of one test pass, as the station keeps it for the line. Plan texts are UTF-8
// (turned into Unicode once, when the record is made); a reply keeps the bytes the modem
// library gave.
namespace results {

enum class Verdict { kPass, kFail, kNone };
// A command that passed, failed, or was answered but is of a type that writes no row.
enum class Outcome { kPass, kFail, kNone };

const char* VerdictName(Verdict verdict);  // "PASS", "FAIL", "NONE"
const char* OutcomeName(Outcome outcome);
std::optional<Verdict> ParseVerdict(std::string_view name);
// A stored verdict: a name that is no verdict reads as none.
Verdict StoredVerdict(std::string_view name);
std::optional<Outcome> ParseOutcome(std::string_view name);

// The number a command's reply gave under a measurement's name, judged against its limits.
struct MeasurementResult {
    std::string name;
    std::optional<double> value;  // none when the reply gave no number
    std::optional<double> low;
    std::optional<double> high;
    std::optional<std::string> unit;
    Outcome outcome = Outcome::kFail;   // PASS or FAIL
    std::optional<std::string> reason;  // why it failed: "RSSI 5 below LOW 10"

    bool operator==(const MeasurementResult&) const = default;
};

// An identity a command's reply had to hold.
struct CheckResult {
    std::string kind;                  // "IMEI" or "ICCID"
    std::optional<std::string> value;  // the digits judged; none when the reply held none
    Outcome outcome = Outcome::kFail;  // PASS or FAIL
    std::optional<std::string> reason;

    bool operator==(const CheckResult&) const = default;
};

struct CommandResult {
    int position = 1;  // run position, from 1
    std::string section;
    std::string description;
    int commandType = 0;
    std::string sent;
    std::string expected;
    std::string reply;  // bytes, as the library returned them
    Outcome outcome = Outcome::kNone;
    int attempts = 0;
    std::int64_t elapsedMs = 0;
    // What the command's measuring keys judged of its reply, when it has them and its reply
    // was judged that far.
    std::optional<MeasurementResult> measurement = std::nullopt;
    std::optional<CheckResult> check = std::nullopt;

    bool operator==(const CommandResult&) const = default;
};

struct PlanIdentity {
    std::string path;
    std::string sha256;  // lower-case hex of the plan's bytes at the start of the pass
    std::string title;
    int dispType = 0;

    bool operator==(const PlanIdentity&) const = default;
};

struct LoopPosition {
    int index = 0;  // from 1
    int total = 0;  // LOOP_NUM

    bool operator==(const LoopPosition&) const = default;
};

struct PassRecord {
    std::string id;  // UUID, lower-case, with dashes
    std::string station;
    int socket = 0;
    std::int64_t startedAtMs = 0;  // milliseconds since 1970-01-01 UTC
    std::int64_t endedAtMs = 0;
    std::int64_t durationMs = 0;
    PlanIdentity plan;
    std::optional<LoopPosition> loop;
    std::map<std::string, std::string> card;  // attribute name to value, e.g. IMEI
    Verdict verdict = Verdict::kNone;
    std::optional<std::string> reason;
    std::vector<CommandResult> commands;
    // The server login that stored the pass, as the line's server keeps it; none in a
    // station's own file.
    std::optional<std::string> storedBy;

    bool operator==(const PassRecord&) const = default;
};

// The attribute that names a card.
inline constexpr const char* kImeiAttribute = "IMEI";
// Where the card's IMEI came from, beside every IMEI a station records: the plan's own commands
// (RECORD=IMEI included), or the station's one query at the end of a pass that lacked it.
inline constexpr const char* kImeiSourceAttribute = "imeiSource";
inline constexpr const char* kImeiFromPlan = "plan";
inline constexpr const char* kImeiFromStation = "station";

}  // namespace results
