#pragma once

#include <functional>
#include <string>

#include "platform/serial_port.h"

// The power relay's port: COM1 of the device directory, used only for its DTR line. While the
// port is open the relay is on; closing it switches the relay off.
class CSerial {
public:
    // Waits the given milliseconds between attempts to open the port.
    using Pause = std::function<void(int ms)>;

    // The default pause really sleeps; tests pass one that only records.
    explicit CSerial(Pause pause = {});
    // Closes a port still open, so the relay is off once the object is gone.
    virtual ~CSerial();
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    // Opens COM1 exclusively (three attempts, a 500 ms pause after each failure) and configures
    // it 2400 8N1 with DTR raised. 1 when the port is open, 0 when it is not. While the port is
    // open already, every attempt fails and the port stays open.
    int Open();
    // Closes the port if it is open; nothing when it is closed.
    void Close();

    bool IsOpen() const { return m_hComm.IsOpen(); }
    // Empty until the first Open, "COM1" from then on.
    const std::string& PortName() const { return m_strPort; }

private:
    platform::SerialPort m_hComm;
    std::string m_strPort;
    Pause m_pause;
};
