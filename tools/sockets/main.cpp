// brenkor_sockets: the sockets of a PC that tests several cards at once, for the test engineer
// who wires it: learns which USB port holds each socket's card and which adapter drives its
// relay, writes the udev rules that give each socket its own device directory, and shows what
// each socket has now.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/command_options.h"
#include "tools/console/console.h"
#include "tools/sockets/arguments.h"
#include "tools/sockets/commands.h"

namespace {

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(UsageText(), stderr);
        return kExitFailed;
    }
    std::string error;
    std::optional<Invocation> invocation = ParseArguments(args, &error);
    if (!invocation) {
        return platform::RefuseCommandLine("brenkor_sockets", error, kExitFailed);
    }
    switch (invocation->command) {
        case Command::kHelp:
            Print(UsageText());
            return Finish(kExitDone);
        case Command::kLearn:
            return RunLearn(*invocation);
        case Command::kShow:
            return RunShow(*invocation);
        case Command::kRules:
            return RunRules(*invocation);
    }
    return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // The engineer reads each prompt while plugging.
    SetUpConsole("brenkor_sockets", PrintFlush::kEachPrint);
    // Errors travel as results; this only keeps an exhausted memory from ending in an abort.
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& exception) {
        return Complain(exception.what());
    }
}
