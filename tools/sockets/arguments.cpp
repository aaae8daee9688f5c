#include "tools/sockets/arguments.h"

#include <charconv>

#include "sockets/socket_map.h"
#include "sockets/socket_rules.h"

namespace {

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
    if (name == "help" || name == "--help" || name == "-h") {
        return Command::kHelp;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Invocation> ParseArguments(const std::vector<std::string>& args, std::string* error) {
    auto fail = [error](const std::string& message) -> std::optional<Invocation> {
        *error = message;
        return std::nullopt;
    };
    Invocation invocation;
    invocation.mapPath = sockets::kDefaultSocketMapPath;
    invocation.rulesPath = sockets::kDefaultSocketRulesPath;
    std::optional<Command> command;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--map" || arg == "--rules" || arg == "--sockets") {
            if (i + 1 == args.size() || args[i + 1].empty()) {
                return fail(arg + ": needs a value");
            }
            const std::string& value = args[++i];
            if (arg == "--map") {
                invocation.mapPath = value;
            } else if (arg == "--rules") {
                invocation.rulesPath = value;
            } else {
                int count = 0;
                auto [end, failure] =
                    std::from_chars(value.data(), value.data() + value.size(), count);
                if (failure != std::errc() || end != value.data() + value.size() || count < 1 ||
                    count > sockets::kMaxSockets) {
                    return fail("--sockets " + value + ": not a number from 1 to " +
                                std::to_string(sockets::kMaxSockets));
                }
                invocation.socketCount = count;
            }
        } else if (arg.starts_with("-") && arg != "-h" && arg != "--help") {
            return fail(arg + ": unknown option");
        } else if (command) {
            return fail(arg + ": one command only");
        } else if (!(command = CommandNamed(arg))) {
            return fail(arg + ": unknown command (learn, show or rules)");
        }
    }
    if (!command) {
        return fail("no command given (learn, show or rules)");
    }
    invocation.command = *command;
    if (invocation.socketCount && invocation.command != Command::kLearn) {
        return fail("--sockets: only learn takes it");
    }
    return invocation;
}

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
           "  BRENKOR_UDEVADM     the udevadm program to run (default udevadm on PATH)\n"
           "\n"
           "exit status: 0 done; 1 show: a socket misses its card or relay adapter, learn: "
           "nothing\n"
           "written; 2 bad arguments or input, or a file or udevadm failed\n";
}
