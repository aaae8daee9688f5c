#pragma once

#include "device/serial.h"

// The main dialog's modem object; it owns the power relay port.
class VeltoModem {
public:
    VeltoModem();
    virtual ~VeltoModem();
    VeltoModem(const VeltoModem&) = delete;
    VeltoModem& operator=(const VeltoModem&) = delete;

    CSerial* m_pSerial;
};
