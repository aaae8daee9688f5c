/*
 * Turns the modem library's port number and the system's device notices into OnCardDetected and
 * OnCardRemoved, and ejects a storage volume that arrives while no modem port is active. Polling
 * compares the library's port with m_bCardPresent, so a change is reported once and a steady state
 * is silent. Notices take a separate path that neither reads nor sets that flag.
 */
#include "device/card_presence.h"

#include <cstring>

#include "device/modem_api.h"

namespace {

constexpr int kDriveLetters = 26;

}  // namespace

// Reading starts at the fourth character and ends at the first that is not a digit, so "COM12"
// gives 12 and "COM" gives 0.
int PortNumberOf(const char* name) {
    if (name == nullptr || std::strlen(name) < 3) {
        return 0;
    }
    int number = 0;
    for (const char* digit = name + 3; *digit >= '0' && *digit <= '9'; ++digit) {
        // Tested before the multiplication, so number never passes 100000 * 10 + 9 = 1000009 and
        // the int cannot overflow.
        if (number > 100000) {
            return 0;  // no port has such a number
        }
        number = number * 10 + (*digit - '0');
    }
    return number;
}

CardPresence::CardPresence(CardEvents& events, platform::DriveControl& drives, std::FILE* out)
    : m_events(events), m_drives(drives), m_out(out) {}

void CardPresence::PollCardPresence() {
    int port = ModemGetActiveComPort();
    if (port != 0 && m_bCardPresent == 0) {
        m_bCardPresent = 1;
        m_events.OnCardDetected();
    } else if (port == 0 && m_bCardPresent == 1) {
        m_bCardPresent = 0;
        m_events.OnCardRemoved();
    }
}

long CardPresence::HandleDeviceChange(int event, const platform::DeviceNotice* header) {
    if (header == nullptr) {
        return kBroadcastQueryDeny;
    }
    bool isPort = header->deviceType == platform::kDeviceTypePort;
    if (event == platform::kDeviceArrival) {
        if (isPort && PortNumberOf(header->portName.c_str()) == ModemGetActiveComPort()) {
            return 1;
        }
        if (header->deviceType == platform::kDeviceTypeVolume && ModemGetActiveComPort() == 0) {
            // Bit 0 stands for A. The lowest set bit wins: a mask of 0x18 has bits 3 and 4 set,
            // and D alone is ejected.
            for (int bit = 0; bit < kDriveLetters; ++bit) {
                if (header->unitMask & (1u << bit)) {
                    EjectVolume(static_cast<char>('A' + bit));
                    break;
                }
            }
        }
        return kBroadcastQueryDeny;
    }
    // Compared with the port kept from the last OpenModem, not with the library's present answer,
    // which may already be 0 once the card has gone.
    if (event == platform::kDeviceRemoveComplete && isPort &&
        PortNumberOf(header->portName.c_str()) == ModemState.activePort) {
        m_events.OnCardRemoved();
        return 1;
    }
    return kBroadcastQueryDeny;
}

int CardPresence::EjectVolume(char letter) {
    platform::DriveType type = m_drives.TypeOf(letter);
    if (type != platform::DriveType::kRemovable && type != platform::DriveType::kCdRom) {
        std::fputs("Cannot eject.  Drive type is incorrect.\n", m_out);
        std::fflush(m_out);
        return 0;
    }
    // The flag is true for a removable drive and false for a CD-ROM. A negative handle means
    // nothing was opened, so there is nothing to close.
    int handle = m_drives.Open(letter, type == platform::DriveType::kRemovable);
    if (handle < 0) {
        return 0;
    }
    m_drives.Eject(handle, type);
    if (!m_drives.Close(handle)) {
        return 0;
    }
    std::fprintf(m_out, "Media in Drive %c has been ejected safely.\n", letter);
    std::fflush(m_out);
    return 1;
}
