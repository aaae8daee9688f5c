/*
 * Turns the words after the program's name into one Invocation, or into one message saying why
 * they were refused. ParseArguments sets the defaults, lets platform::ReadCommandLine write the
 * options over them, then runs its checks in a fixed order: bad option, help, no command, unknown
 * command, surplus operand, misplaced --sockets. The first check that fails decides the message,
 * so moving one changes what the user reads.
 */
#include "tools/sockets/arguments.h"

#include "platform/command_options.h"
#include "sockets/socket_map.h"
#include "sockets/socket_rules.h"

namespace {

// The match is exact and case-sensitive, so "Learn" gives nullopt. The word help gives the same
// command as --help and -h.
std::optional<Command> CommandNamed(const std::string& name) {
    if (name == "learn") {
        return Command::kLearn;
    }
    if (name == "show") {
        return Command::kShow;
    }
    if (name == "rules") {
        return Command::kRules;
    }
    if (name == "help") {
        return Command::kHelp;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Invocation> ParseArguments(const std::vector<std::string>& args, std::string* error) {
    Invocation invocation;
    // Both defaults must stand before the options are read: the options get pointers to these same
    // fields.
    invocation.mapPath = sockets::kDefaultSocketMapPath;
    invocation.rulesPath = sockets::kDefaultSocketRulesPath;
    bool help = false;
    // 0 lies outside the accepted range, which starts at 1, so it can mean that --sockets was not
    // given.
    int socketCount = 0;
    platform::CommandLine line = platform::ReadCommandLine(
        args, {platform::TextOption("--map", &invocation.mapPath),
               platform::TextOption("--rules", &invocation.rulesPath),
               platform::NumberOption("--sockets", 1, sockets::kMaxSockets, &socketCount),
               platform::FlagOption("--help", &help), platform::FlagOption("-h", &help)});
    auto fail = [error](const platform::OptionError& why) -> std::optional<Invocation> {
        *error = why.Message();
        return std::nullopt;
    };
    if (line.error) {
        return fail(*line.error);
    }
    // Help comes before the operand checks, so `--help nonsense` still prints the usage, but after
    // the option errors.
    if (help) {
        invocation.command = Command::kHelp;
        return invocation;
    }
    if (line.operands.empty()) {
        return fail({"", "no command given (learn, show or rules)"});
    }
    std::optional<Command> command = CommandNamed(line.operands.front());
    if (!command) {
        return fail({line.operands.front(), "unknown command (learn, show or rules)"});
    }
    if (line.operands.size() > 1) {
        // Names the first surplus word: `learn show` complains about show.
        return fail({line.operands[1], "one command only"});
    }
    invocation.command = *command;
    // `learn --sockets 4` stores 4 and `show --sockets 4` is refused. Without the option the field
    // stays empty, and RunLearn puts sockets::kMaxSockets in its place.
    if (socketCount != 0) {
        if (invocation.command != Command::kLearn) {
            return fail({"--sockets", "only learn takes it"});
        }
        invocation.socketCount = socketCount;
    }
    return invocation;
}

// The socket limit and the default paths are typed out here, not taken from the constants
// ParseArguments uses, so a change to those constants needs a change here too.
const char* UsageText() {
    return "usage: brenkor_sockets [--map PATH] [--rules PATH] COMMAND\n"
           "Names the sockets of a PC that tests several cards at once: which USB port holds\n"
           "each socket's card and which adapter drives its relay, and the udev rules that put\n"
           "their links into /dev/brenkor_test/socket<N>.\n"
           "\n"
           "commands:\n"
           "  learn [--sockets N]  asks you to plug in each socket's card and relay adapter in\n"
           "                       turn (N sockets, 1 to 8; default 8), then writes the map and\n"
           "                       the rules and reloads udev. Needs root.\n"
           "  show                 the map, and the links each socket has now\n"
           "  rules                prints the udev rules made from the map (what learn writes)\n"
           "\n"
           "options:\n"
           "  --map PATH    the socket map (default /etc/brenkor_test/sockets.conf)\n"
           "  --rules PATH  the rules learn writes (default\n"
           "                /etc/udev/rules.d/61-brenkor-test-sockets.rules)\n"
           "\n"
           "environment:\n"
           "  BRENKOR_DEVICE_DIR  the device directory show looks into (default "
           "/dev/brenkor_test)\n"
           "  BRENKOR_UDEVADM     the udevadm program to run (default udevadm on PATH);\n"
           "                      root always runs the system's, /usr/bin/udevadm\n"
           "\n"
           "exit status: 0 done; 1 show: a socket misses its card or relay adapter, learn: "
           "nothing\n"
           "written; 2 bad arguments or input, or a file or udevadm failed\n";
}
