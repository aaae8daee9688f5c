/*
 * Collects bytes from standard input in m_pending and hands them out line by line. Next first
 * tries the buffer, so lines that arrived together come out over successive calls without polling.
 * Once a read reports the end or an error, m_ended stays set and the descriptor is not read again.
 */
#include "platform/input_lines.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {

bool InputLines::TakeLine(std::string* line) {
    std::size_t end = m_pending.find('\n');
    if (end == std::string::npos) {
        return false;
    }
    *line = m_pending.substr(0, end);
    m_pending.erase(0, end + 1);
    return true;
}

InputLines::Wait InputLines::Next(int timeoutMs, std::string* line) {
    if (TakeLine(line)) {
        return Wait::kLine;
    }
    if (m_ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return Wait::kEnd;
    }
    // Fixed once, so that neither a signal nor a partial line restarts the full wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // Clamped because a negative timeout would make poll wait forever; at 0 it still picks up
        // input already there.
        int ready = ::poll(&input, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return Wait::kTimeout;
        }
        char chunk[512];
        ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            m_ended = true;
            // A last line without its line break still counts.
            if (!m_pending.empty()) {
                m_pending += '\n';
                return TakeLine(line) ? Wait::kLine : Wait::kEnd;
            }
            return Wait::kEnd;
        }
        m_pending.append(chunk, static_cast<std::size_t>(got));
        if (TakeLine(line)) {
            return Wait::kLine;
        }
    }
}

}  // namespace platform
