#pragma once

#include "platform/device_directory.h"

// Ejecting the medium of a drive. The only seam in the station that a test replaces: the
// ioctls need real hardware.
namespace platform {

class DriveControl {
public:
    virtual ~DriveControl() = default;

    virtual DriveType TypeOf(char letter) = 0;

    // The drive's device, opened for reading (and writing when writable); -1 on failure.
    virtual int Open(char letter, bool writable) = 0;

    // Asks the drive to eject its medium: CDROMEJECT for a CD-ROM, SCSI START STOP UNIT for
    // a removable disk. False when the request failed.
    virtual bool Eject(int handle, DriveType type) = 0;

    virtual bool Close(int handle) = 0;
};

// The real drives of the device directory.
DriveControl& SystemDriveControl();

}  // namespace platform
