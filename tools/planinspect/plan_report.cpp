/*
 * Reads a test plan as the station does and records what its writer should know before running it.
 * InspectPlan loads the file's text, opens the same path as a CProfile, then goes through
 * [Setting], the run order and the commands in the order they run, filling one PlanReport. A
 * single PlanChecker lives through the whole inspection, because it writes to that report and
 * remembers names used by earlier commands. Values come from the CProfile, whereas the whole-file
 * and length checks look at the raw text. Reading ends at the first command where a pass would
 * stop.
 */
#include "tools/planinspect/plan_report.h"

#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "platform/ini_text.h"
#include "platform/profile_cache.h"
#include "results/common/pass_record.h"
#include "support/profile.h"
#include "testrun/measure_keys.h"
#include "testrun/plan_keys.h"
#include "testrun/run_plan.h"

namespace {

// Holds a reference to the report, so the report must outlive the checker. Its shared pointer
// keeps the text and the index alive while the checks look at them.
class PlanChecker {
public:
    PlanChecker(std::shared_ptr<const platform::ProfileText> file, PlanReport& report)
        : m_file(std::move(file)), m_report(report) {}

    void Add(std::optional<int> section, const char* key, std::string message) {
        std::optional<std::string> keyName;
        if (key) {
            keyName = key;
        }
        m_report.problems.push_back({section, keyName, std::move(message)});
    }

    bool HasSection(const char* name) const { return m_file->index.HasSection(name); }

    // A file without [Setting] is no plan at all: say so first, and why when it shows.
    void CheckIsPlan() {
        if (HasSection(kSettingSection)) {
            return;
        }
        std::string_view text = m_file->text;
        std::string why;
        // UTF-16 is tested before IsBinary: plain Latin letters carry a zero byte each in UTF-16,
        // so such a file would otherwise be called binary and the advice to save it as UTF-8 would
        // be lost.
        if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
            why =
                "the file is UTF-16 text; the station reads a plan as UTF-8 or GBK bytes and "
                "finds none of its keys: save it as UTF-8";
        } else if (text.empty()) {
            why = "the file is empty: it is not a test plan (no [Setting] section)";
        } else if (text == "\xEF\xBB\xBF") {
            why =
                "the file holds only a byte-order mark: it is not a test plan (no [Setting] "
                "section)";
        } else if (IsBinary(text)) {
            why =
                "the file holds binary data, not text: it is not a test plan (no [Setting] "
                "section)";
        } else {
            why = "no [Setting] section: this is not a test plan";
        }
        Add(std::nullopt, nullptr, std::move(why));
    }

    // Text keys land in 260-byte fields: say so when the file's value does not fit.
    // A second section that keeps its reply under the same name replaces the first's value.
    // What the station would refuse when the command is reached, and a name measured twice.
    void CheckMeasure(int section, int commandType, const measure::MeasureKeys& keys) {
        if (!keys.Any()) {
            return;
        }
        measure::RuleError error;
        if (!measure::ReadMeasureRule(keys, &error)) {
            Add(section, error.key, error.message);
        }
        // This comes on top of any error in the rule itself. When both keys are given, the problem
        // is put on MEASURE.
        if (commandType == 0 && (keys.measure || keys.check)) {
            Add(section, keys.measure ? kKeyMeasure : kKeyCheck,
                "a command of type 0 is never answered: there is no reply to judge");
        }
        if (keys.measure) {
            // A section run twice measures the same again, as it records the same again.
            auto [first, added] = m_measureNames.emplace(*keys.measure, section);
            if (!added && first->second != section) {
                Add(section, kKeyMeasure,
                    "\"" + *keys.measure + "\" is measured by [" + std::to_string(first->second) +
                        "] already");
            }
        }
    }

    // The reserved name is reported and not remembered. For other names the map keeps the first
    // section that used it, as emplace leaves an existing entry alone: when sections 2, 5 and 7
    // share a name, 5 and 7 are both reported against 2, and running 2 again reports nothing.
    void CheckRecordName(int section, const std::string& name) {
        if (name == results::kImeiSourceAttribute) {
            Add(section, kKeyRecord,
                "RECORD name \"" + name +
                    "\" is the station's own: it says where the IMEI came from, and no reply is "
                    "kept under it");
            return;
        }
        auto [first, added] = m_recordNames.emplace(name, section);
        if (!added && first->second != section) {
            Add(section, kKeyRecord,
                "RECORD name \"" + name + "\" is also kept by [" + std::to_string(first->second) +
                    "]: this reply replaces that one");
        }
    }

    // Looks at the value in the index, since a copy cut to fit its buffer can no longer show its
    // real length. One byte goes to the terminator, so a 260-byte field holds 259 bytes and a
    // value of 260 is reported. An absent key is no problem here.
    void CheckLength(std::optional<int> section, const char* sectionName, const char* key) {
        std::optional<std::string_view> value = m_file->index.Find(sectionName, key);
        if (value && value->size() > kPlanTextSize - 1) {
            Add(section, key,
                "value is " + std::to_string(value->size()) + " bytes; the station keeps only " +
                    std::to_string(kPlanTextSize - 1));
        }
    }

private:
    // Zero bytes and control codes other than tab, CR, LF and form feed never stand in a plan.
    static bool IsBinary(std::string_view text) {
        for (char c : text) {
            // Through unsigned char, so that bytes from 0x80 up, which UTF-8 and GBK text may
            // hold, are not negative and do not count as control codes.
            auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') || byte == 0x7F) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<const platform::ProfileText> m_file;
    std::map<std::string, int> m_recordNames;
    std::map<std::string, int> m_measureNames;
    PlanReport& m_report;
};

void ReadSettings(CProfile& profile, PlanChecker& checker, PlanReport& report) {
    char title[kPlanTextSize] = {};
    profile.ReadStringBuffer(kSettingSection, kKeyTitle, title);
    report.title = title;
    profile.ReadInt(kSettingSection, kKeyDispType, &report.dispType);
    profile.ReadInt(kSettingSection, kKeyLoopNum, &report.loopNum);
    profile.ReadInt(kSettingSection, kKeyOpenSwitchTime, &report.openSwitchTime);

    checker.CheckLength(std::nullopt, kSettingSection, kKeyTitle);
    checker.CheckLength(std::nullopt, kSettingSection, kKeyRunOrder);
    if (report.dispType != 0 && report.dispType != 1) {
        checker.Add(std::nullopt, kKeyDispType,
                    "must be 0 (description layout) or 1 (command layout); with " +
                        std::to_string(report.dispType) + " the list shows no columns");
    }
    // The off time matters between passes, so a missing or negative one is a problem from LOOP_NUM
    // 2 up and is not reported for a single pass.
    if (report.loopNum >= 2 && report.openSwitchTime < 0) {
        checker.Add(
            std::nullopt, kKeyOpenSwitchTime,
            std::string(report.openSwitchTime == CProfile::kMissingInt ? "missing" : "negative") +
                " in loop mode: the station switches the card off for " +
                std::to_string(kDefaultOffTime) + " ms between passes");
    }
}

void CheckRunOrder(CProfile& profile, PlanChecker& checker, PlanReport& report,
                   const RunIndexList& list) {
    char text[kPlanTextSize] = {};
    profile.ReadStringBuffer(kSettingSection, kKeyRunOrder, text);
    report.runOrderText = text;
    report.runOrder.assign(list.values, list.values + list.count);

    if (list.count == 0) {
        checker.Add(std::nullopt, kKeyRunOrder,
                    "no commands to run: every card would pass once its modem opens");
    }

    // Parsed again for the return value: list.count tells how many entries are kept, while this
    // tells how many the text names, so dropped ones can be reported. The values go to scratch,
    // which leaves the list that is run untouched.
    RunIndexList scratch{};
    int entries = ParseRunIndexList(text, scratch.values, &scratch.count);
    if (entries > static_cast<int>(kMaxRunEntries)) {
        checker.Add(std::nullopt, kKeyRunOrder,
                    std::to_string(entries) + " entries; only the first " +
                        std::to_string(kMaxRunEntries) + " are run");
    }
}

// Reads each command as a pass does; returns false where the pass would stop.
bool ReadCommand(CProfile& profile, PlanChecker& checker, int position, std::int32_t section,
                 PlanReport& report) {
    char name[kSectionNameSize] = {};
    FormatSectionName(section, name);
    CommandRecord record{};
    ReadCommandHead(profile, name, record);

    PlanCommand command;
    command.position = position + 1;
    command.section = section;
    command.description = record.description;
    command.commandType = record.commandType;
    command.timeout = record.timeout;
    command.atCommand = record.atCommand;

    // The missing section is tested first, so that it gives one problem and not a second one about
    // its empty AT command.
    if (!checker.HasSection(name)) {
        checker.Add(section, nullptr,
                    std::string("section [") + name + "] does not exist: the pass stops here");
    } else if (record.atCommand[0] == '\0') {
        checker.Add(section, kKeyAtCommand, "empty: the pass stops here");
    }
    // The command is still listed, with setValue, returnValue and sent empty, so that the report
    // shows where the pass ends. Its other keys are not read, and false tells InspectPlan to stop.
    if (record.atCommand[0] == '\0') {
        report.commands.push_back(std::move(command));
        return false;
    }

    ReadCommandTail(profile, name, record);
    command.setValue = record.setValue;
    command.returnValue = record.returnValue;
    command.sent = ComposeCommandText(record);
    char recordName[kPlanTextSize] = {};
    profile.ReadStringBuffer(name, kKeyRecord, recordName);
    if (recordName[0] != '\0') {
        command.record = recordName;
        checker.CheckRecordName(section, recordName);
    }

    command.measure = ReadMeasureKeys(profile, name);
    checker.CheckMeasure(section, record.commandType, command.measure);

    for (const char* key : {kKeyDescription, kKeyAtCommand, kKeySetValue, kKeyReturnValue}) {
        checker.CheckLength(section, name, key);
    }
    if (command.sent.size() > kMaxSendText) {
        checker.Add(section, kKeyAtCommand,
                    "text to send is " + std::to_string(command.sent.size()) + " bytes; at most " +
                        std::to_string(kMaxSendText) + " can be sent");
    }
    // Reported without stopping: such a command is sent all the same, so the function still
    // returns true and the next one is read.
    if (record.commandType < 0 || record.commandType > 2) {
        checker.Add(section, kKeyCommandType,
                    record.commandType == CProfile::kMissingInt
                        ? "missing: the command is sent but writes no row"
                        : "must be 0, 1 or 2; " + std::to_string(record.commandType) +
                              " is sent but writes no row");
    }
    // Moved last, since the checks above still read command.sent and command.measure.
    report.commands.push_back(std::move(command));
    return true;
}

}  // namespace

std::optional<PlanReport> InspectPlan(const std::string& path, int* error) {
    std::shared_ptr<const platform::ProfileText> file =
        platform::CurrentProfileText(path.c_str(), error);
    if (!file) {
        return std::nullopt;
    }
    PlanReport report;
    report.path = path;
    PlanChecker checker(std::move(file), report);
    checker.CheckIsPlan();

    RunIndexList list{};
    std::unique_ptr<CProfile> profile = OpenTestPlan(path, list);
    ReadSettings(*profile, checker, report);
    CheckRunOrder(*profile, checker, report, list);
    // Commands after a stop are neither listed nor checked, since a pass would not reach them. The
    // index counts from 0, and ReadCommand adds 1 for the position shown.
    for (std::int32_t i = 0; i < list.count; ++i) {
        if (!ReadCommand(*profile, checker, i, list.values[i], report)) {
            break;
        }
    }
    return report;
}
