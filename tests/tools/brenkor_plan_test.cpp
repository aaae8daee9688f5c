/*
 * Runs the plan inspector as a separate process and checks its exit status, stdout and stderr. A
 * table of good, faulty and unreadable paths is run once as text and once with --json, against
 * files made afresh in a temporary folder for each case. The remaining tests check the wording of
 * refusals and reports. For JSON, the expected output comes from calling the report library in
 * this process on the same path, so program and library can't drift apart unnoticed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/text_codec.h"
#include "tests/common/run_program.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tools/planinspect/plan_report.h"

namespace {

namespace fs = std::filesystem;

constexpr int kClean = 0;
constexpr int kProblems = 1;
constexpr int kUnreadable = 2;

// Has to be absolute, since ExitStatus joins each path to its temporary folder and only an
// absolute one survives that.
const fs::path kExamplePlan = BRENKOR_EXAMPLE_PLAN;
// Taken from kExamplePlan, so it must stay below it: constants in one file are initialised in the
// order they are defined.
const fs::path kBasicPlan = kExamplePlan.parent_path() / "test-basic.ini";

using harness::PrintTo;
using harness::ProgramRun;
using harness::TempDir;

ProgramRun RunInspector(const std::vector<std::string>& args) {
    return harness::RunProgram(BRENKOR_PLAN_BIN, args);
}

// COMANDINDEX lists command 2 but there is no [2] section, and DISP_TYPE is 3;
// TextShowsGbkTitleAndWhereProblemsAre expects both places in the report. The title is in GBK
// bytes, so printing it unconverted would not be valid UTF-8.
const char* const kProblemPlan =
    "[Setting]\r\nTITAL=\xCA\xFD\xBE\xDD\xBF\xA8\r\nCOMANDINDEX=1,2\r\nDISP_TYPE=3\r\n"
    "LOOP_NUM=1\r\n\r\n[1]\r\nDISCRIPTION=AT\r\nCOMMANDTYPE=1\r\nTIMEOUT=0\r\nATCOMMAND=AT\r\n"
    "RETURNVALUE=OK\r\n";

// Exit status: 0 clean, 1 problems, 2 unreadable, in both output forms.
struct ExitCase {
    const char* name;
    std::string path;  // relative to the case's temporary folder unless absolute
    int status;
};

// The bool picks the output form: true runs the case with --json.
class ExitStatus : public ::testing::TestWithParam<std::tuple<ExitCase, bool>> {
protected:
    void SetUp() override {
        m_folder.Write("problems.ini", kProblemPlan);
        m_folder.Write("empty.ini", "");
        fs::create_directory(m_folder.Path() / "folder.ini");
        // Nothing ever opens this pipe for writing, so a program that simply opened it to read
        // would hang instead of failing.
        ASSERT_EQ(::mkfifo(m_folder.PathOf("pipe.ini").c_str(), 0600), 0);
        // 64 shifted left by 20 is 67108864 bytes, exactly 64 MiB, and the 1 makes it the smallest
        // size over the limit.
        fs::resize_file(m_folder.Write("large.ini", "[Setting]\r\n"),
                        (std::uintmax_t{64} << 20) + 1);  // sparse: costs no disk
    }

    TempDir m_folder;
};

TEST_P(ExitStatus, MatchesWhatWasFound) {
    const auto& [row, json] = GetParam();
    std::string path = (m_folder.Path() / row.path).string();  // an absolute row.path stays
    std::vector<std::string> args = {path};
    if (json) {
        args.insert(args.begin(), "--json");
    }
    ProgramRun outcome = RunInspector(args);
    EXPECT_EQ(outcome.status, row.status) << outcome.err;
    // The status decides the rest: an unreadable file leaves stdout empty, any other must produce
    // a report there.
    if (row.status == kUnreadable) {
        // Nothing that could pass for a plan, and a message that names the file.
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find(path), std::string::npos) << outcome.err;
    } else {
        EXPECT_FALSE(outcome.out.empty());
        EXPECT_TRUE(platform::IsValidUtf8(outcome.out)) << outcome.out;
    }
}

// Nine paths in two forms make 18 tests. /dev/zero never reaches an end, so reading it whole would
// not finish.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    ::testing::Combine(::testing::Values(ExitCase{"ExamplePlan", kExamplePlan, kClean},
                                         ExitCase{"BasicExamplePlan", kBasicPlan, kClean},
                                         ExitCase{"EmptyFile", "empty.ini",
                                                  kProblems},  // no DISP_TYPE
                                         ExitCase{"Problems", "problems.ini", kProblems},
                                         ExitCase{"MissingFile", "absent.ini", kUnreadable},
                                         ExitCase{"Folder", "folder.ini", kUnreadable},
                                         ExitCase{"NamedPipe", "pipe.ini", kUnreadable},
                                         ExitCase{"EndlessDevice", "/dev/zero", kUnreadable},
                                         ExitCase{"LargerThanAnyPlan", "large.ini", kUnreadable}),
                       ::testing::Bool()),
    [](const auto& info) {
        // Test names must be unique within the suite, so the form is appended: ProblemsText and
        // ProblemsJson.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "Json" : "Text");
    });

// Why a file is refused, in words.
TEST(InspectorRefusal, SaysWhatTheFileIs) {
    TempDir folder;
    std::string pipe = folder.PathOf("pipe.ini");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string large = folder.Write("large.ini", "[Setting]\r\n");
    fs::resize_file(large, (std::uintmax_t{64} << 20) + 1);
    const std::pair<std::string, std::string> cases[] = {
        {pipe, "is a named pipe, not a regular file"},
        {"/dev/zero", "is a character device, not a regular file"},
        {large, "larger than 64 MiB"},
    };
    // Only the reason is checked here; the status of such files is covered by ExitStatus.
    for (const auto& [path, says] : cases) {
        ProgramRun outcome = RunInspector({path});
        EXPECT_NE(outcome.err.find(says), std::string::npos) << outcome.err;
    }
}

TEST(InspectorOutput, EmptyFileIsSaidToBeNoPlan) {
    TempDir folder;
    ProgramRun outcome = RunInspector({folder.Write("empty.ini", "")});
    // An empty file can be read, so it counts as a plan with problems and not as unreadable.
    EXPECT_EQ(outcome.status, kProblems);
    EXPECT_NE(outcome.out.find("  file: the file is empty: it is not a test plan"),
              std::string::npos)
        << outcome.out;
}

// What the program prints is the report of the library, for the same file.
TEST(InspectorOutput, JsonIsTheReportOfThatFile) {
    TempDir folder;
    std::string problems = folder.Write("problems.ini", kProblemPlan);
    for (const std::string& path : {kExamplePlan.string(), kBasicPlan.string(), problems}) {
        SCOPED_TRACE(path);
        std::optional<PlanReport> report = InspectPlan(path);
        // Stops the test before the report is dereferenced below.
        ASSERT_TRUE(report);
        ProgramRun outcome = RunInspector({"--json", path});
        // Compared in full, so any extra output around the JSON fails.
        EXPECT_EQ(outcome.out, ReportAsJson(*report));
        // The expected status follows from the report itself, so the example plans need no
        // expectation of their own here.
        EXPECT_EQ(outcome.status, report->problems.empty() ? kClean : kProblems);
    }
}

TEST(InspectorOutput, TextShowsGbkTitleAndWhereProblemsAre) {
    TempDir folder;
    ProgramRun outcome = RunInspector({folder.Write("problems.ini", kProblemPlan)});
    EXPECT_NE(outcome.out.find("数据卡"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("[Setting] DISP_TYPE"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("[2]"), std::string::npos) << outcome.out;
}

// With no path there is nothing to inspect, and the status is the same 2 as for an unreadable
// file, with the explanation on stderr only.
TEST(InspectorOutput, NoPathIsNotSuccess) {
    ProgramRun outcome = RunInspector({});
    EXPECT_EQ(outcome.status, kUnreadable);
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(outcome.err.empty());
}

}  // namespace
