/*
 * Appends time-stamped lines to a log file and turns raw port bytes into text fit for such a line.
 * Open decides whether there is a log at all: without a descriptor, Write returns at once, so
 * callers need no check of their own. Write adds its detail as it stands, so a caller with raw
 * bytes passes them through EscapeBytes first to keep one event on one line.
 */
#include "tools/cardsim/event_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cardsim {

EventLog::~EventLog() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool EventLog::Open(const std::string& path, std::string* error) {
    if (path.empty()) {
        return true;
    }
    m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        *error = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void EventLog::Write(std::string_view event, std::string_view detail) {
    if (m_fd < 0) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char stamp[48];
    // Whole milliseconds, then the microseconds left over: 12 s and 345678901 ns give "12345.678".
    std::snprintf(stamp, sizeof stamp, "%lld.%03ld ",
                  static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000,
                  (now.tv_nsec / 1000) % 1000);
    std::string line = stamp;
    line += event;
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    line += '\n';
    // One write per line: O_APPEND keeps lines whole, and nothing waits in a buffer.
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A failed write drops the rest of the line; logging never stops the card.
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// The limit counts input bytes, so the escaped text can be longer than it.
std::string EscapeBytes(std::string_view bytes, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // Where char is signed, a byte such as 0x80 would be negative and print as more than two
        // hex digits.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    if (bytes.size() > limit) {
        out += "... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return out;
}

}  // namespace cardsim
