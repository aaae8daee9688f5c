/*
 * Finds what was plugged in between two looks at udev's devices. Both public functions take their
 * candidates from NewUsbDevices and turn the chosen one into a PluggedDevice; the relay search
 * also wants a tty on the same port and works out how the map should name the adapter. The
 * candidates are pointers into `now`, so that list must stay unchanged while they are used.
 */
#include "sockets/plug_finder.h"

#include <algorithm>

namespace sockets {
namespace {

bool IsUsbDevice(const UdevDevice& device) {
    return device.Property("SUBSYSTEM") == "usb" && device.Property("DEVTYPE") == "usb_device" &&
           !device.Property("ID_PATH").empty();
}

// ID_USB_INTERFACES lists class, subclass and protocol between colons, as in ":090000:"; class 09
// is the USB hub.
bool IsHub(const UdevDevice& device) {
    return device.Property("ID_USB_INTERFACES").starts_with(":09");
}

bool IsCardPort(const SocketMap& map, const std::string& port) {
    return std::any_of(map.entries.begin(), map.entries.end(),
                       [&](const SocketEntry& entry) { return entry.cardPort == port; });
}

std::vector<const UdevDevice*> NewUsbDevices(const std::vector<UdevDevice>& before,
                                             const std::vector<UdevDevice>& now,
                                             const SocketMap& map) {
    std::vector<const UdevDevice*> found;
    for (const UdevDevice& device : now) {
        // Known by devpath alone: a device in both looks is left out even when its other
        // properties have changed.
        bool known = std::any_of(before.begin(), before.end(), [&](const UdevDevice& old) {
            return old.devpath == device.devpath;
        });
        if (!known && IsUsbDevice(device) && !IsHub(device) &&
            !IsCardPort(map, device.Property("ID_PATH"))) {
            found.push_back(&device);
        }
    }
    return found;
}

PluggedDevice Described(const UdevDevice& device) {
    std::string description =
        device.Property("ID_VENDOR_ID") + ":" + device.Property("ID_MODEL_ID");
    if (std::string model = device.Property("ID_MODEL"); !model.empty()) {
        description += " " + model;
    }
    return {device.Property("ID_PATH"), description, {}};
}

// The colon ends the port: "usb-0:1" matches the tty at "usb-0:1:1.0" but not the one at
// "usb-0:1.2:1.0", which is on another port.
const UdevDevice* TtyUnder(const std::vector<UdevDevice>& now, const std::string& port) {
    for (const UdevDevice& device : now) {
        if (device.Property("SUBSYSTEM") == "tty" &&
            device.Property("ID_PATH").starts_with(port + ":")) {
            return &device;
        }
    }
    return nullptr;
}

bool SerialFitsRule(const std::string& serial, const std::vector<UdevDevice>& now,
                    const SocketMap& map) {
    if (serial.empty() || serial.find('_') != std::string::npos ||
        !UdevValueProblem(serial).empty()) {
        return false;
    }
    // The adapter itself is in `now` and is counted, so 1 means that no other device shares the
    // serial. Two adapters that both report "0001" give 2, and each is then named by its path.
    long sharing = std::count_if(now.begin(), now.end(), [&](const UdevDevice& device) {
        return IsUsbDevice(device) && device.Property("ID_SERIAL_SHORT") == serial;
    });
    std::string relay = kRelaySerialPrefix + serial;
    bool mapped = std::any_of(map.entries.begin(), map.entries.end(),
                              [&](const SocketEntry& entry) { return entry.relay == relay; });
    return sharing == 1 && !mapped;
}

}  // namespace

std::optional<PluggedDevice> FindNewCard(const std::vector<UdevDevice>& before,
                                         const std::vector<UdevDevice>& now, const SocketMap& map) {
    std::vector<const UdevDevice*> found = NewUsbDevices(before, now, map);
    if (found.empty()) {
        return std::nullopt;
    }
    return Described(*found.front());
}

// Goes on past new devices without a tty, so a card plugged in at the same time does not hide the
// adapter. While the tty is not there yet the result is empty, and a later look against the same
// `before` can still find it.
std::optional<PluggedDevice> FindNewRelay(const std::vector<UdevDevice>& before,
                                          const std::vector<UdevDevice>& now,
                                          const SocketMap& map) {
    for (const UdevDevice* device : NewUsbDevices(before, now, map)) {
        const UdevDevice* tty = TtyUnder(now, device->Property("ID_PATH"));
        if (tty == nullptr) {
            continue;  // not a serial adapter, or its driver has not made the tty yet
        }
        PluggedDevice relay = Described(*device);
        std::string serial = device->Property("ID_SERIAL_SHORT");
        relay.relay = SerialFitsRule(serial, now, map)
                          ? kRelaySerialPrefix + serial
                          : kRelayPathPrefix + tty->Property("ID_PATH");
        return relay;
    }
    return std::nullopt;
}

}  // namespace sockets
