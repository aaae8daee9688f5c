/*
 * Ties the life of one heap-allocated CSerial to its VeltoModem.
 */
#include "device/velto_modem.h"

VeltoModem::VeltoModem() : m_pSerial(new CSerial()) {}

VeltoModem::~VeltoModem() {
    delete m_pSerial;
    m_pSerial = nullptr;
}
