/*
 * Opens the relay's serial port with a few retries, sets it up and closes it again. No data is
 * written or read here: holding the port open with DTR raised is what matters. Open either leaves
 * a fully configured port or, if a setup step fails, closes it again.
 */
#include "device/serial.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/device_directory.h"

namespace {

constexpr int kPort = 1;
constexpr int kOpenAttempts = 3;
constexpr int kRetryPauseMs = 500;

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// An empty Pause is replaced by the real sleep, so Open can call m_pause without a test.
CSerial::CSerial(Pause pause) : m_pause(pause ? std::move(pause) : Pause(Sleep)) {}

CSerial::~CSerial() = default;

int CSerial::Open() {
    m_strPort = "COM" + std::to_string(kPort);
    const std::string path = platform::ComPortPath(kPort);

    bool opened = false;
    for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
        opened = m_hComm.Open(path);
        if (!opened) {
            // The pause also follows the last failure, so three failed attempts wait 1500 ms in
            // total before Open returns 0.
            m_pause(kRetryPauseMs);
        }
    }
    if (!opened) {
        return 0;
    }

    const platform::SerialTimeouts timeouts{
        .readIntervalMs = 4000,
        .readTotalMultiplierMs = 10,
        .readTotalConstantMs = 100,
        .writeTotalMultiplierMs = 1000,
        .writeTotalConstantMs = 1000,
    };
    const platform::SerialLineSettings line{
        .baudRate = 2400,
        .byteSize = 8,
        .parity = 0,
        .stopBits = 0,
        .dtrEnable = true,
    };
    // The first step that fails skips the rest. The port is closed before returning, so a 0 from
    // here does not leave the relay on.
    if (!m_hComm.SetTimeouts(timeouts) || !m_hComm.SetLineSettings(line) ||
        !m_hComm.SetQueueSizes(1000, 1000)) {
        m_hComm.Close();
        return 0;
    }
    m_hComm.PurgeOutput();
    m_hComm.PurgeInput();
    return 1;
}

void CSerial::Close() {
    if (m_hComm.IsOpen()) {
        m_hComm.Close();
    }
}
