#pragma once

// A simulated card for the benchmarks, asked to stop and reaped when it goes away.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/child_process.h"

namespace bench {

using namespace std::chrono_literals;

inline constexpr auto kDeadline = 5s;

// Reads until the bytes end with `until`; false at the deadline or when the other side goes
// away.
inline bool ReadUntilEnd(int fd, std::string_view until, std::string& got) {
    got.clear();
    return proc::ReadInto(
        fd, got, [until](const std::string& bytes) { return bytes.ends_with(until); }, kDeadline);
}

// A serial port opened raw, as the modem library opens it; -1 when it cannot be.
inline int OpenRaw(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (fd >= 0 && ::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

// cardsim on a device directory, stopped and reaped when this goes away.
class Cardsim {
public:
    // Starts a card in dir that boots in 50 ms; more options follow.
    bool Start(const std::string& dir, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {CARDSIM_BIN, "--dir", dir, "--boot-ms", "50"};
        args.insert(args.end(), more.begin(), more.end());
        proc::Fd out(m_child.StartPiped(args));
        if (out.Get() < 0) {
            return false;
        }
        std::string said;
        if (!ReadUntilEnd(out.Get(), "\n", said) || said != "ready\n") {
            std::fprintf(stderr, "cardsim did not say ready\n");
            return false;
        }
        return true;
    }

    // SIGUSR1 unplugs the card, SIGUSR2 plugs it back.
    void Signal(int signal) const { m_child.Signal(signal); }

private:
    proc::Child m_child{kDeadline};
};

}  // namespace bench
