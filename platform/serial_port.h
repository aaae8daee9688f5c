#pragma once

#include <string>

// A serial port opened for its control lines: the station's power relay hangs on DTR.
namespace platform {

struct SerialTimeouts {
    int readIntervalMs = 0;
    int readTotalMultiplierMs = 0;
    int readTotalConstantMs = 0;
    int writeTotalMultiplierMs = 0;
    int writeTotalConstantMs = 0;
};

struct SerialLineSettings {
    int baudRate = 9600;
    int byteSize = 8;
    int parity = 0;    // 0 none, 1 odd, 2 even
    int stopBits = 0;  // 0 one, 2 two
    bool dtrEnable = true;
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the tty exclusively: no other program can open it while this one holds it. Fails
    // for a path that is no tty, and while this port is open already.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }

    // Read and write time-outs, mapped onto the nearest termios settings.
    bool SetTimeouts(const SerialTimeouts& timeouts);

    // Speed and framing, raw. False for a rate that is no standard one, a byte size outside
    // 5-8, parity or stop bits that termios cannot express, or settings the device did not take.
    // Closing the port drops DTR, and DTR is raised now when dtrEnable (lowered otherwise) where
    // the device has modem-control lines (a pseudo-terminal has none).
    bool SetLineSettings(const SerialLineSettings& settings);

    // Queue sizes have no termios counterpart: accepted when the port is open.
    bool SetQueueSizes(int inputBytes, int outputBytes);

    void PurgeOutput();
    void PurgeInput();

    // Gives up exclusivity and closes; true when the port was closed already. The port counts
    // as closed afterwards in any case (Linux never keeps a descriptor whose close failed);
    // false says the descriptor had been closed behind this port's back.
    bool Close();

private:
    int m_fd = -1;
};

}  // namespace platform
