/*
 * Reads udev's exported text in one pass, gathering the lines of a record into a pending device
 * and handing it over at a blank line or the end of the text. The view shrinks from the front, so
 * no line is visited twice.
 */
#include "sockets/udev_db.h"

namespace sockets {

std::string UdevDevice::Property(std::string_view name) const {
    auto found = properties.find(name);
    return found == properties.end() ? std::string() : found->second;
}

std::vector<UdevDevice> ParseUdevDatabase(std::string_view exportDb) {
    std::vector<UdevDevice> devices;
    UdevDevice current;
    auto finish = [&] {
        if (!current.devpath.empty()) {
            devices.push_back(std::move(current));
        }
        // Also drops the properties of a record without a path, which would otherwise leak into
        // the next device.
        current = UdevDevice();
    };
    while (!exportDb.empty()) {
        std::size_t end = exportDb.find('\n');
        std::string_view line = exportDb.substr(0, end);
        exportDb.remove_prefix(end == std::string_view::npos ? exportDb.size() : end + 1);
        if (line.empty()) {
            finish();
        } else if (line.starts_with("P: ")) {
            current.devpath = line.substr(3);
        } else if (line.starts_with("E: ")) {
            std::string_view entry = line.substr(3);
            // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives A the value
            // "b=c".
            std::size_t equals = entry.find('=');
            if (equals != std::string_view::npos) {
                current.properties.insert_or_assign(std::string(entry.substr(0, equals)),
                                                    std::string(entry.substr(equals + 1)));
            }
        }
    }
    finish();
    return devices;
}

}  // namespace sockets
