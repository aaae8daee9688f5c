#pragma once

#include <cstdio>

#include "platform/device_watch.h"
#include "platform/drive_control.h"

// What the station does when a card comes or goes.
class CardEvents {
public:
    virtual ~CardEvents() = default;
    virtual void OnCardDetected() = 0;
    virtual void OnCardRemoved() = 0;
};

// The answer to a device notice that the station does not take; it also refuses every
// query-remove request.
constexpr long kBroadcastQueryDeny = 0x424D5144;

// Tells the station when a card comes and goes, and ejects storage volumes into modem mode.
// Runs on the dialog's thread only.
class CardPresence {
public:
    // out receives the eject diagnostics.
    CardPresence(CardEvents& events, platform::DriveControl& drives, std::FILE* out = stdout);

    // One poll of the modem library: a port that appears runs OnCardDetected, a port that
    // vanishes runs OnCardRemoved.
    void PollCardPresence();

    // Answers one device notice: 1 for the modem's own port, kBroadcastQueryDeny otherwise.
    long HandleDeviceChange(int event, const platform::DeviceNotice* header);

    // 1 when the eject request was issued and the drive closed, else 0.
    int EjectVolume(char letter);

    int m_bCardPresent = 0;

private:
    CardEvents& m_events;
    platform::DriveControl& m_drives;
    std::FILE* m_out;
};

// The number after the first three characters of a port's name: COM12 gives 12; 0 without.
int PortNumberOf(const char* name);
