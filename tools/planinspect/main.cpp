// brenkor_plan: shows how the station will read a test plan before it reaches the line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/command_options.h"
#include "platform/file_bytes.h"
#include "platform/profile_cache.h"
#include "tools/planinspect/plan_report.h"

namespace {

constexpr int kExitClean = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUnreadable = 2;

// Serves both --help and a command line without arguments, and returns the status for main to pass
// on.
int Usage() {
    std::fputs(
        "usage: brenkor_plan [--json] PATH\n"
        "Reads the test plan at PATH as the station does and prints it.\n"
        "Exit status: 0 no problems, 1 problems found, 2 the plan cannot be read.\n",
        stderr);
    return kExitUnreadable;
}

// Puts the error number from reading the plan into words. Two numbers get a text of their own, as
// the system's wording would not tell the user what is wrong with the file.
std::string Reason(const char* path, int error) {
    if (error == EINVAL) {
        // The kind is left out of the sentence when the platform has no name for it.
        std::string kind = platform::FileKindName(path);
        return "it is " + (kind.empty() ? std::string() : kind + ", ") +
               "not a regular file; a plan is a file of text";
    }
    if (error == EFBIG) {
        // Shifting right by 20 bits divides by 1048576 and turns bytes into whole MiB.
        return "it is larger than " + std::to_string(platform::kMaxProfileBytes >> 20) +
               " MiB, the most the station reads of a plan";
    }
    return std::strerror(error);
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    bool help = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::CommandLine line = platform::ReadCommandLine(
        args, {platform::FlagOption("--json", &json), platform::FlagOption("--help", &help),
               platform::FlagOption("-h", &help)});
    // Looked at before line.error, so a request for help is answered even when another argument is
    // wrong.
    if (args.empty() || help) {
        return Usage();
    }
    // The operand count is checked only when the options were read without error, so the first
    // error found is the one reported.
    if (!line.error && line.operands.size() != 1) {
        line.error = line.operands.empty()
                         ? platform::OptionError{"", "no plan given"}
                         : platform::OptionError{line.operands[1], "one plan only"};
    }
    if (line.error) {
        return platform::RefuseCommandLine("brenkor_plan", line.error->Message(), kExitUnreadable);
    }
    // Points into line.operands, which must stay unchanged for as long as path is used.
    const char* path = line.operands.front().c_str();
    int error = 0;
    std::optional<PlanReport> report = InspectPlan(path, &error);
    if (!report) {
        std::fprintf(stderr, "brenkor_plan: cannot read the plan %s: %s\n", path,
                     Reason(path, error).c_str());
        return kExitUnreadable;
    }
    // Problems in the plan do not hold back the report; they are part of it and change only the
    // exit status.
    std::string text = json ? ReportAsJson(*report) : ReportAsText(*report);
    // Written by length and not as a format string, so percent signs or zero bytes in the text go
    // out as they are.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return report->problems.empty() ? kExitClean : kExitProblems;
}
