/*
 * Turns a pass into one line of JSON and reads such a line back. Writing builds an ordered object,
 * so members come out in the order they are added. Reading parses the whole line, then goes
 * through it object by object with Members readers that share one problem string: the first
 * failure fills it, and what is read after that is only placeholder values. PassFromJson looks at
 * the string once the record is filled and hands the record out only if no problem was noted.
 */
#include "results/common/record_json.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/text_codec.h"
#include "results/common/record_text.h"
#include "results/common/utc_time.h"

namespace results {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Lower-case hex digits in the given groups separated by '-', e.g. 8-4-4-4-12 for a UUID.
std::optional<std::string> LowerHex(std::string_view text, std::initializer_list<int> groups) {
    std::string lower;
    std::size_t at = 0;
    for (int group : groups) {
        // A dash is expected only before the second and later groups, so {64} takes 64 digits with
        // no dash, while {8, 4, 4, 4, 12} takes exactly 36 characters.
        if (!lower.empty()) {
            if (at >= text.size() || text[at] != '-') {
                return std::nullopt;
            }
            lower += '-';
            ++at;
        }
        for (int i = 0; i < group; ++i, ++at) {
            // The cast matters: isxdigit and tolower are undefined for negative values, which a
            // plain char above 0x7f can have.
            if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at]))) {
                return std::nullopt;
            }
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        }
    }
    // Anything left after the last group makes the whole text invalid, so a UUID with a trailing
    // space is refused.
    return at == text.size() ? std::optional(lower) : std::nullopt;
}

OrderedJson TextOrNull(const std::optional<std::string>& text) {
    // A default-constructed OrderedJson is JSON null, which StringOrNull reads back as nullopt.
    return text ? OrderedJson(RecordText(*text)) : OrderedJson();
}

OrderedJson NumberOrNull(const std::optional<double>& number) {
    // The library writes NaN and infinities as null, so such a number reads back as nullopt.
    return number ? OrderedJson(*number) : OrderedJson();
}

OrderedJson MeasurementObject(const std::optional<MeasurementResult>& measurement) {
    if (!measurement) {
        return OrderedJson();
    }
    // A braced list of pairs that each begin with a string becomes a JSON object, not an array.
    return {
        {"name", RecordText(measurement->name)},    {"value", NumberOrNull(measurement->value)},
        {"low", NumberOrNull(measurement->low)},    {"high", NumberOrNull(measurement->high)},
        {"unit", TextOrNull(measurement->unit)},    {"outcome", OutcomeName(measurement->outcome)},
        {"reason", TextOrNull(measurement->reason)}};
}

OrderedJson CheckObject(const std::optional<CheckResult>& check) {
    if (!check) {
        return OrderedJson();
    }
    return {{"kind", RecordText(check->kind)},
            {"value", TextOrNull(check->value)},
            {"outcome", OutcomeName(check->outcome)},
            {"reason", TextOrNull(check->reason)}};
}

OrderedJson PassObject(const PassRecord& record, bool withCommands) {
    // Starts as null and becomes an object with the first member assigned. The order of the
    // assignments below is the order in the line.
    OrderedJson pass;
    pass["id"] = record.id;
    pass["station"] = RecordText(record.station);
    pass["socket"] = record.socket;
    pass["startedAt"] = IsoUtc(record.startedAtMs);
    pass["endedAt"] = IsoUtc(record.endedAtMs);
    pass["durationMs"] = record.durationMs;
    pass["plan"] = {{"path", RecordText(record.plan.path)},
                    {"sha256", record.plan.sha256},
                    {"title", RecordText(record.plan.title)},
                    {"dispType", record.plan.dispType}};
    // Both branches must be OrderedJson; a pass outside a loop gets an explicit null, so the
    // member is there either way.
    pass["loop"] = record.loop
                       ? OrderedJson{{"index", record.loop->index}, {"total", record.loop->total}}
                       : OrderedJson();
    // Set before the loop so that a pass without card values gives {} and not null.
    pass["card"] = OrderedJson::object();
    for (const auto& [name, value] : record.card) {
        pass["card"][RecordText(name)] = RecordText(value);
    }
    pass["verdict"] = VerdictName(record.verdict);
    pass["reason"] = record.reason ? OrderedJson(RecordText(*record.reason)) : OrderedJson();
    if (record.storedBy) {
        pass["storedBy"] = RecordText(*record.storedBy);
    }
    if (!withCommands) {
        return pass;
    }
    // An explicit array makes a pass without commands give [], which differs from the member being
    // left out.
    pass["commands"] = OrderedJson::array();
    for (const CommandResult& command : record.commands) {
        OrderedJson row;
        row["position"] = command.position;
        row["section"] = RecordText(command.section);
        row["description"] = RecordText(command.description);
        row["commandType"] = command.commandType;
        row["sent"] = RecordText(command.sent);
        row["expected"] = RecordText(command.expected);
        // A reply is read as the card's text (GBK where it is not UTF-8); its exact bytes
        // come beside it.
        row["reply"] = platform::BytesToUnicode(command.reply);
        // PassFromJson takes the reply from this member when it is there, since the readable text
        // above may not lead back to the same bytes.
        row["replyHex"] = ToHex(command.reply);
        row["outcome"] = OutcomeName(command.outcome);
        row["attempts"] = command.attempts;
        row["elapsedMs"] = command.elapsedMs;
        row["measurement"] = MeasurementObject(command.measurement);
        row["check"] = CheckObject(command.check);
        pass["commands"].push_back(std::move(row));
    }
    return pass;
}

std::string Dump(const OrderedJson& object) {
    // Every text went through RecordText; should one ever not, a U+FFFD beats a throw.
    return object.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Reads the members of one object, keeping the first problem met; later reads then give
// empty values and are not looked at.
class Members {
public:
    // Keeps references to the object and the problem, so both must outlive the reader. The problem
    // is shared with the readers of nested objects; where is the prefix that says which object a
    // message is about.
    Members(const Json& object, std::string where, std::optional<std::string>& problem)
        : m_object(object), m_where(std::move(where)), m_problem(problem) {}

    const Json* Find(const char* key) const {
        // A member that is present but null gives a pointer to a null value; only a missing one
        // gives nullptr. Callers that allow null test for both.
        auto found = m_object.find(key);
        return found == m_object.end() ? nullptr : &*found;
    }

    // Reads a required string and undoes RecordText through Bytes. Null counts as a wrong type
    // here, and on failure the empty string stands in for the value.
    std::string String(const char* key) {
        const Json* value = Find(key);
        if (value == nullptr || !value->is_string()) {
            Fail(key, value == nullptr ? "is missing" : "must be a string");
            return {};
        }
        return Bytes(key, value->get<std::string>());
    }

    // Missing and null both give nullopt without a problem; a value of another type gives nullopt
    // too, but with the problem noted.
    std::optional<std::string> StringOrNull(const char* key) {
        const Json* value = Find(key);
        if (value == nullptr || value->is_null()) {
            return std::nullopt;
        }
        if (!value->is_string()) {
            Fail(key, "must be a string or null");
            return std::nullopt;
        }
        return Bytes(key, value->get<std::string>());
    }

    // A text as RecordText wrote it.
    std::string Bytes(const std::string& key, const std::string& text) {
        // Text without the \x mark comes back unchanged, so ordinary strings can pass through here
        // as well.
        std::optional<std::string> bytes = RecordBytes(text);
        if (!bytes) {
            Fail(key.c_str(), "begins with \\x but is not followed by pairs of hex digits");
            return {};
        }
        return *bytes;
    }

    std::optional<double> NumberOrNull(const char* key) {
        const Json* value = Find(key);
        if (value == nullptr || value->is_null()) {
            return std::nullopt;
        }
        if (!value->is_number() || !std::isfinite(value->get<double>())) {
            Fail(key, "must be a number or null");
            return std::nullopt;
        }
        return value->get<double>();
    }

    // Reads a required whole number within low and high, both included. The high bound must not be
    // negative, because it is compared as unsigned below.
    std::int64_t Integer(const char* key, std::int64_t low, std::int64_t high) {
        const Json* value = Find(key);
        if (value == nullptr) {
            Fail(key, "is missing");
            return 0;
        }
        // Parsed JSON keeps a number without a sign as unsigned.
        bool fits = false;
        // Tested first because is_number_integer is also true for unsigned values. Comparing as
        // unsigned keeps 9223372036854775808 out of range instead of letting it wrap to a negative
        // number; a low of 0 or less needs no test, as an unsigned number cannot be below it.
        if (value->is_number_unsigned()) {
            auto number = value->get<std::uint64_t>();
            fits = number <= static_cast<std::uint64_t>(high) &&
                   (low <= 0 || number >= static_cast<std::uint64_t>(low));
        } else if (value->is_number_integer()) {
            // Numbers with a minus sign come here. One with a fraction or exponent, even 3.0,
            // matches neither branch and is refused.
            auto number = value->get<std::int64_t>();
            fits = number >= low && number <= high;
        }
        if (!fits) {
            Fail(key, "must be a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high));
            return 0;
        }
        // The range check has shown that the value fits std::int64_t, so this conversion loses
        // nothing.
        return value->get<std::int64_t>();
    }

    // The bounds lie within int, so the narrowing cast cannot change the value.
    int Int(const char* key, int low = std::numeric_limits<int>::min()) {
        return static_cast<int>(Integer(key, low, std::numeric_limits<int>::max()));
    }

    std::int64_t Time(const char* key) {
        std::string text = String(key);
        // Also true when an earlier member failed, not just this one; the text may then be an
        // empty placeholder and is not worth parsing.
        if (m_problem) {
            return 0;
        }
        std::optional<std::int64_t> ms = ParseIsoUtc(text);
        if (!ms) {
            Fail(key, "must be a UTC time like 2026-12-15T09:30:00.123Z, not \"" + text + "\"");
            return 0;
        }
        return *ms;
    }

    // Reads a required name with the parser given. Enum must have a kNone, which is the
    // placeholder after a failure; NONE in the text is a valid value here, unlike in Judged.
    template <typename Enum>
    Enum Name(const char* key, std::optional<Enum> (*parse)(std::string_view)) {
        std::string text = String(key);
        if (m_problem) {
            return Enum::kNone;
        }
        std::optional<Enum> value = parse(text);
        if (!value) {
            Fail(key, "must be PASS, FAIL or NONE, not \"" + text + "\"");
            return Enum::kNone;
        }
        return *value;
    }

    // A judgement's outcome, which is never none.
    Outcome Judged(const char* key) {
        std::string text = String(key);
        if (m_problem) {
            // Only a placeholder: a problem is already noted, so the record holding it is dropped.
            return Outcome::kFail;
        }
        std::optional<Outcome> value = ParseOutcome(text);
        if (!value || *value == Outcome::kNone) {
            Fail(key, "must be PASS or FAIL, not \"" + text + "\"");
            return Outcome::kFail;
        }
        return *value;
    }

    // The member when it is of the kind asked for; null when it is missing or null.
    const Json* Optional(const char* key, Json::value_t kind, const char* kindName) {
        const Json* value = Find(key);
        if (value == nullptr || value->is_null()) {
            return nullptr;
        }
        // Wrong type and absence both return nullptr; callers carry on alike, and only the noted
        // problem tells them apart.
        if (value->type() != kind) {
            Fail(key, std::string("must be ") + kindName + " or null");
            return nullptr;
        }
        return value;
    }

    // Keeps the first problem, since later ones may only follow from placeholder values. In the
    // plan reader the message becomes: "plan": "sha256" must be 64 hex digits or empty.
    void Fail(const char* key, const std::string& why) {
        if (!m_problem) {
            m_problem = m_where + "\"" + key + "\" " + why;
        }
    }

private:
    const Json& m_object;
    std::string m_where;
    std::optional<std::string>& m_problem;
};

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// Takes the command's reader to find the member, then reads it with a reader of its own whose
// prefix is extended, giving messages like: "commands"[2]: "measurement": "low" must be a number
// or null.
std::optional<MeasurementResult> ReadMeasurement(Members& command, const std::string& where,
                                                 std::optional<std::string>& problem) {
    const Json* object = command.Optional("measurement", Json::value_t::object, "an object");
    if (object == nullptr) {
        return std::nullopt;
    }
    Members m(*object, where + "\"measurement\": ", problem);
    MeasurementResult measurement;
    measurement.name = m.String("name");
    measurement.value = m.NumberOrNull("value");
    measurement.low = m.NumberOrNull("low");
    measurement.high = m.NumberOrNull("high");
    measurement.unit = m.StringOrNull("unit");
    measurement.outcome = m.Judged("outcome");
    measurement.reason = m.StringOrNull("reason");
    return measurement;
}

std::optional<CheckResult> ReadCheck(Members& command, const std::string& where,
                                     std::optional<std::string>& problem) {
    const Json* object = command.Optional("check", Json::value_t::object, "an object");
    if (object == nullptr) {
        return std::nullopt;
    }
    Members m(*object, where + "\"check\": ", problem);
    CheckResult check;
    check.kind = m.String("kind");
    // The comparison is exact, so "imei" is refused. It is skipped after an earlier problem, when
    // kind may be an empty placeholder.
    if (!problem && check.kind != "IMEI" && check.kind != "ICCID") {
        m.Fail("kind", "must be IMEI or ICCID, not \"" + check.kind + "\"");
    }
    check.value = m.StringOrNull("value");
    check.outcome = m.Judged("outcome");
    check.reason = m.StringOrNull("reason");
    return check;
}

CommandResult ReadCommand(const Json& object, const std::string& where,
                          std::optional<std::string>& problem) {
    CommandResult command;
    if (!object.is_object()) {
        // Set directly because there is no member to name. ReadPass calls this only while no
        // problem is noted, so no earlier message is overwritten.
        problem = where + "must be an object";
        return command;
    }
    Members m(object, where, problem);
    command.position = m.Int("position", 1);
    command.section = m.String("section");
    command.description = m.String("description");
    command.commandType = m.Int("commandType");
    command.sent = m.String("sent");
    command.expected = m.String("expected");
    // The exact bytes win over the readable reply. A replyHex that is present but null is a
    // failure, not a reason to fall back on reply; an empty string is a valid empty reply.
    if (const Json* hex = m.Find("replyHex"); hex != nullptr && !problem) {
        std::optional<std::string> bytes =
            hex->is_string() ? FromHex(hex->get<std::string>()) : std::nullopt;
        if (!bytes) {
            m.Fail("replyHex", "must be a string of hex digit pairs");
        }
        command.reply = bytes.value_or("");
    } else {
        // String undoes RecordText, so a reply of \x4f4b is taken as the two bytes OK.
        command.reply = m.String("reply");
    }
    command.outcome = m.Name<Outcome>("outcome", ParseOutcome);
    command.attempts = m.Int("attempts", 0);
    command.elapsedMs = m.Integer("elapsedMs", 0, kMaxInt64);
    // Both readers get the same problem string, so a failure inside a nested object fails the
    // whole pass.
    command.measurement = ReadMeasurement(m, where, problem);
    command.check = ReadCheck(m, where, problem);
    return command;
}

// Fills a record from the top-level object. After a problem it still returns a record, partly made
// of placeholders, so the caller must check problem before using it.
PassRecord ReadPass(const Json& object, std::optional<std::string>& problem) {
    PassRecord record;
    Members m(object, "", problem);
    std::string id = m.String("id");
    if (!problem) {
        // Upper-case digits are accepted and stored in lower case, so an id has one spelling
        // whoever wrote the line.
        std::optional<std::string> uuid = LowerHex(id, {8, 4, 4, 4, 12});
        if (!uuid) {
            m.Fail("id",
                   "must be a UUID like 0e4c1f2a-8d3b-4f6e-9a7c-1b2d3e4f5a6b, not \"" + id + "\"");
        }
        record.id = uuid.value_or("");
    }
    record.station = m.String("station");
    record.socket = m.Int("socket", 0);
    record.startedAtMs = m.Time("startedAt");
    record.endedAtMs = m.Time("endedAt");
    // Taken as written, not worked out from the two times.
    record.durationMs = m.Integer("durationMs", 0, kMaxInt64);

    const Json* plan = m.Find("plan");
    // The plan is required, unlike loop, card and commands, which may be missing or null.
    if (plan == nullptr || !plan->is_object()) {
        m.Fail("plan", plan == nullptr ? "is missing" : "must be an object");
    } else if (!problem) {
        Members p(*plan, "\"plan\": ", problem);
        record.plan.path = p.String("path");
        std::string sha = p.String("sha256");
        // An empty hash is allowed and skips the digit check; any other must be 64 hex digits and
        // is stored in lower case.
        std::optional<std::string> lower = sha.empty() ? sha : LowerHex(sha, {64});
        if (!lower) {
            p.Fail("sha256", "must be 64 hex digits or empty");
        }
        record.plan.sha256 = lower.value_or("");
        record.plan.title = p.String("title");
        record.plan.dispType = p.Int("dispType");
    }

    // Without a loop object record.loop stays as it was constructed; zero is accepted for both
    // numbers.
    if (const Json* loop = m.Optional("loop", Json::value_t::object, "an object")) {
        Members l(*loop, "\"loop\": ", problem);
        LoopPosition position;
        position.index = l.Int("index", 0);
        position.total = l.Int("total", 0);
        record.loop = position;
    }
    if (const Json* card = m.Optional("card", Json::value_t::object, "an object")) {
        for (const auto& [name, value] : card->items()) {
            if (!value.is_string()) {
                m.Fail("card", "values must be strings (\"" + name + "\" is not)");
                break;
            }
            // Names went through RecordText as well as values, so both are turned back.
            record.card[m.Bytes("card", name)] = m.Bytes("card", value.get<std::string>());
        }
    }
    record.verdict = m.Name<Verdict>("verdict", ParseVerdict);
    record.reason = m.StringOrNull("reason");
    record.storedBy = m.StringOrNull("storedBy");

    // A line written without commands is accepted and gives a record with none.
    if (const Json* commands = m.Optional("commands", Json::value_t::array, "an array")) {
        // Stops at the first bad command, which also keeps the precondition of ReadCommand.
        for (std::size_t i = 0; i < commands->size() && !problem; ++i) {
            record.commands.push_back(
                ReadCommand((*commands)[i], "\"commands\"[" + std::to_string(i) + "]: ", problem));
        }
    }
    return record;
}

}  // namespace

std::string PassToJson(const PassRecord& record, bool withCommands) {
    return Dump(PassObject(record, withCommands));
}

// Commands are always included, so that PassFromJson can restore them from the line.
std::string PassToFallbackLine(const PassRecord& record) {
    return PassToJson(record, true);
}

Result<PassRecord> PassFromJson(const std::string& line) {
    try {
        Json object = Json::parse(line);
        if (!object.is_object()) {
            return StoreError{StoreError::Kind::kBadInput, "not a JSON object"};
        }
        std::optional<std::string> problem;
        PassRecord record = ReadPass(object, problem);
        // Must come before the record is returned, because after a problem its fields may hold
        // placeholders.
        if (problem) {
            return StoreError{StoreError::Kind::kBadInput, *problem};
        }
        return record;
    } catch (const Json::parse_error& error) {
        return StoreError{StoreError::Kind::kBadInput,
                          "not valid JSON (at byte " + std::to_string(error.byte) + ")"};
    } catch (const std::exception& error) {
        // Catches what is not a syntax error, such as a number too large for a double, for which
        // the library throws out_of_range.
        return StoreError{StoreError::Kind::kBadInput, error.what()};
    }
}

}  // namespace results
