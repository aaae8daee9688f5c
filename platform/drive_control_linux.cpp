#include "platform/drive_control.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

// How long a drive may take over one SCSI command, in milliseconds; a spinning-down disk
// answers within a few seconds.
constexpr unsigned kScsiTimeoutMs = 10000;

enum class ScsiResult { kNoDevice, kRefused, kDone };

// One six-byte SCSI command with no data phase.
ScsiResult SendScsi(int fd, const unsigned char (&cdb)[6]) {
    unsigned char command[6];
    std::memcpy(command, cdb, sizeof command);
    unsigned char sense[32] = {};
    sg_io_hdr_t request;
    std::memset(&request, 0, sizeof request);
    request.interface_id = 'S';
    request.dxfer_direction = SG_DXFER_NONE;
    request.cmd_len = sizeof command;
    request.cmdp = command;
    request.mx_sb_len = sizeof sense;
    request.sbp = sense;
    request.timeout = kScsiTimeoutMs;
    if (::ioctl(fd, SG_IO, &request) != 0) {
        return ScsiResult::kNoDevice;
    }
    return (request.info & SG_INFO_OK_MASK) == SG_INFO_OK ? ScsiResult::kDone
                                                          : ScsiResult::kRefused;
}

// A removable disk is unlocked, started and then told to unload its medium. A drive with
// nothing to unlock or nothing to start may refuse the first two; only the unload decides.
bool EjectScsiDisk(int fd) {
    constexpr unsigned char kAllowMediumRemoval[6] = {0x1E, 0, 0, 0, 0, 0};
    constexpr unsigned char kStartUnit[6] = {0x1B, 0, 0, 0, 0x01, 0};
    constexpr unsigned char kEjectMedium[6] = {0x1B, 0, 0, 0, 0x02, 0};
    if (SendScsi(fd, kAllowMediumRemoval) == ScsiResult::kNoDevice ||
        SendScsi(fd, kStartUnit) == ScsiResult::kNoDevice) {
        return false;
    }
    return SendScsi(fd, kEjectMedium) == ScsiResult::kDone;
}

class LinuxDriveControl final : public DriveControl {
public:
    DriveType TypeOf(char letter) override { return DriveTypeOf(letter); }

    int Open(char letter, bool writable) override {
        // O_NONBLOCK: a CD-ROM drive without a disc refuses a blocking open.
        int flags = (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
        return ::open(VolumePath(letter).c_str(), flags);
    }

    bool Eject(int handle, DriveType type) override {
        switch (type) {
            case DriveType::kCdRom:
                return ::ioctl(handle, CDROMEJECT, 0) == 0;
            case DriveType::kRemovable:
                return EjectScsiDisk(handle);
            case DriveType::kNone:
            case DriveType::kUnknown:
            case DriveType::kFixed:
                break;
        }
        return false;
    }

    bool Close(int handle) override { return ::close(handle) == 0; }
};

}  // namespace

DriveControl& SystemDriveControl() {
    static LinuxDriveControl control;
    return control;
}

}  // namespace platform
