/*
 * Leads the engineer through plugging in one device at a time and recognises each by comparing two
 * snapshots of udev's database. RunLearn keeps a single PlugWatch for the whole session and asks
 * it for a card and then a relay adapter per socket. Results gather in a SocketMap in memory, and
 * the files are written after the last socket, so quitting or a udev failure on the way leaves
 * them as they were. Reload then makes udev apply the new rules.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_lines.h"
#include "sockets/plug_finder.h"
#include "sockets/socket_map.h"
#include "tools/console/console.h"
#include "tools/sockets/commands.h"
#include "tools/sockets/socket_files.h"
#include "tools/sockets/udevadm.h"

namespace {

// udev is asked this often while the engineer plugs: quick to answer, cheap for udev.
constexpr int kPollMs = 500;

using Finder = std::function<std::optional<sockets::PluggedDevice>(
    const std::vector<sockets::UdevDevice>&, const std::vector<sockets::UdevDevice>&)>;

// How one wait ended. RunLearn goes on after kFound and kSkip and ends the session on the other
// two; kFailed comes with its reason in *error.
enum class Outcome { kFound, kSkip, kQuit, kFailed };

// Watches udev's database for what the finder looks for, and the keyboard for Enter, s or q.
class PlugWatch {
public:
    // Must succeed before the first WaitFor: with an empty m_before, devices plugged in long ago
    // would differ from the baseline just like new ones.
    bool Start(std::string* error) {
        std::optional<std::vector<sockets::UdevDevice>> devices = UdevDevices(error);
        if (devices) {
            m_before = std::move(*devices);
        }
        return devices.has_value();
    }

    // Each round takes a fresh snapshot, offers it to the finder together with the baseline, and
    // then listens to the keyboard. A device is therefore noticed before a typed line is read.
    // *found is set for kFound alone.
    Outcome WaitFor(const Finder& find, sockets::PluggedDevice* found, std::string* error) {
        for (;;) {
            std::optional<std::vector<sockets::UdevDevice>> now = UdevDevices(error);
            if (!now) {
                return Outcome::kFailed;
            }
            if (std::optional<sockets::PluggedDevice> device = find(m_before, *now)) {
                *found = std::move(*device);
                // The snapshot that holds the found device becomes the baseline, so the relay
                // adapter is looked for against a state that already has the card.
                m_before = std::move(*now);
                return Outcome::kFound;
            }
            std::string line;
            // Waiting for a line is also the loop's pause between two looks at udev, so it needs
            // no sleep of its own.
            if (m_input.Next(kPollMs, &line) != platform::InputLines::Wait::kLine) {
                continue;
            }
            if (line.empty() || line == "s") {
                // What was plugged meanwhile is not the next socket's.
                m_before = std::move(*now);
                return Outcome::kSkip;
            }
            if (line == "q") {
                return Outcome::kQuit;
            }
            Print("  (Enter or s skips this socket, q quits without writing)\n");
        }
    }

private:
    // The baseline: udev's devices at the start, or at the last find or skip.
    std::vector<sockets::UdevDevice> m_before;
    platform::InputLines m_input;
};

int Reload(const Invocation& invocation) {
    // The new rules reach only devices that get an event: the ttys and disks on USB, where
    // every socket's card and relay adapter are; the PC's own disks are left alone.
    const std::vector<std::vector<std::string>> calls = {
        {"control", "--reload"},
        {"trigger", "--action=change", "--subsystem-match=tty", "--subsystem-match=block",
         "--property-match=ID_BUS=usb"}};
    // The order of the calls matters: the rules are reloaded first, so the events triggered next
    // are handled with the new ones. The first failure stops the loop, and the message lists both
    // commands to run by hand, whichever of them failed.
    for (const std::vector<std::string>& call : calls) {
        std::string error;
        if (!RunUdevadm(call, &error)) {
            std::string byHand;
            for (const std::vector<std::string>& each : calls) {
                byHand += std::string(byHand.empty() ? "`" : " and `") + "udevadm";
                for (const std::string& arg : each) {
                    byHand += " " + arg;
                }
                byHand += "`";
            }
            return Complain(error + "; the files are written: run " + byHand + " as root (map " +
                            invocation.mapPath + ")");
        }
    }
    return kExitDone;
}

}  // namespace

int RunLearn(const Invocation& invocation) {
    // Checked before the first prompt, so a missing permission shows up before the engineer has
    // plugged in anything.
    for (const std::string& path : {invocation.mapPath, invocation.rulesPath}) {
        if (std::string why = WhyCannotWrite(path); !why.empty()) {
            return Complain(why);
        }
    }
    std::string error;
    PlugWatch watch;
    if (!watch.Start(&error)) {
        return Complain(error);
    }
    int count = invocation.socketCount.value_or(sockets::kMaxSockets);
    Print("Learning " + std::to_string(count) +
          " socket(s). Plug in one device at a time and wait for \"found\".\n"
          "Enter or s skips a socket (it is left out of the map), q quits without writing.\n");
    sockets::SocketMap map;
    // Numbers are not closed up after a skip: with socket 2 of 3 skipped, the map holds 1 and 3.
    for (int number = 1; number <= count; ++number) {
        std::string socket = "socket " + std::to_string(number);
        Print("\nPlug a card into " + socket + " ...\n");
        sockets::PluggedDevice card;
        Outcome outcome =
            watch.WaitFor([&](const auto& before,
                              const auto& now) { return sockets::FindNewCard(before, now, map); },
                          &card, &error);
        if (outcome == Outcome::kFound) {
            Print("  card " + card.description + " found at " + card.port + "\n");
            Print("Plug the relay adapter of " + socket + " ...\n");
            // The relay search sees the new card through this copy, while map itself gets the
            // entry only once both devices are found. Skipping at the relay adapter therefore
            // drops the card as well.
            sockets::SocketMap withCard = map;
            withCard.entries.push_back({number, card.port, {}});
            sockets::PluggedDevice relay;
            outcome = watch.WaitFor(
                [&](const auto& before, const auto& now) {
                    return sockets::FindNewRelay(before, now, withCard);
                },
                &relay, &error);
            if (outcome == Outcome::kFound) {
                Print("  relay adapter " + relay.description + " found: " + relay.relay + "\n");
                map.entries.push_back({number, card.port, relay.relay});
            }
        }
        // Handles both waits, since the relay adapter's outcome has replaced the card's by now.
        if (outcome == Outcome::kFailed) {
            return Complain(error + "; nothing written");
        }
        if (outcome == Outcome::kQuit) {
            Print("Quit: nothing written.\n");
            return Finish(kExitIncomplete);
        }
        if (outcome == Outcome::kSkip) {
            Print("  " + socket + " skipped\n");
        }
    }
    if (map.entries.empty()) {
        Print("\nNo socket learned: nothing written.\n");
        return Finish(kExitIncomplete);
    }
    // What was learned must read back as a map; the same checks as for a file typed by hand.
    if (!sockets::ParseSocketMap(sockets::SocketMapText(map), &error)) {
        return Complain("the learned map is not valid (" + error + "); nothing written");
    }
    if (std::string failure = WriteSocketFiles(map, invocation.mapPath, invocation.rulesPath);
        !failure.empty()) {
        return Complain(failure + "; nothing written");
    }
    Print("\nWrote " + invocation.mapPath + " (" + std::to_string(map.entries.size()) +
          " socket(s)) and " + invocation.rulesPath + ".\n");
    int status = Reload(invocation);
    // Reload has already printed its complaint; the files stay written although the status reports
    // failure.
    if (status != kExitDone) {
        return status;
    }
    Print("udev reloaded; `brenkor_sockets show` lists each socket's links.\n");
    return Finish(kExitDone);
}
