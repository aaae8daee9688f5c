/*
 * Prints the udev rules derived from the map file and writes no file; a map that cannot be read
 * ends the command before any output.
 */
#include <optional>
#include <string>

#include "sockets/socket_map.h"
#include "sockets/socket_rules.h"
#include "tools/console/console.h"
#include "tools/sockets/commands.h"

int RunRules(const Invocation& invocation) {
    std::string error;
    std::optional<sockets::SocketMap> map = sockets::ReadSocketMap(invocation.mapPath, &error);
    if (!map) {
        return Complain(error);
    }
    Print(sockets::SocketRulesText(*map, invocation.mapPath));
    return Finish(kExitDone);
}
