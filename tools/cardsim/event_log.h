#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One line per event, stamped with CLOCK_MONOTONIC in milliseconds so that a test can compare
// the stamps with its own clock: "12345.678 RX AT+CSQ".
namespace cardsim {

class EventLog {
public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Appends to path; an empty path logs nothing.
    bool Open(const std::string& path, std::string* error);

    void Write(std::string_view event, std::string_view detail = {});

private:
    int m_fd = -1;
};

// Bytes as one printable line: CR, LF, tab and backslash as \r \n \t \\, other control and
// non-ASCII bytes as \xHH. Longer than limit bytes: cut, with the full size added.
std::string EscapeBytes(std::string_view bytes, std::size_t limit = 200);

}  // namespace cardsim
