// brenkor_at: sends AT commands to a card through the station's own modem library, so that an
// engineer can check a card, a udev rule or the simulator before the station runs.
#include <cstdio>
#include <string>
#include <vector>

#include "device/modem_api.h"
#include "platform/command_options.h"
#include "platform/text_codec.h"

namespace {

// COM numbers as the device directory names ports, and a time-out no command needs.
constexpr int kMaxPort = 256;
constexpr int kMaxTimeoutMs = 600000;

// Returns 2 for main to pass on, so a run without arguments and one with --help both end with that
// status.
int Usage() {
    std::fputs(
        "usage: brenkor_at [--port N] [--timeout MS] COMMAND...\n"
        "Opens the card's modem port (the active one unless --port names another) through\n"
        "libGPRS.so, sends each COMMAND and prints its reply. Exit status: 0 all answered,\n"
        "1 a command went unanswered, 2 the modem could not be opened.\n",
        stderr);
    return 2;
}

// Handed to the library's open function as its event callback. The text may be null, which
// printf's %s must not be given.
int PrintingEvent(int event, int, const char* text) {
    std::printf("event %d: %s\n", event, text ? text : "(none)");
    return 0;
}

// Shows line ends as text and still breaks the line after each LF, so "OK\r\n" prints as OK\r\n
// followed by a real line break. The conversion runs on the whole string at the end, since a
// character of several bytes cannot be decoded one byte at a time.
std::string Visible(const char* reply) {
    std::string out;
    for (const char* c = reply; *c; ++c) {
        out += *c == '\r'   ? std::string("\\r")
               : *c == '\n' ? std::string("\\n\n")
                            : std::string(1, *c);
    }
    return platform::BytesToUnicode(out);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;  // the active one
    int timeout = 2000;
    bool help = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::CommandLine line = platform::ReadCommandLine(
        args, {platform::NumberOption("--port", 1, kMaxPort, &port),
               platform::NumberOption("--timeout", 0, kMaxTimeoutMs, &timeout),
               platform::FlagOption("--help", &help), platform::FlagOption("-h", &help)});
    // Tested before line.error, so --help shows the usage even beside a bad option.
    if (args.empty() || help) {
        return Usage();
    }
    // An error found while reading the options is kept; the missing command is reported only when
    // there was none.
    if (!line.error && line.operands.empty()) {
        line.error = platform::OptionError{"", "no command given"};
    }
    if (line.error) {
        return platform::RefuseCommandLine("brenkor_at", line.error->Message(), 2);
    }
    const std::vector<std::string>& commands = line.operands;
    if (BindModemLibrary() == 0) {
        std::fputs("brenkor_at: cannot load libGPRS.so\n", stderr);
        return 2;
    }
    // 0 can mean "not given" because --port accepts nothing below 1. If it is still 0 after asking
    // the library, no port is active.
    if (port == 0) {
        port = ModemGetActiveComPort();
    }
    if (port == 0) {
        std::fputs("brenkor_at: no card's modem port is active\n", stderr);
        return 2;
    }
    using OpenFn = int (*)(int, MdmEventCallback);
    // The cast must match the library's real signature, as the compiler cannot check it. An empty
    // slot is handled like a failed open.
    auto open = reinterpret_cast<OpenFn>(ModemApi.slot[kSlotMdmOpen]);
    int result = open ? open(port, PrintingEvent) : MDM_OPEN_PORT_FAILED;
    if (result != MDM_OPEN_OK) {
        std::fprintf(stderr, "brenkor_at: opening COM%d failed with code %d\n", port, result);
        return 2;
    }
    int status = 0;
    for (const std::string& command : commands) {
        // Cleared for each command, so no reply can carry over from the one before.
        char reply[MDM_REPLY_SIZE] = {};
        std::printf("> %s\n", command.c_str());
        if (ModemSendAtCommand(port, command.c_str(), reply, timeout) == 0) {
            std::puts("(no reply)");
            // The remaining commands are still sent; one unanswered command is enough to make the
            // exit status 1.
            status = 1;
        } else {
            std::printf("%s\n", Visible(reply).c_str());
        }
    }
    using CloseFn = int (*)(int);
    if (auto close = reinterpret_cast<CloseFn>(ModemApi.slot[kSlotMdmClose])) {
        close(port);
    }
    return status;
}
