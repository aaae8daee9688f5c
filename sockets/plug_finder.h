#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sockets/socket_map.h"
#include "sockets/udev_db.h"

// Finding what the test engineer just plugged in, from two looks at udev's database.
namespace sockets {

struct PluggedDevice {
    std::string port;         // ID_PATH of the USB device: the port it is plugged into
    std::string description;  // "<vendor id>:<product id> <model>", for people
    std::string relay;        // for a relay adapter: "serial=..." or "path=<its tty's ID_PATH>"
};

// The first USB device in `now` that is not in `before`, leaving out hubs and devices on a
// port the map already holds as a card port (a card that re-appears after switching modes).
std::optional<PluggedDevice> FindNewCard(const std::vector<UdevDevice>& before,
                                         const std::vector<UdevDevice>& now, const SocketMap& map);

// As FindNewCard, for a USB serial adapter whose tty is there. Its relay is "serial=<serial
// number>" when udev's ID_SERIAL_SHORT holds the adapter's serial unchanged (udev writes '_'
// for what it cannot keep) and no other USB device in `now` or relay of the map has the same;
// else "path=<ID_PATH of its tty>", which ties it to that USB port.
std::optional<PluggedDevice> FindNewRelay(const std::vector<UdevDevice>& before,
                                          const std::vector<UdevDevice>& now, const SocketMap& map);

}  // namespace sockets
