// brenkor_results: what the stations recorded, for test and quality engineers: listings,
// single passes, exports for spreadsheets and scripts, figures and a yield report of a line,
// the import of passes a station could not store, from a station's file or the line's server.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/command_options.h"
#include "tools/console/console.h"
#include "tools/results/arguments.h"
#include "tools/results/commands.h"

namespace {

int Run(const std::vector<std::string>& args) {
    auto invocation = ParseArguments(args);
    if (!invocation) {
        if (args.empty()) {
            std::fputs(UsageText(), stderr);
            return kExitFailed;
        }
        return platform::RefuseCommandLine("brenkor_results", invocation.error().message,
                                           kExitFailed);
    }
    switch (invocation->command) {
        case Command::kHelp:
            Print(UsageText());
            return Finish(kExitDone);
        case Command::kList:
            return RunList(*invocation);
        case Command::kShow:
            return RunShow(*invocation);
        case Command::kExport:
            return RunExport(*invocation);
        case Command::kStats:
            return RunStats(*invocation);
        case Command::kImport:
            return RunImport(*invocation);
        case Command::kReport:
            return RunReport(*invocation);
        case Command::kServerInit:
            return RunServerInit(*invocation);
        case Command::kForwardStatus:
            return RunForwardStatus(*invocation);
        case Command::kForwardRetry:
            return RunForwardRetry(*invocation);
        case Command::kPrune:
            return invocation->server ? RunPruneServer(*invocation) : RunPrune(*invocation);
        case Command::kServerCheck:
            return RunServerCheck(*invocation);
        case Command::kMeasure:
            return RunMeasure(*invocation);
    }
    return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    SetUpConsole("brenkor_results", PrintFlush::kWhenFull);
    // Errors travel as results; this only keeps an exhausted memory from ending in an abort.
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& exception) {
        return Complain(exception.what());
    }
}
