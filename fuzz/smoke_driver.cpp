// A fuzz target run by the test suite without a fuzzing engine: every seed once, then random
// variations of the seeds for a few seconds. Without coverage to guide it, it finds far less than
// libFuzzer (`make fuzz`), but it needs no clang and runs under the suite's own sanitizers.
//
//   <target>_smoke --seconds N --crash FILE SEED_DIR...
//
// The variations come from a fixed random seed, so a failing run fails again the same way. The
// input that broke the target is written to FILE. Exit status 0 when every input ran, 2 for a
// bad command line or no seeds; a broken target ends the run as it ends it (an abort).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/whole_number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::uint64_t kRandomSeed = 20261215;
// Bytes that mean something to the parsers: line ends, INI and AT punctuation, a GBK lead byte.
constexpr std::uint8_t kTelling[] = {0,   '\r', '\n', '[',  ']',  '=',  ',',  '"',  ';',
                                     ':', '+',  ' ',  0x81, 0xfe, 0xff, 0xef, 0xbb, 0xbf};

// The input being run, for the signal handler to keep.
const std::uint8_t* g_current = nullptr;
std::size_t g_currentSize = 0;
const char* g_crashPath = nullptr;

void KeepCurrentInput(int signal) {
    if (g_crashPath != nullptr && g_current != nullptr) {
        int fd = ::open(g_crashPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::size_t done = 0;
            while (done < g_currentSize) {
                ssize_t n = ::write(fd, g_current + done, g_currentSize - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
        static const char kSaid[] = "fuzz smoke: the input that broke the target is kept\n";
        (void)!::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int Run(const Bytes& input) {
    g_current = input.data();
    g_currentSize = input.size();
    return LLVMFuzzerTestOneInput(input.data(), input.size());
}

std::vector<Bytes> ReadSeeds(const std::vector<std::string>& folders) {
    std::vector<Bytes> seeds;
    for (const std::string& folder : folders) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                seeds.emplace_back(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
            }
        }
    }
    return seeds;
}

class Variations {
public:
    explicit Variations(const std::vector<Bytes>& seeds) : m_seeds(seeds), m_random(kRandomSeed) {}

    Bytes Next() {
        Bytes input = m_seeds[Below(m_seeds.size())];
        for (std::size_t changes = 1 + Below(8); changes > 0; --changes) {
            Change(input);
        }
        if (input.size() > kMaxInput) {
            input.resize(kMaxInput);
        }
        return input;
    }

private:
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : m_random() % n; }

    std::uint8_t AnyByte() {
        return Below(2) == 0 ? kTelling[Below(std::size(kTelling))]
                             : static_cast<std::uint8_t>(m_random());
    }

    void Change(Bytes& input) {
        std::size_t at = Below(input.size() + 1);
        switch (Below(6)) {
            case 0:  // flip a bit
                if (at < input.size()) {
                    input[at] ^= static_cast<std::uint8_t>(1u << Below(8));
                }
                break;
            case 1:  // replace a byte
                if (at < input.size()) {
                    input[at] = AnyByte();
                }
                break;
            case 2: {  // insert a few bytes
                Bytes more(1 + Below(16));
                for (std::uint8_t& b : more) {
                    b = AnyByte();
                }
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), more.begin(),
                             more.end());
                break;
            }
            case 3: {  // erase a run
                std::size_t count = std::min(input.size() - at, 1 + Below(32));
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(at + count));
                break;
            }
            case 4: {  // repeat a run
                std::size_t count = std::min(input.size() - at, 1 + Below(64));
                Bytes run(input.begin() + static_cast<std::ptrdiff_t>(at),
                          input.begin() + static_cast<std::ptrdiff_t>(at + count));
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(Below(input.size() + 1)),
                             run.begin(), run.end());
                break;
            }
            default: {  // this seed's start with another seed's end
                const Bytes& other = m_seeds[Below(m_seeds.size())];
                std::size_t from = Below(other.size() + 1);
                input.resize(at);
                input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from),
                             other.end());
                break;
            }
        }
    }

    const std::vector<Bytes>& m_seeds;
    std::mt19937_64 m_random;
};

int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s --seconds N --crash FILE SEED_DIR...\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<int> seconds;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = platform::WholeNumber(argv[++i], 1, 3600);
            if (!seconds) {
                return Usage(argv[0]);
            }
        } else if (arg == "--crash" && i + 1 < argc) {
            g_crashPath = argv[++i];
        } else if (arg.starts_with("-")) {
            return Usage(argv[0]);
        } else {
            folders.push_back(arg);
        }
    }
    if (!seconds || g_crashPath == nullptr || folders.empty()) {
        return Usage(argv[0]);
    }
    std::vector<Bytes> seeds = ReadSeeds(folders);
    if (seeds.empty()) {
        std::fprintf(stderr, "%s: no seeds in the folders given\n", argv[0]);
        return 2;
    }
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        std::signal(signal, KeepCurrentInput);
    }

    long runs = 0;
    for (const Bytes& seed : seeds) {
        Run(seed);
        ++runs;
    }
    Variations variations(seeds);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(*seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (int batch = 0; batch < 64; ++batch) {
            Run(variations.Next());
            ++runs;
        }
    }
    std::printf("%ld inputs run (%zu seeds, the rest variations of them)\n", runs, seeds.size());
    return 0;
}
