#pragma once

// One file per fuzzing process that each input is written to, for the parsers that read a path
// as the station does.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

class ScratchFile {
public:
    ScratchFile() {
        // In memory where the machine has it: the file is rewritten for every input.
        char name[] = "/dev/shm/brenkor_fuzz.XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
            m_path = name;
        }
    }
    ~ScratchFile() {
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // The file holding exactly these bytes; its path.
    const std::string& Holding(const std::uint8_t* data, std::size_t size) {
        std::FILE* file = std::fopen(m_path.c_str(), "wb");
        if (file == nullptr || std::fwrite(data, 1, size, file) != size) {
            std::abort();  // the machine, not the input: stop the run
        }
        std::fclose(file);
        return m_path;
    }

private:
    std::string m_path;
};

}  // namespace fuzz
