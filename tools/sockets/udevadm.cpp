/*
 * Runs the udevadm program and returns its standard output, or a one-line reason for people.
 * UdevadmProgram picks the program by user, RunUdevadm runs it and judges the exit status, and
 * UdevDevices parses the exported database into the snapshots that learn compares.
 */
#include "tools/sockets/udevadm.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/run_command.h"

namespace {

// Where Debian's udev package puts it, newest layout first.
constexpr const char* kSystemUdevadm[] = {"/usr/bin/udevadm", "/bin/udevadm", "/sbin/udevadm"};

// The first path that is a regular file wins. If none is, the first one is returned anyway, so the
// run fails with a message naming a full path.
std::string SystemUdevadm() {
    for (const char* path : kSystemUdevadm) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path, ignored)) {
            return path;
        }
    }
    return kSystemUdevadm[0];
}

std::string UdevadmProgram() {
    // Root's environment may be another user's (sudo -E, a service file): a program named
    // there, or found first on its PATH, would run as root.
    if (::geteuid() == 0 || ::getuid() == 0) {
        return SystemUdevadm();
    }
    const char* replaced = std::getenv("BRENKOR_UDEVADM");
    return replaced != nullptr && *replaced != '\0' ? replaced : "udevadm";
}

// Joins with spaces and adds no quotes: meant for messages, not for a shell.
std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        line += (line.empty() ? "" : " ") + arg;
    }
    return line;
}

}  // namespace

std::optional<std::string> RunUdevadm(const std::vector<std::string>& args, std::string* error) {
    std::vector<std::string> argv = {UdevadmProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    std::optional<platform::CommandRun> run = platform::RunCommand(argv, &why);
    if (!run) {
        *error = "cannot run " + argv[0] + ": " + why + " (is udev installed?)";
        return std::nullopt;
    }
    // A program that ran but failed is reported with its own error text. Trailing newlines and
    // spaces are cut because callers append to the message, as learn does with "; nothing
    // written".
    if (run->exitStatus != 0) {
        std::string said = run->err;
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) {
            said.pop_back();
        }
        *error = CommandLine(argv) + " failed" + (said.empty() ? "" : ": " + said);
        return std::nullopt;
    }
    return std::move(run->out);
}

std::optional<std::vector<sockets::UdevDevice>> UdevDevices(std::string* error) {
    std::optional<std::string> exported = RunUdevadm({"info", "--export-db"}, error);
    if (!exported) {
        return std::nullopt;
    }
    return sockets::ParseUdevDatabase(*exported);
}
