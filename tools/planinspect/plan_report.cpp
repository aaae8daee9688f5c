#include "tools/planinspect/plan_report.h"

#include <cstring>
#include <map>

#include "platform/file_bytes.h"
#include "platform/ini_text.h"
#include "support/profile.h"
#include "testrun/plan_keys.h"
#include "testrun/test_plan.h"

namespace {

class PlanChecker {
public:
    PlanChecker(std::string text, PlanReport& report) : m_text(std::move(text)), m_report(report) {
        for (std::string_view name : platform::IniSectionNames(m_text)) {
            m_sections.emplace_back(name);
        }
    }

    void Add(std::optional<int> section, const char* key, std::string message) {
        std::optional<std::string> keyName;
        if (key) {
            keyName = key;
        }
        m_report.problems.push_back({section, keyName, std::move(message)});
    }

    bool HasSection(const char* name) const {
        for (const std::string& section : m_sections) {
            if (platform::SameName(section, platform::TrimBlanks(name))) {
                return true;
            }
        }
        return false;
    }

    // Text keys land in 260-byte fields: say so when the file's value does not fit.
    // A second section that keeps its reply under the same name replaces the first's value.
    void CheckRecordName(int section, const std::string& name) {
        auto [first, added] = m_recordNames.emplace(name, section);
        if (!added && first->second != section) {
            Add(section, kKeyRecord,
                "RECORD name \"" + name + "\" is also kept by [" + std::to_string(first->second) +
                    "]: this reply replaces that one");
        }
    }

    void CheckLength(std::optional<int> section, const char* sectionName, const char* key) {
        std::optional<std::string_view> value = platform::FindIniValue(m_text, sectionName, key);
        if (value && value->size() > kPlanTextSize - 1) {
            Add(section, key,
                "value is " + std::to_string(value->size()) + " bytes; the station keeps only " +
                    std::to_string(kPlanTextSize - 1));
        }
    }

private:
    std::string m_text;
    std::vector<std::string> m_sections;
    std::map<std::string, int> m_recordNames;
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
    if (report.loopNum >= 2 && report.openSwitchTime < 0) {
        checker.Add(std::nullopt, kKeyOpenSwitchTime,
                    report.openSwitchTime == CProfile::kMissingInt
                        ? "missing in loop mode: the card's off time is undefined"
                        : "negative in loop mode: the card's off time is undefined");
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

    if (!checker.HasSection(name)) {
        checker.Add(section, nullptr,
                    std::string("section [") + name + "] does not exist: the pass stops here");
    } else if (record.atCommand[0] == '\0') {
        checker.Add(section, kKeyAtCommand, "empty: the pass stops here");
    }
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

    for (const char* key : {kKeyDescription, kKeyAtCommand, kKeySetValue, kKeyReturnValue}) {
        checker.CheckLength(section, name, key);
    }
    if (command.sent.size() > kMaxSendText) {
        checker.Add(section, kKeyAtCommand,
                    "text to send is " + std::to_string(command.sent.size()) + " bytes; at most " +
                        std::to_string(kMaxSendText) + " can be sent");
    }
    if (record.commandType < 0 || record.commandType > 2) {
        checker.Add(section, kKeyCommandType,
                    record.commandType == CProfile::kMissingInt
                        ? "missing: the command is sent but writes no row"
                        : "must be 0, 1 or 2; " + std::to_string(record.commandType) +
                              " is sent but writes no row");
    }
    report.commands.push_back(std::move(command));
    return true;
}

}  // namespace

std::optional<PlanReport> InspectPlan(const std::string& path, int* error) {
    std::optional<std::string> text = platform::ReadFileBytes(path.c_str(), error);
    if (!text) {
        return std::nullopt;
    }
    PlanReport report;
    report.path = path;
    PlanChecker checker(std::move(*text), report);

    RunIndexList list{};
    std::unique_ptr<CProfile> profile = OpenTestPlan(path, list);
    ReadSettings(*profile, checker, report);
    CheckRunOrder(*profile, checker, report, list);
    for (std::int32_t i = 0; i < list.count; ++i) {
        if (!ReadCommand(*profile, checker, i, list.values[i], report)) {
            break;
        }
    }
    return report;
}
