#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "tools/planinspect/plan_report.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kClean = 0;
constexpr int kProblems = 1;
constexpr int kUnreadable = 2;

const fs::path kExamplePlan = BRENKOR_EXAMPLE_PLAN;
const fs::path kBasicPlan = kExamplePlan.parent_path() / "test-basic.ini";

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "brenkor_plan.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        m_path = pattern;
    }
    ~TempFolder() { fs::remove_all(m_path); }

    std::string Write(const std::string& name, const std::string& bytes) const {
        fs::path path = m_path / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs brenkor_plan with stdout and stderr sent to files, so neither pipe can fill and block.
Outcome RunInspector(const std::vector<std::string>& args) {
    TempFolder capture;
    std::string outPath = (capture.Path() / "stdout").string();
    std::string errPath = (capture.Path() / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv = {BRENKOR_PLAN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);

    Outcome outcome;
    pid_t pid = -1;
    int rc = posix_spawn(&pid, BRENKOR_PLAN_BIN, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << BRENKOR_PLAN_BIN;
        return outcome;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    }
    outcome.out = ReadAll(outPath);
    outcome.err = ReadAll(errPath);
    return outcome;
}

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

void PrintTo(const ExitCase& row, std::ostream* os) {
    *os << row.name;
}

class ExitStatus : public ::testing::TestWithParam<std::tuple<ExitCase, bool>> {
protected:
    void SetUp() override {
        m_folder.Write("problems.ini", kProblemPlan);
        m_folder.Write("empty.ini", "");
        fs::create_directory(m_folder.Path() / "folder.ini");
    }

    TempFolder m_folder;
};

TEST_P(ExitStatus, MatchesWhatWasFound) {
    const auto& [row, json] = GetParam();
    std::string path = (m_folder.Path() / row.path).string();  // an absolute row.path stays
    std::vector<std::string> args = {path};
    if (json) {
        args.insert(args.begin(), "--json");
    }
    Outcome outcome = RunInspector(args);
    EXPECT_EQ(outcome.status, row.status) << outcome.err;
    if (row.status == kUnreadable) {
        // Nothing that could pass for a plan, and a message that names the file.
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find(path), std::string::npos) << outcome.err;
    } else {
        EXPECT_FALSE(outcome.out.empty());
        EXPECT_TRUE(platform::IsValidUtf8(outcome.out)) << outcome.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    ::testing::Combine(::testing::Values(ExitCase{"ExamplePlan", kExamplePlan, kClean},
                                         ExitCase{"BasicExamplePlan", kBasicPlan, kClean},
                                         ExitCase{"EmptyFile", "empty.ini",
                                                  kProblems},  // no DISP_TYPE
                                         ExitCase{"Problems", "problems.ini", kProblems},
                                         ExitCase{"MissingFile", "absent.ini", kUnreadable},
                                         ExitCase{"Folder", "folder.ini", kUnreadable}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "Json" : "Text");
    });

// What the program prints is the report of the library, for the same file.
TEST(InspectorOutput, JsonIsTheReportOfThatFile) {
    TempFolder folder;
    std::string problems = folder.Write("problems.ini", kProblemPlan);
    for (const std::string& path : {kExamplePlan.string(), kBasicPlan.string(), problems}) {
        SCOPED_TRACE(path);
        std::optional<PlanReport> report = InspectPlan(path);
        ASSERT_TRUE(report);
        Outcome outcome = RunInspector({"--json", path});
        EXPECT_EQ(outcome.out, ReportAsJson(*report));
        EXPECT_EQ(outcome.status, report->problems.empty() ? kClean : kProblems);
    }
}

TEST(InspectorOutput, TextShowsGbkTitleAndWhereProblemsAre) {
    TempFolder folder;
    Outcome outcome = RunInspector({folder.Write("problems.ini", kProblemPlan)});
    EXPECT_NE(outcome.out.find("数据卡"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("[Setting] DISP_TYPE"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("[2]"), std::string::npos) << outcome.out;
}

TEST(InspectorOutput, NoPathIsNotSuccess) {
    Outcome outcome = RunInspector({});
    EXPECT_EQ(outcome.status, kUnreadable);
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(outcome.err.empty());
}

}  // namespace
