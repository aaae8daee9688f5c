#pragma once

#include <string>
#include <string_view>

// Serial ports and volumes, known to the station by Windows names (COM5, drive E), live as
// symbolic links in one folder: COM<n> and modem point at ttys, "<L>:" at block devices.
namespace platform {

// Makes this process the station of socket N (1 to 8): its devices are in the socket<N> folder
// of the device directory. The folder is handed on through BRENKOR_DEVICE_DIR, which the modem
// library, with a platform layer of its own, reads too. 0 changes nothing. Called once, before
// any thread starts.
void UseSocket(int socket);

// The socket given to UseSocket; 0 when none was.
int SocketNumber();

// BRENKOR_DEVICE_DIR when set and not empty, else /dev/brenkor_test; no trailing '/'.
std::string DeviceDirectory();

// The link of port COM<n> in the device directory.
std::string ComPortPath(int port);

// The link of drive <letter> in the device directory ("E:"); a lower-case letter names the
// same drive.
std::string VolumePath(char letter);

// The n of a link named COM<n>: decimal digits from 1, without leading zeros; 0 for any other
// name.
int ComPortNumber(std::string_view linkName);

// The letter L of a link named "L:" with L from A to Z; 0 for any other name.
char VolumeLetter(std::string_view linkName);

// The number n of the COM<n> link that resolves to the same device as the modem link; 0 when
// there is no modem link or no COM link matches (the lowest n when several do). Cheap enough
// to call every second.
int ActiveComPort();

enum class DriveType {
    kNone,     // no such drive
    kUnknown,  // the link exists but its target is no block device
    kFixed,
    kRemovable,  // sysfs removable attribute is 1
    kCdRom,
};

// The type of drive A to Z (lower case accepted); kNone for any other character.
DriveType DriveTypeOf(char letter);

}  // namespace platform
