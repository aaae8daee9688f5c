#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sockets {

// One device of udev's database: its path under /sys and the properties udev gave it.
struct UdevDevice {
    std::string devpath;  // e.g. /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2
    std::map<std::string, std::string, std::less<>> properties;

    // The property's value; empty when the device has none.
    std::string Property(std::string_view name) const;
};

// The devices in the output of `udevadm info --export-db`: records of "P: <devpath>" and
// "E: NAME=value" lines, parted by blank lines. Other lines are skipped; a record without P:
// is dropped.
std::vector<UdevDevice> ParseUdevDatabase(std::string_view exportDb);

}  // namespace sockets
