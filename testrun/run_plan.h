#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "support/profile.h"
#include "testrun/command_record.h"
#include "testrun/run_index_list.h"

constexpr std::size_t kSectionNameSize = 128;
constexpr std::size_t kMaxSendText = 127;  // the send buffer's 128 bytes less the terminator
constexpr int kDefaultTimeout = 5000;      // what a TIMEOUT of 0 stands for
// The card's off time between two loop passes when OPEN_SWITCH_TIME is missing or negative:
// long enough for a card to lose power and for the once-a-second presence poll to see it go.
constexpr int kDefaultOffTime = 3000;

// test.ini in the running program's folder; the working directory plays no part. Empty when
// the program's own path cannot be found: no other folder's plan stands in for it.
std::string TestPlanPath();

// What the station and the tools say when TestPlanPath() is empty.
inline constexpr const char* kNoPlanPathText =
    "the program's own path cannot be found (/proc/self/exe cannot be read), so test.ini "
    "beside it is not read: the plan is empty";

// Creates the accessor for the plan at path and reads and parses its run order into list.
// Always succeeds: a missing file, or an empty path, gives an empty run order.
std::unique_ptr<CProfile> OpenTestPlan(const std::string& path, RunIndexList& list);

// OpenTestPlan on TestPlanPath(); the accessor's FileName() is empty when that is.
std::unique_ptr<CProfile> LoadTestPlan(RunIndexList& list);

// The section number in decimal ("%d").
void FormatSectionName(std::int32_t section, char (&name)[kSectionNameSize]);

// Reads DISCRIPTION, COMMANDTYPE, TIMEOUT (0 becomes 5000) and ATCOMMAND, in this order: the
// pass looks at atCommand before it reads the rest.
void ReadCommandHead(CProfile& profile, const char* sectionName, CommandRecord& record);

// Reads SETVALUE and RETURNVALUE.
void ReadCommandTail(CProfile& profile, const char* sectionName, CommandRecord& record);

// ATCOMMAND, or ATCOMMAND=SETVALUE when the argument is not empty, uncut; the pass sends it
// only when it fits in kMaxSendText bytes.
std::string ComposeCommandText(const CommandRecord& record);
