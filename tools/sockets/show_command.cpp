/*
 * Prints the map and, for each of its sockets, the links found in that socket's folder under the
 * device root. ShowLinks judges from the link names whether a card and a relay adapter are
 * present, and RunShow turns that into the exit status.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sockets/socket_map.h"
#include "tools/console/console.h"
#include "tools/sockets/commands.h"

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as not set.
std::string DeviceRoot() {
    const char* set = std::getenv("BRENKOR_DEVICE_DIR");
    return set != nullptr && *set != '\0' ? set : "/dev/brenkor_test";
}

// One capital letter and a colon: "C:" matches, "c:" and "CC:" do not.
bool IsDriveLink(const std::string& name) {
    return name.size() == 2 && name[0] >= 'A' && name[0] <= 'Z' && name[1] == ':';
}

// Prints the socket's links; whether it has a card and a relay adapter.
bool ShowLinks(const fs::path& folder, bool* card, bool* relay) {
    // When the folder cannot be opened the result is false, and both flags keep the caller's
    // values.
    std::error_code error;
    std::vector<fs::path> links;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        links.push_back(entry.path());
    }
    if (error) {
        return false;
    }
    // A directory iterator gives no fixed order; sorting keeps the output the same from run to
    // run.
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        std::string name = link.filename().string();
        // read_symlink returns the stored target even if nothing is there, while exists follows
        // the link. A link left without its device is thus printed with its target and
        // "(missing)", and does not count as a card or relay adapter.
        fs::path target = fs::read_symlink(link, error);
        bool there = fs::exists(link, error);
        Print("    " + name + " -> " + (target.empty() ? "(not a link)" : target.string()) +
              (there ? "" : " (missing)") + "\n");
        *relay = *relay || (name == "COM1" && there);
        *card = *card || ((name == "modem" || IsDriveLink(name)) && there);
    }
    return true;
}

}  // namespace

int RunShow(const Invocation& invocation) {
    std::string error;
    std::optional<sockets::SocketMap> map = sockets::ReadSocketMap(invocation.mapPath, &error);
    if (!map) {
        return Complain(error);
    }
    std::string root = DeviceRoot();
    Print(invocation.mapPath + ": " + std::to_string(map->entries.size()) +
          " socket(s); links in " + root + "\n");
    bool complete = true;
    for (const sockets::SocketEntry& entry : map->entries) {
        std::string socket = "socket" + std::to_string(entry.number);
        Print("\n" + socket + ": card port " + entry.cardPort + ", relay " + entry.relay + "\n");
        bool card = false;
        bool relay = false;
        if (!ShowLinks(fs::path(root) / socket, &card, &relay)) {
            Print("    no links: " + root + "/" + socket + " does not exist\n");
        }
        if (!card) {
            Print("    no card: neither modem nor a drive letter\n");
        }
        if (!relay) {
            Print("    no relay adapter: no COM1\n");
        }
        // One incomplete socket settles the exit status, but the loop goes on so that the others
        // are listed too.
        complete = complete && card && relay;
    }
    return Finish(complete ? kExitDone : kExitIncomplete);
}
