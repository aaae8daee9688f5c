/*
 * Tests the plan inspector end to end: a plan is built as INI text, written to a temporary folder,
 * read by InspectPlan, and the resulting report is compared with what the row or test expects.
 * Reports are examined as structs, as text, or as JSON parsed back by a small reader kept here, so
 * escaping and UTF-8 are tested by a round trip. PlanText supplies a valid plan by default, and a
 * case changes just the keys it is about, so an unexpected problem points at that change.
 * Table-driven suites cover problems, refused files, non-plans, off times and escaping; plain
 * tests cover the command list and JSON layout.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text_codec.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tools/planinspect/plan_report.h"

namespace {

namespace fs = std::filesystem;

// Where a problem was found: section (none for [Setting]) and key (none for a whole section).
using Where = std::pair<std::optional<int>, std::optional<std::string>>;

using harness::PrintTo;
using harness::RowName;
using harness::TempDir;

// Keys of a plan; a key set to nullopt is left out of the file.
struct SettingKeys {
    // Cases override these fields with designated initializers, which C++20 accepts only in
    // declaration order, so moving a field breaks the callers that name it. Fields a case leaves
    // out keep these defaults, which together form a plan without problems.
    std::optional<std::string> title = "Line test";
    // Matches a plan with one command. A case with more commands must pass a longer order, such as
    // "1,2", or its later sections are written to the file and not run.
    std::optional<std::string> runOrder = "1";
    std::optional<std::string> dispType = "0";
    // With a single loop a missing off time is no problem, so cases about OPEN_SWITCH_TIME raise
    // this to 2 or more.
    std::optional<std::string> loopNum = "1";
    std::optional<std::string> openSwitchTime = "5000";
};

// Keys of one command section. As with SettingKeys, the declaration order is the order in which
// designated initializers must name them.
struct CommandKeys {
    std::optional<std::string> description = "Module answers";
    std::optional<std::string> commandType = "1";
    std::optional<std::string> timeout = "1000";
    std::optional<std::string> atCommand = "AT";
    // Present but empty, which writes the line "SETVALUE=". The text sent is then the AT command
    // alone, without an equals sign.
    std::optional<std::string> setValue = "";
    std::optional<std::string> returnValue = "OK";
    // This key and the ones below it are absent by default, so a plain command neither records nor
    // measures anything, and a case that sets one of them tests that key alone.
    std::optional<std::string> record = std::nullopt;
    std::optional<std::string> measure = std::nullopt;
    std::optional<std::string> pattern = std::nullopt;
    std::optional<std::string> low = std::nullopt;
    std::optional<std::string> high = std::nullopt;
    std::optional<std::string> check = std::nullopt;
};

// Appends one "KEY=value" line. An empty string still writes "KEY=", while nullopt writes nothing,
// which lets the cases tell an empty key from a missing one.
void Key(std::string& text, const char* key, const std::optional<std::string>& value) {
    if (value) {
        text.append(key).append("=").append(*value).append("\r\n");
    }
}

// A plan with the given commands as sections [1], [2], ...
std::string PlanText(const SettingKeys& setting, const std::vector<CommandKeys>& commands) {
    std::string text = "[Setting]\r\n";
    Key(text, "TITAL", setting.title);
    Key(text, "COMANDINDEX", setting.runOrder);
    Key(text, "DISP_TYPE", setting.dispType);
    Key(text, "LOOP_NUM", setting.loopNum);
    Key(text, "OPEN_SWITCH_TIME", setting.openSwitchTime);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const CommandKeys& c = commands[i];
        // Section numbers start at 1 while the vector starts at 0, so commands[0] becomes [1]. A
        // run order that names a number above commands.size() therefore points at a missing
        // section.
        text += "\r\n[" + std::to_string(i + 1) + "]\r\n";
        Key(text, "DISCRIPTION", c.description);
        Key(text, "COMMANDTYPE", c.commandType);
        Key(text, "TIMEOUT", c.timeout);
        Key(text, "ATCOMMAND", c.atCommand);
        Key(text, "SETVALUE", c.setValue);
        Key(text, "RETURNVALUE", c.returnValue);
        Key(text, "RECORD", c.record);
        Key(text, "MEASURE", c.measure);
        Key(text, "PATTERN", c.pattern);
        Key(text, "LOW", c.low);
        Key(text, "HIGH", c.high);
        Key(text, "CHECK", c.check);
    }
    return text;
}

// The run order that visits sections 1 to count once each: RunOrder(3) gives "1,2,3", with no
// comma after the last number.
std::string RunOrder(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += std::to_string(i) + (i < count ? "," : "");
    }
    return text;
}

// Takes its argument by value and sorts the copy, so expected and actual lists can be compared
// without depending on the order in which problems were found. Duplicates stay, so the number of
// problems at one place still counts.
template <typename T>
std::vector<T> Sorted(std::vector<T> items) {
    std::sort(items.begin(), items.end());
    return items;
}

// Reduces a report to the places of its problems. Message wording is dropped, so it can change
// without touching the table of cases.
std::vector<Where> ProblemPlaces(const PlanReport& report) {
    std::vector<Where> places;
    for (const PlanProblem& problem : report.problems) {
        places.emplace_back(problem.section, problem.key);
    }
    return Sorted(places);
}

// A tiny JSON reader, strict enough to reject what a JSON parser would: raw control characters
// in strings, unknown escapes, trailing text.
struct Json {
    // There is no kind for booleans: the reader refuses true and false, so a report that starts to
    // use them needs a new kind here and a branch in JsonReader::Value.
    enum class Kind { Null, Number, String, Array, Object };
    Kind kind = Kind::Null;
    long long number = 0;
    std::string text;
    std::vector<Json> items;
    // A vector of pairs rather than a map, because the tests check the order of fields and must be
    // able to notice a name that appears twice.
    std::vector<std::pair<std::string, Json>> fields;

    // The field called name; fails the test when it is missing or appears twice.
    const Json& operator[](const std::string& name) const {
        const Json* found = nullptr;
        for (const auto& [key, value] : fields) {
            if (key == name) {
                // Scanning goes on after a match so that a second field of the same name is
                // noticed; a map or an early return would hide it.
                EXPECT_EQ(found, nullptr) << "field " << name << " appears twice";
                found = &value;
            }
        }
        // A missing field yields a shared Null value instead of a dangling reference. Chained
        // lookups such as json["a"]["b"] then record further failures rather than crash.
        static const Json kMissing;
        EXPECT_NE(found, nullptr) << "no field " << name;
        return found ? *found : kMissing;
    }

    // Field names in the order they stand in the text, so comparing them with a list checks the
    // names, their order and that nothing was added.
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& field : fields) {
            keys.push_back(field.first);
        }
        return keys;
    }
};

// Recursive descent over one string, with m_pos as the shared cursor. Each parsing step returns
// false on failure and leaves the reason in m_error, and the callers pass that false upward. The
// reader keeps a view, so the text must outlive it.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : m_text(text) {}

    // nullopt, with the reason in Error(), when text is not one JSON value.
    std::optional<Json> Read() {
        Json value;
        if (!Value(value)) {
            return std::nullopt;
        }
        SkipSpace();
        // Trailing white space has been skipped, so anything left is a second value or garbage.
        // This is also what refuses "1.5": Number stops after the 1 and the point remains.
        if (m_pos != m_text.size()) {
            Fail("text after the value");
            return std::nullopt;
        }
        return value;
    }

    const std::string& Error() const { return m_error; }

private:
    // Returns false so that a caller can record the reason and give up in one statement. A later
    // call overwrites an earlier reason.
    bool Fail(const std::string& why) {
        m_error = why + " at offset " + std::to_string(m_pos);
        return false;
    }

    void SkipSpace() {
        while (m_pos < m_text.size() &&
               std::string_view(" \t\r\n").find(m_text[m_pos]) != std::string_view::npos) {
            ++m_pos;
        }
    }

    // Consumes c if it is the next character after white space. White space stays skipped even
    // when c is not there, which does no harm between tokens but would lose characters inside a
    // string.
    bool Take(char c) {
        SkipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool Value(Json& out) {
        SkipSpace();
        // Matches a prefix only. For "nullx" the x is left over, and whoever called Value refuses
        // it as a missing comma, bracket or end of text.
        if (m_text.substr(m_pos).starts_with("null")) {
            m_pos += 4;
            out.kind = Json::Kind::Null;
            return true;
        }
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {
            out.kind = Json::Kind::String;
            return String(out.text);
        }
        if (Take('[')) {
            out.kind = Json::Kind::Array;
            if (Take(']')) {
                return true;
            }
            do {
                // The element is added first and filled in place. On failure a half-filled element
                // stays behind, but Read then returns nullopt, so it is not seen.
                out.items.emplace_back();
                if (!Value(out.items.back())) {
                    return false;
                }
            } while (Take(','));
            return Take(']') || Fail("expected ]");
        }
        if (Take('{')) {
            out.kind = Json::Kind::Object;
            if (Take('}')) {
                return true;
            }
            do {
                std::string key;
                // String expects the cursor to be on the opening quote and skips no white space
                // itself, so it has to be done here.
                SkipSpace();
                if (!String(key) || !Take(':')) {
                    // Replaces the reason String may have given, so a broken key is reported as a
                    // missing key rather than, say, an unterminated string.
                    return Fail("expected \"key\":");
                }
                out.fields.emplace_back(key, Json{});
                if (!Value(out.fields.back().second)) {
                    return false;
                }
            } while (Take(','));
            return Take('}') || Fail("expected }");
        }
        // Whatever starts none of the other kinds ends up here, so "expected a value" is the error
        // for unknown words and for an empty text too.
        return Number(out);
    }

    // Reads whole numbers only: an optional minus and then digits.
    bool Number(Json& out) {
        std::size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '-') {
            ++m_pos;
        }
        std::size_t digits = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            ++m_pos;
        }
        // Refuses a missing digit run and leading zeros: "0" and "-0" pass, "007" does not. The
        // first test must come first, since without digits m_text[digits] could lie past the end.
        if (m_pos == digits || (m_text[digits] == '0' && m_pos - digits > 1)) {
            return Fail("expected a value");
        }
        out.kind = Json::Kind::Number;
        out.number = std::stoll(std::string(m_text.substr(start, m_pos - start)));
        return true;
    }

    // Appends the decoded string to out, with the cursor on the opening quote at entry and just
    // past the closing quote on success.
    bool String(std::string& out) {
        if (m_pos >= m_text.size() || m_text[m_pos] != '"') {
            return Fail("expected a string");
        }
        ++m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"') {
                return true;
            }
            // The cast matters where char is signed: a UTF-8 byte such as 0xE4 would be negative
            // there and would be taken for a control character.
            if (static_cast<unsigned char>(c) < 0x20) {
                return Fail("raw control character in a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size()) {
                // Leaves the loop, so a backslash as the last character ends in the "unterminated
                // string" failure below. The breaks inside the switch leave only the switch.
                break;
            }
            char e = m_text[m_pos++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (m_pos + 4 > m_text.size()) {
                        return Fail("short \\u escape");
                    }
                    std::string hex(m_text.substr(m_pos, 4));
                    // Checked by hand because std::stoul is more lenient: it accepts leading
                    // blanks, a sign or "0x", and stops quietly at the first character that is no
                    // digit.
                    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                        return Fail("bad \\u escape");
                    }
                    m_pos += 4;
                    unsigned code = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
                    if (code >= 0xD800 && code <= 0xDFFF) {
                        return Fail("surrogate escape");  // the inspector never needs one
                    }
                    AppendUtf8(out, code);
                    break;
                }
                default:
                    return Fail("unknown escape");
            }
        }
        return Fail("unterminated string");
    }

    // Encodes one code point in one, two or three bytes. Four hex digits reach 0xFFFF at most, so
    // no four-byte form is needed. Example: 0x4FE1 gives 0xE0|4 = E4, 0x80|0x3F = BF and 0x80|0x21
    // = A1.
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // A view, not a copy; a temporary string passed to the constructor would be gone by the time
    // Read runs.
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::string m_error;
};

// The report's JSON, checked to be UTF-8 and well-formed before a field is looked at.
Json ParseReport(const PlanReport& report) {
    std::string text = ReportAsJson(report);
    EXPECT_TRUE(platform::IsValidUtf8(text)) << text;
    JsonReader reader(text);
    std::optional<Json> json = reader.Read();
    EXPECT_TRUE(json.has_value()) << reader.Error() << "\n" << text;
    // When reading fails, the test is already marked as failed and gets a Null value, so its
    // lookups go on without touching an empty optional.
    return json.value_or(Json{});
}

// Does not derive from ::testing::Test, so that suites can combine it with either Test or
// TestWithParam. TestWithParam has a Test base of its own, and a second one would make the fixture
// ambiguous.
class PlanFixture {
protected:
    // Writes the plan as test.ini and inspects it. A plan full of problems must still yield a
    // report; getting none is a test failure here, and the default report returned then keeps the
    // caller running.
    PlanReport Inspect(const std::string& plan) {
        std::string path = m_folder.Write("test.ini", plan);
        int error = 0;
        std::optional<PlanReport> report = InspectPlan(path, &error);
        EXPECT_TRUE(report.has_value()) << "errno " << error;
        return report.value_or(PlanReport{});
    }

    TempDir m_folder;
};

// Problems the inspector must report, one plan per row.
struct ProblemCase {
    const char* name;
    std::string plan;
    std::vector<Where> problems;
    std::size_t commands;  // entries in the command list, the stop entry included
};

// The limits on either side of the length check: a value of 259 bytes passes, one of 260 is
// reported.
const std::string k260(260, 'x');
const std::string k259(259, 'x');

CommandKeys WithType(std::string type) {
    CommandKeys c;
    c.commandType = std::move(type);
    return c;
}

// The inspector joins the two as "AT=1" and sends the command alone when setValue is empty. A
// nullopt atCommand leaves the key out, which is a different case from an empty one.
CommandKeys WithAtCommand(std::optional<std::string> atCommand, std::string setValue = "") {
    CommandKeys c;
    c.atCommand = std::move(atCommand);
    c.setValue = std::move(setValue);
    return c;
}

// Each row gives a plan, the places where problems are expected in any order, and the length of
// the command list. The length shows whether a problem ends the run or is merely reported.
std::vector<ProblemCase> ProblemCases() {
    std::vector<ProblemCase> rows;
    auto add = [&rows](const char* name, std::string plan, std::vector<Where> problems,
                       std::size_t commands) {
        rows.push_back({name, std::move(plan), std::move(problems), commands});
    };
    auto setting = [](const char* key) { return Where{std::nullopt, key}; };
    auto command = [](int section, const char* key) { return Where{section, key}; };

    add("Clean", PlanText({}, {CommandKeys{}}), {}, 1);
    add("CleanCommandLayoutTypesZeroToTwo",
        PlanText({.runOrder = "1,2,3", .dispType = "1"},
                 {WithType("0"), WithType("1"), WithType("2")}),
        {}, 3);
    // Plain \n line ends are used here as well, while PlanText writes \r\n, so both kinds are
    // read.
    add("NamesInAnyCase",
        "[setting]\ntital=x\ncomandindex=1\ndisp_type=0\nloop_num=1\n[1]\natcommand=AT\n"
        "commandtype=1\n",
        {}, 1);

    add("EmptyRunOrder", PlanText({.runOrder = ""}, {CommandKeys{}}), {setting("COMANDINDEX")}, 0);
    add("RunOrderOfCommasOnly", PlanText({.runOrder = ",,,"}, {CommandKeys{}}),
        {setting("COMANDINDEX")}, 0);
    // Section 7 does not exist, so the list holds section 1 and the stop entry for 7. Section 2
    // comes after the stop and is not reached, which gives 2 entries.
    add("RunOrderNamesMissingSection",
        PlanText({.runOrder = "1,7,2"}, {CommandKeys{}, CommandKeys{}}), {{7, std::nullopt}}, 2);
    // The third section has the bad type 9, yet no problem is expected for it, because the run
    // stops at the empty command in section 2.
    add("EmptyAtCommandStops",
        PlanText({.runOrder = "1,2,3"}, {CommandKeys{}, WithAtCommand(""), WithType("9")}),
        {command(2, "ATCOMMAND")}, 2);
    add("BlankAtCommandStops", PlanText({}, {WithAtCommand("   ")}), {command(1, "ATCOMMAND")}, 1);
    add("MissingAtCommandStops", PlanText({}, {WithAtCommand(std::nullopt)}),
        {command(1, "ATCOMMAND")}, 1);
    // The second [1] holds a good command. If it replaced the first or was merged into it, the
    // expected problem would vanish.
    add("FirstOfTwoSameSectionsCounts",
        PlanText({}, {WithAtCommand("")}) + "[1]\r\nATCOMMAND=AT\r\nCOMMANDTYPE=1\r\n",
        {command(1, "ATCOMMAND")}, 1);

    add("ThirtyEntries", PlanText({.runOrder = RunOrder(30)}, std::vector<CommandKeys>(30)), {},
        30);
    // One entry too many is a problem of the run order itself, and the list is cut to the first
    // 30.
    add("ThirtyOneEntries", PlanText({.runOrder = RunOrder(31)}, std::vector<CommandKeys>(31)),
        {setting("COMANDINDEX")}, 30);

    add("Title259Bytes", PlanText({.title = k259}, {CommandKeys{}}), {}, 1);
    add("Title260Bytes", PlanText({.title = k260}, {CommandKeys{}}), {setting("TITAL")}, 1);
    // One digit and 259 commas make 260 bytes that still name a single section, so length is
    // tested apart from the number of entries.
    add("RunOrder260Bytes", PlanText({.runOrder = "1" + std::string(259, ',')}, {CommandKeys{}}),
        {setting("COMANDINDEX")}, 1);
    add("Description260Bytes", PlanText({}, {CommandKeys{.description = k260}}),
        {command(1, "DISCRIPTION")}, 1);
    add("ReturnValue260Bytes", PlanText({}, {CommandKeys{.returnValue = k260}}),
        {command(1, "RETURNVALUE")}, 1);
    // The value takes 261 bytes in the file, but the quotes around it do not count, which leaves
    // the permitted 259.
    add("QuotedValueMeasuredWithoutQuotes",
        PlanText({}, {CommandKeys{.returnValue = "\"" + k259 + "\""}}), {}, 1);

    // The limit is on the joined text: "AT", "=" and 124 digits make 127 bytes. One digit more
    // gives 128, which is reported under ATCOMMAND although SETVALUE supplies the length.
    add("Send127Bytes", PlanText({}, {WithAtCommand("AT", std::string(124, '1'))}), {}, 1);
    add("Send128Bytes", PlanText({}, {WithAtCommand("AT", std::string(125, '1'))}),
        {command(1, "ATCOMMAND")}, 1);
    add("AtCommand128BytesAlone", PlanText({}, {WithAtCommand(std::string(128, 'A'))}),
        {command(1, "ATCOMMAND")}, 1);
    // Two separate limits are broken: SETVALUE is too long as a value, and the text joined from it
    // is too long to send. In the next row both faults fall on ATCOMMAND, so the same place is
    // expected twice.
    add("SetValue260BytesIsCutAndTooLong", PlanText({}, {WithAtCommand("AT", k260)}),
        {command(1, "SETVALUE"), command(1, "ATCOMMAND")}, 1);
    add("AtCommand260BytesIsCutAndTooLong", PlanText({}, {WithAtCommand(k260)}),
        {command(1, "ATCOMMAND"), command(1, "ATCOMMAND")}, 1);

    add("DispTypeTwo", PlanText({.dispType = "2"}, {CommandKeys{}}), {setting("DISP_TYPE")}, 1);
    add("DispTypeNegative", PlanText({.dispType = "-1"}, {CommandKeys{}}), {setting("DISP_TYPE")},
        1);
    add("DispTypeMissing", PlanText({.dispType = std::nullopt}, {CommandKeys{}}),
        {setting("DISP_TYPE")}, 1);

    // The off time matters once the plan loops. Missing, empty and negative values are problems
    // then, zero is allowed, and with a single loop the key may be left out.
    add("LoopWithoutOffTime",
        PlanText({.loopNum = "2", .openSwitchTime = std::nullopt}, {CommandKeys{}}),
        {setting("OPEN_SWITCH_TIME")}, 1);
    add("LoopWithEmptyOffTime", PlanText({.loopNum = "2", .openSwitchTime = ""}, {CommandKeys{}}),
        {setting("OPEN_SWITCH_TIME")}, 1);
    add("LoopWithNegativeOffTime",
        PlanText({.loopNum = "5", .openSwitchTime = "-1"}, {CommandKeys{}}),
        {setting("OPEN_SWITCH_TIME")}, 1);
    add("LoopWithZeroOffTime", PlanText({.loopNum = "2", .openSwitchTime = "0"}, {CommandKeys{}}),
        {}, 1);
    add("SingleWithoutOffTime",
        PlanText({.loopNum = "1", .openSwitchTime = std::nullopt}, {CommandKeys{}}), {}, 1);

    add("CommandTypeThree", PlanText({}, {WithType("3")}), {command(1, "COMMANDTYPE")}, 1);
    add("CommandTypeNegative", PlanText({}, {WithType("-1")}), {command(1, "COMMANDTYPE")}, 1);
    add("CommandTypeMissing", PlanText({}, {CommandKeys{.commandType = std::nullopt}}),
        {command(1, "COMMANDTYPE")}, 1);

    // The later of two different sections with the same name is the one reported. Running one
    // section twice, as in "1,1" below, is not a duplicate.
    add("RecordNameTwice",
        PlanText({.runOrder = "1,2"},
                 {CommandKeys{.record = "IMEI"}, CommandKeys{.record = "IMEI"}}),
        {command(2, "RECORD")}, 2);
    add("RecordNamesDiffer",
        PlanText({.runOrder = "1,2"}, {CommandKeys{.record = "IMEI"}, CommandKeys{.record = "FW"}}),
        {}, 2);
    add("RecordSectionRunTwice", PlanText({.runOrder = "1,1"}, {CommandKeys{.record = "IMEI"}}), {},
        2);
    // This name is refused on its own account, so both sections are reported, the first one
    // included; an ordinary duplicate would report just section 2.
    add("RecordNameOfTheImeiSource",
        PlanText({.runOrder = "1,2"},
                 {CommandKeys{.record = "imeiSource"}, CommandKeys{.record = "imeiSource"}}),
        {command(1, "RECORD"), command(2, "RECORD")}, 2);

    add("Measures",
        PlanText(
            {.runOrder = "1,2"},
            {CommandKeys{.measure = "RSSI", .pattern = "CSQ: (\\d+),", .low = "10", .high = "31"},
             CommandKeys{.check = "IMEI"}}),
        {}, 2);
    // The pattern has an unclosed group. The next row compiles but captures nothing, and a measure
    // needs a group to take its value from.
    add("MeasurePatternRE2Refuses", PlanText({}, {CommandKeys{.measure = "R", .pattern = "(\\d"}}),
        {command(1, "PATTERN")}, 1);
    add("MeasurePatternWithoutAGroup",
        PlanText({}, {CommandKeys{.measure = "R", .pattern = "\\d+"}}), {command(1, "PATTERN")}, 1);
    // Both limits are valid numbers here; only their order is wrong, and the problem is placed on
    // LOW.
    add("MeasureLowAboveHigh", PlanText({}, {CommandKeys{.measure = "R", .low = "9", .high = "1"}}),
        {command(1, "LOW")}, 1);
    add("MeasureHighNotANumber", PlanText({}, {CommandKeys{.measure = "R", .high = "many"}}),
        {command(1, "HIGH")}, 1);
    add("CheckUnknown", PlanText({}, {CommandKeys{.check = "IMSI"}}), {command(1, "CHECK")}, 1);
    // The same keys are accepted on type 1, the default in CommandKeys, so the type alone causes
    // the problem in this row and the next.
    add("MeasureOnTypeZero", PlanText({}, {CommandKeys{.commandType = "0", .measure = "R"}}),
        {command(1, "MEASURE")}, 1);
    add("CheckOnTypeZero", PlanText({}, {CommandKeys{.commandType = "0", .check = "IMEI"}}),
        {command(1, "CHECK")}, 1);
    add("MeasureNameInTwoSections",
        PlanText({.runOrder = "1,2"}, {CommandKeys{.measure = "R"}, CommandKeys{.measure = "R"}}),
        {command(2, "MEASURE")}, 2);
    add("MeasureSectionRunTwice", PlanText({.runOrder = "1,1"}, {CommandKeys{.measure = "R"}}), {},
        2);

    // One fault must not hide another: the display type, the type of section 1 and the missing
    // section 4 are all reported. The bad type does not stop the run, so the list has sections 1,
    // 2 and the stop entry.
    add("SeveralAtOnce",
        PlanText({.runOrder = "1,2,4", .dispType = "7"}, {WithType("5"), CommandKeys{}}),
        {setting("DISP_TYPE"), command(1, "COMMANDTYPE"), {4, std::nullopt}}, 3);
    return rows;
}

class PlanProblems : public PlanFixture, public ::testing::TestWithParam<ProblemCase> {};

TEST_P(PlanProblems, AreReportedWhereTheyAre) {
    PlanReport report = Inspect(GetParam().plan);
    // Both sides are sorted, so the order in which the inspector finds problems is left open while
    // their number and places are fixed.
    EXPECT_EQ(ProblemPlaces(report), Sorted(GetParam().problems));
    EXPECT_EQ(report.commands.size(), GetParam().commands);
    for (const PlanProblem& problem : report.problems) {
        EXPECT_FALSE(problem.message.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlanProblems, ::testing::ValuesIn(ProblemCases()),
                         RowName<ProblemCase>);

// The command list as a pass reads it.
class PlanCommands : public PlanFixture, public ::testing::Test {};

// Section 9 is missing, so the run ends there. The run order keeps all three numbers although the
// list has two entries, and the stop entry keeps its position, counted from 1.
TEST_F(PlanCommands, StopEntryIsListedLastWithNothingToSend) {
    PlanReport report = Inspect(
        PlanText({.runOrder = "1,9,2"}, {CommandKeys{.atCommand = "AT+CSQ", .setValue = "1"}, {}}));
    // ASSERT rather than EXPECT, since the lines below index the list and must not run when it is
    // shorter.
    ASSERT_EQ(report.commands.size(), 2u);
    EXPECT_EQ(report.runOrder, (std::vector<int>{1, 9, 2}));
    const PlanCommand& stop = report.commands[1];
    EXPECT_EQ(stop.position, 2);
    EXPECT_EQ(stop.section, 9);
    EXPECT_EQ(stop.atCommand, "");
    EXPECT_EQ(stop.sent, "");
}

TEST_F(PlanCommands, ThirtyFirstEntryIsNotRun) {
    PlanReport report = Inspect(PlanText({.runOrder = RunOrder(31)}, std::vector<CommandKeys>(31)));
    // The parsed run order is cut to 30 as well, not just the command list.
    EXPECT_EQ(report.runOrder.size(), 30u);
    ASSERT_FALSE(report.commands.empty());
    EXPECT_EQ(report.commands.back().section, 30);
}

TEST_F(PlanCommands, SentTextIsKeptWhole) {
    // The send check needs the whole text; cutting it to the send buffer would hide the fault.
    PlanReport report = Inspect(PlanText({}, {WithAtCommand("AT", std::string(200, '1'))}));
    ASSERT_EQ(report.commands.size(), 1u);
    EXPECT_EQ(report.commands[0].sent, "AT=" + std::string(200, '1'));
}

// Files that cannot be read are not plans.
TEST(InspectPlanFile, MissingFileIsNoReport) {
    TempDir folder;
    int error = 0;
    EXPECT_FALSE(InspectPlan((folder.Path() / "test.ini").string(), &error));
    // The reason comes back as an errno value through the pointer, and the optional stays empty.
    EXPECT_EQ(error, ENOENT);
}

TEST(InspectPlanFile, FolderIsNoReport) {
    TempDir folder;
    int error = 0;
    EXPECT_FALSE(InspectPlan(folder.Path().string(), &error));
    EXPECT_EQ(error, EISDIR);
}

TEST(InspectPlanFile, EmptyFileIsAnEmptyPlan) {
    TempDir folder;
    // The error pointer may be left out. An empty file is readable and so yields a report; what is
    // wrong with it appears among the problems.
    std::optional<PlanReport> report = InspectPlan(folder.Write("test.ini", ""));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->commands.empty());
}

// Paths that name no plan-sized regular file are refused at once, never read without end.
struct RefusedCase {
    const char* name;
    int error;
};

// Kept apart from PlanFixture, whose Inspect treats a missing report as a failure, while here a
// missing report is the expected result.
class RefusedFile : public ::testing::TestWithParam<RefusedCase> {
protected:
    // The path of the row's file, made in m_folder.
    std::string Make(const std::string& name) {
        std::string path = m_folder.PathOf("test.ini");
        // The row name selects what is made, so a name changed in the table must be changed here
        // too; an unknown name falls through to a path where nothing was created.
        if (name == "NamedPipeWithoutWriter") {
            // Opening a pipe for reading normally waits until a writer opens it, and none does
            // here. An inspector that opened it in the usual blocking way would hang the test.
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        } else if (name == "EndlessDevice") {
            // Reading this device never reaches an end of file, so the refusal cannot depend on
            // having read the content.
            return "/dev/zero";
        } else if (name == "LargerThanTheCap") {
            m_folder.Write("test.ini", "[Setting]\r\nCOMANDINDEX=1\r\n");
            // One byte past 64 MiB: 64 << 20 is 67108864, so the file is 67108865 bytes long. Its
            // start is a valid plan, which leaves the size as the reason to refuse it.
            fs::resize_file(path, (std::uintmax_t{64} << 20) + 1);  // sparse: costs no disk
        }
        return path;
    }

    TempDir m_folder;
};

TEST_P(RefusedFile, IsNoReport) {
    int error = 0;
    EXPECT_FALSE(InspectPlan(Make(GetParam().name), &error));
    EXPECT_EQ(error, GetParam().error) << std::strerror(error);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedFile,
                         ::testing::Values(RefusedCase{"NamedPipeWithoutWriter", EINVAL},
                                           RefusedCase{"EndlessDevice", EINVAL},
                                           RefusedCase{"LargerThanTheCap", EFBIG}),
                         RowName<RefusedCase>);

// A file that is no plan says so first, then lists what follows from it.
struct NotAPlanCase {
    const char* name;
    // A std::string rather than a const char*, because some rows contain zero bytes that would end
    // a C string early.
    std::string bytes;
    const char* says;  // in the first problem's message
};

class NotAPlan : public PlanFixture, public ::testing::TestWithParam<NotAPlanCase> {};

TEST_P(NotAPlan, FirstProblemSaysSo) {
    PlanReport report = Inspect(GetParam().bytes);
    ASSERT_FALSE(report.problems.empty());
    // Taken from the unsorted list, because the order matters here: the problem about the file as
    // a whole must come before those that follow from it.
    const PlanProblem& first = report.problems.front();
    EXPECT_EQ(first.section, std::nullopt);
    EXPECT_EQ(first.key, std::nullopt);
    EXPECT_NE(first.message.find(GetParam().says), std::string::npos) << first.message;
    // A problem with neither section nor key is labelled "file" in the text report.
    EXPECT_NE(ReportAsText(report).find("  file: " + first.message), std::string::npos);
    EXPECT_TRUE(report.commands.empty());
}

// Puts a byte-order mark in front and widens each character with a zero byte: 'A' becomes 41 00 in
// little-endian and 00 41 in big-endian. That is correct for ASCII input only.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string text = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        text += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return text;
}

// A runnable plan in plain ASCII, so in the UTF-16 rows the encoding is the only thing wrong with
// the file.
const std::string kSmallPlan = "[Setting]\r\nCOMANDINDEX=1\r\n[1]\r\nATCOMMAND=AT\r\n";

// The Binary row passes its length, 17, because the literal contains zero bytes. It is split after
// \x7F because a hex escape takes every hex digit that follows, and the E of ELF is one.
INSTANTIATE_TEST_SUITE_P(
    Table, NotAPlan,
    ::testing::Values(NotAPlanCase{"Empty", "", "empty"},
                      NotAPlanCase{"LoneByteOrderMark", "\xEF\xBB\xBF", "only a byte-order mark"},
                      NotAPlanCase{"Utf16LittleEndian", Utf16(kSmallPlan, false), "UTF-16"},
                      NotAPlanCase{"Utf16BigEndian", Utf16(kSmallPlan, true), "UTF-16"},
                      NotAPlanCase{"Binary",
                                   std::string("\x7F"
                                               "ELF\x02\x01\x01\0\0\0[1]\nA=B",
                                               17),
                                   "binary"},
                      NotAPlanCase{"TextWithoutSetting", "[1]\r\nATCOMMAND=AT\r\n",
                                   "no [Setting] section"}),
    RowName<NotAPlanCase>);

// A UTF-8 byte-order mark and a lower-case header must not hide [Setting]. Other problems may be
// reported, but each has to name a section or key, unlike the file-level one tested above.
TEST_F(PlanCommands, PlanWithSettingIsNotCalledNoPlan) {
    PlanReport report = Inspect("\xEF\xBB\xBF[setting]\r\nDISP_TYPE=0\r\n");
    for (const PlanProblem& problem : report.problems) {
        EXPECT_TRUE(problem.section || problem.key) << problem.message;
    }
}

// The off time the station uses, said where the plan leaves it out.
struct OffTimeCase {
    const char* name;
    std::optional<std::string> value;
    const char* line;  // of the text report
};

class OffTime : public PlanFixture, public ::testing::TestWithParam<OffTimeCase> {};

// Uses three loops so that the off time matters. The text report and the problem message must
// agree on the 3000 ms used when the value is missing or negative.
TEST_P(OffTime, SaysWhatTheStationWaits) {
    PlanReport report =
        Inspect(PlanText({.loopNum = "3", .openSwitchTime = GetParam().value}, {CommandKeys{}}));
    std::string text = ReportAsText(report);
    EXPECT_NE(text.find(GetParam().line), std::string::npos) << text;
    for (const PlanProblem& problem : report.problems) {
        EXPECT_EQ(problem.message.find("undefined"), std::string::npos) << problem.message;
        // Applies only if such a problem exists, so the row with a valid value passes through the
        // loop without this check.
        if (problem.key == std::optional<std::string>("OPEN_SWITCH_TIME")) {
            EXPECT_NE(problem.message.find("3000 ms"), std::string::npos) << problem.message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OffTime,
    ::testing::Values(
        OffTimeCase{"Missing", std::nullopt,
                    "Off time:         OPEN_SWITCH_TIME missing, the station uses 3000 ms\n"},
        OffTimeCase{"Negative", "-20",
                    "Off time:         OPEN_SWITCH_TIME -20, the station uses 3000 ms\n"},
        OffTimeCase{"Given", "1500", "Off time:         OPEN_SWITCH_TIME 1500 ms\n"}),
    RowName<OffTimeCase>);

// JSON of a small plan, field by field.
class PlanJson : public PlanFixture, public ::testing::Test {};

// Runs section 2 before section 1, so position and section number differ in every entry and a
// mix-up of the two would show.
TEST_F(PlanJson, SmallPlanFieldByField) {
    Json json = ParseReport(Inspect(PlanText({.title = "Line 4",
                                              .runOrder = "2,1",
                                              .dispType = "1",
                                              .loopNum = "3",
                                              .openSwitchTime = "2500"},
                                             {CommandKeys{.description = "SMS format",
                                                          .commandType = "0",
                                                          .timeout = "0",
                                                          .atCommand = "AT+CMGF",
                                                          .setValue = "1",
                                                          .returnValue = ""},
                                              CommandKeys{.description = "SIM ready",
                                                          .commandType = "1",
                                                          .timeout = "3000",
                                                          .atCommand = "AT+CPIN?",
                                                          .setValue = "",
                                                          .returnValue = "READY",
                                                          .record = "SIM",
                                                          .measure = "SIM.n",
                                                          .low = "1"}})));

    EXPECT_EQ(json.Keys(),
              (std::vector<std::string>{"title", "dispType", "loopNum", "openSwitchTime",
                                        "runOrderText", "runOrder", "commands", "problems"}));
    EXPECT_EQ(json["title"].text, "Line 4");
    EXPECT_EQ(json["dispType"].number, 1);
    EXPECT_EQ(json["loopNum"].number, 3);
    EXPECT_EQ(json["openSwitchTime"].number, 2500);
    EXPECT_EQ(json["runOrderText"].text, "2,1");
    const Json& order = json["runOrder"];
    ASSERT_EQ(order.kind, Json::Kind::Array);
    ASSERT_EQ(order.items.size(), 2u);
    EXPECT_EQ(order.items[0].number, 2);
    EXPECT_EQ(order.items[1].number, 1);
    EXPECT_EQ(json["problems"].kind, Json::Kind::Array);
    EXPECT_TRUE(json["problems"].items.empty());

    const Json& commands = json["commands"];
    ASSERT_EQ(commands.items.size(), 2u);
    struct Expected {
        long long position, section;
        const char* description;
        long long commandType, timeout;
        const char *atCommand, *setValue, *returnValue, *sent;
        // Covers both RECORD and MEASURE, since section 2 sets the two keys together and section 1
        // sets neither.
        bool recorded;
    };
    // In run order, so section 2 comes first. The timeout of 0 in section 1 is expected as 5000 in
    // the report.
    const Expected expected[] = {
        {1, 2, "SIM ready", 1, 3000, "AT+CPIN?", "", "READY", "AT+CPIN?", true},
        {2, 1, "SMS format", 0, 5000, "AT+CMGF", "1", "", "AT+CMGF=1", false},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        const Json& c = commands.items[i];
        const Expected& e = expected[i];
        // Both entries must have the same fields: a key the plan leaves out appears as null and is
        // not dropped, so readers of the JSON can rely on a fixed layout.
        EXPECT_EQ(c.Keys(),
                  (std::vector<std::string>{"position", "section", "description", "commandType",
                                            "timeout", "atCommand", "setValue", "returnValue",
                                            "sent", "record", "measure"}));
        EXPECT_EQ(c["position"].number, e.position);
        EXPECT_EQ(c["section"].number, e.section);
        EXPECT_EQ(c["description"].text, e.description);
        EXPECT_EQ(c["commandType"].number, e.commandType);
        EXPECT_EQ(c["timeout"].number, e.timeout);
        EXPECT_EQ(c["atCommand"].text, e.atCommand);
        EXPECT_EQ(c["setValue"].text, e.setValue);
        EXPECT_EQ(c["returnValue"].text, e.returnValue);
        EXPECT_EQ(c["sent"].text, e.sent);
        if (e.recorded) {
            const Json& measure = c["measure"];
            EXPECT_EQ(measure.Keys(), (std::vector<std::string>{"name", "pattern", "low", "high",
                                                                "unit", "check"}));
            EXPECT_EQ(measure["name"].text, "SIM.n");
            // Limits are carried as the text from the plan, not as JSON numbers, hence text and
            // not number is compared.
            EXPECT_EQ(measure["low"].text, "1");
            EXPECT_EQ(measure["high"].kind, Json::Kind::Null);
        } else {
            EXPECT_EQ(c["measure"].kind, Json::Kind::Null);
        }
        if (e.recorded) {
            EXPECT_EQ(c["record"].text, "SIM");
        } else {
            EXPECT_EQ(c["record"].kind, Json::Kind::Null);
        }
    }
}

// Expects one problem of each shape: a key in [Setting] has a null section, a key in a command has
// both parts, and a missing section has a null key.
TEST_F(PlanJson, ProblemsCarryNullForSettingAndWholeSection) {
    Json json =
        ParseReport(Inspect(PlanText({.runOrder = "1,4", .dispType = "2"}, {WithType("7")})));
    const Json& problems = json["problems"];
    ASSERT_EQ(problems.items.size(), 3u);
    std::vector<std::string> seen;
    for (const Json& p : problems.items) {
        EXPECT_EQ(p.Keys(), (std::vector<std::string>{"section", "key", "message"}));
        EXPECT_EQ(p["message"].kind, Json::Kind::String);
        EXPECT_FALSE(p["message"].text.empty());
        const Json& section = p["section"];
        const Json& key = p["key"];
        // Joins each place into one string, for example "null/DISP_TYPE" or "4/null", so the three
        // can be sorted and compared at once.
        seen.push_back(
            (section.kind == Json::Kind::Null ? "null" : std::to_string(section.number)) + "/" +
            (key.kind == Json::Kind::Null ? "null" : key.text));
    }
    EXPECT_EQ(Sorted(seen),
              Sorted(std::vector<std::string>{"null/DISP_TYPE", "1/COMMANDTYPE", "4/null"}));
}

// Text values reach JSON as Unicode with every character escaped as JSON needs.
struct EscapeCase {
    const char* name;
    std::string description;  // bytes in the file
    std::string setValue;
    std::string wantDescription;  // UTF-8 after reading the JSON back
    std::string wantSent;
};

// The rows with \x escapes such as \xD0\xC5 hold GBK bytes and expect the same words in UTF-8,
// while text that is already UTF-8 must come through unchanged. Where setValue is empty, the text
// sent is expected without an equals sign.
std::vector<EscapeCase> EscapeCases() {
    return {
        {"Quotes", "say \"hi\"", "1,\"13800\",129", "say \"hi\"", "AT+X=1,\"13800\",129"},
        {"Backslashes", "C:\\plans\\a.ini", "\\\\", "C:\\plans\\a.ini", "AT+X=\\\\"},
        {"Tab", "a\tb", "1\t2", "a\tb", "AT+X=1\t2"},
        {"ControlCharacters", "a\x01z\x1F\x7F", "\x02", "a\x01z\x1F\x7F", "AT+X=\x02"},
        {"Utf8KeptAsIs", "信号质量", "", "信号质量", "AT+X"},
        {"Gbk", "\xD0\xC5\xBA\xC5\xD6\xCA\xC1\xBF", "\xCA\xFD\xBE\xDD", "信号质量", "AT+X=数据"},
        {"GbkWithAscii", "SIM\xBF\xA8", "", "SIM卡", "AT+X"},
    };
}

class JsonEscaping : public PlanFixture, public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscaping, ReadsBackAsUnicode) {
    const EscapeCase& row = GetParam();
    // The description bytes serve as the title too, so a [Setting] value and a command value both
    // go through the conversion. ParseReport refuses raw control characters, so the control
    // character row passes only if they were escaped.
    Json json = ParseReport(Inspect(PlanText(
        {.title = row.description},
        {CommandKeys{
            .description = row.description, .atCommand = "AT+X", .setValue = row.setValue}})));
    EXPECT_EQ(json["title"].text, row.wantDescription);
    ASSERT_EQ(json["commands"].items.size(), 1u);
    const Json& command = json["commands"].items[0];
    EXPECT_EQ(command["description"].text, row.wantDescription);
    EXPECT_EQ(command["sent"].text, row.wantSent);
}

INSTANTIATE_TEST_SUITE_P(Table, JsonEscaping, ::testing::ValuesIn(EscapeCases()),
                         RowName<EscapeCase>);

}  // namespace
