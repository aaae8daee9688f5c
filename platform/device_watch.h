#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Port and volume arrivals and removals, seen as links appearing in and vanishing from the
// device directory.
namespace platform {

constexpr int kDeviceArrival = 0x8000;
constexpr int kDeviceRemoveComplete = 0x8004;
constexpr int kDeviceTypeVolume = 2;
constexpr int kDeviceTypePort = 3;

struct DeviceNotice {
    int event = 0;               // kDeviceArrival or kDeviceRemoveComplete
    int deviceType = 0;          // kDeviceTypePort or kDeviceTypeVolume
    std::string portName;        // "COM5" for a port
    std::uint32_t unitMask = 0;  // bit L - 'A' for volume L
};

// The notice for a link named linkName appearing (event kDeviceArrival) or vanishing
// (kDeviceRemoveComplete): COM<n> is a port, "L:" a volume; nullopt for any other name.
std::optional<DeviceNotice> NoticeForLink(std::string_view linkName, int event);

// Watches one folder with inotify. Links present when the watch starts are no notices. A
// folder that does not exist yet (udev makes it with its first link) is waited for, and one
// that is removed and made again is watched again; the links found in a folder that appears
// after the start are arrivals, since the station was already running when they came.
class DeviceWatcher {
public:
    explicit DeviceWatcher(std::string directory);
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // False when inotify cannot be set up at all.
    bool Start();

    // Readable when notices may be waiting; for an event loop's poll. -1 before Start.
    int Fd() const;

    // The notices that arrived since the last call, in order; never blocks.
    std::vector<DeviceNotice> ReadNotices();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
