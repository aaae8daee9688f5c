/*
 * Finds and reads the test plan: first the run order, then, command by command, the keys of a
 * numbered section. A command is read in two halves so the caller can stop after the first, and
 * its send text is composed once both are in the record.
 */
#include "testrun/run_plan.h"

#include <cstdio>

#include "platform/executable_path.h"
#include "testrun/plan_keys.h"

std::string TestPlanPath() {
    std::string folder = platform::ExecutableDirectory();
    // The name is appended without a separator, so the folder has to end in one.
    return folder.empty() ? std::string() : folder + "test.ini";
}

std::unique_ptr<CProfile> OpenTestPlan(const std::string& path, RunIndexList& list) {
    auto profile = std::make_unique<CProfile>(path.c_str());
    profile->ReadStringBuffer(kSettingSection, kKeyRunOrder, list.text);
    ParseRunIndexList(list.text, list.values, &list.count);
    return profile;
}

std::unique_ptr<CProfile> LoadTestPlan(RunIndexList& list) {
    return OpenTestPlan(TestPlanPath(), list);
}

void FormatSectionName(std::int32_t section, char (&name)[kSectionNameSize]) {
    std::snprintf(name, sizeof name, "%d", static_cast<int>(section));
}

void ReadCommandHead(CProfile& profile, const char* sectionName, CommandRecord& record) {
    profile.ReadStringBuffer(sectionName, kKeyDescription, record.description);
    profile.ReadInt(sectionName, kKeyCommandType, &record.commandType);
    profile.ReadInt(sectionName, kKeyTimeout, &record.timeout);
    // Only 0 is replaced; a negative TIMEOUT stays in the record as read.
    if (record.timeout == 0) {
        record.timeout = kDefaultTimeout;
    }
    profile.ReadStringBuffer(sectionName, kKeyAtCommand, record.atCommand);
}

void ReadCommandTail(CProfile& profile, const char* sectionName, CommandRecord& record) {
    profile.ReadStringBuffer(sectionName, kKeySetValue, record.setValue);
    profile.ReadStringBuffer(sectionName, kKeyReturnValue, record.returnValue);
}

// Returning a string of any length lets the caller measure the whole command before copying it to
// a fixed buffer. "AT+CFUN" with the value "1" gives "AT+CFUN=1".
std::string ComposeCommandText(const CommandRecord& record) {
    std::string text = record.atCommand;
    if (record.setValue[0] != '\0') {
        text.append("=").append(record.setValue);
    }
    return text;
}
