#pragma once

// A small file system of its own for a test, to make a disk full or read-only on demand, and a
// file made read-only. Mounting takes root, as in CI; elsewhere the test skips, saying why.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/temp_dir.h"

namespace harness {

class SmallFilesystem {
public:
    explicit SmallFilesystem(int kilobytes) : m_options("size=" + std::to_string(kilobytes) + "k") {
        m_path = m_dir.PathOf("fs");
        std::filesystem::create_directory(m_path);
        if (::geteuid() != 0) {
            m_why = "mounting a file system takes root";
        } else if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, m_options.c_str()) != 0) {
            m_why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        } else {
            m_mounted = true;
        }
    }
    ~SmallFilesystem() {
        if (m_mounted) {
            ::umount2(m_path.c_str(), MNT_DETACH);
        }
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& WhyNot() const { return m_why; }
    std::string PathOf(const std::string& name) const { return m_path + "/" + name; }

    bool SetReadOnly(bool readOnly) {
        unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", m_path.c_str(), "tmpfs", flags, m_options.c_str()) == 0;
    }

    // Takes every free byte; Unfill gives them back.
    void Fill() {
        std::ofstream filler(PathOf(".filler"), std::ios::binary | std::ios::app);
        std::vector<char> block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }
    void Unfill() { std::filesystem::remove(PathOf(".filler")); }

private:
    TempDir m_dir{"brenkor_fs"};
    std::string m_options;
    std::string m_path;
    std::string m_why;
    bool m_mounted = false;
};

// One file made read-only, to root too: root writes through any mode, so for root the file is
// mounted read-only over itself; for anyone else its mode does it. Writable again when it goes.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::string path) : m_path(std::move(path)) {
        if (::geteuid() != 0) {
            if (::chmod(m_path.c_str(), 0444) != 0) {
                m_why = std::string("cannot change the mode: ") + std::strerror(errno);
            }
        } else if (::mount(m_path.c_str(), m_path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            m_why = std::string("cannot bind-mount the file: ") + std::strerror(errno);
        } else {
            m_mounted = true;
            if (::mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) != 0) {
                m_why = std::string("cannot make the mount read-only: ") + std::strerror(errno);
            }
        }
    }
    ~ReadOnlyFile() { MakeWritable(); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Empty when the file is read-only; else why it could not be made so.
    const std::string& WhyNot() const { return m_why; }

    void MakeWritable() {
        if (m_mounted) {
            ::umount2(m_path.c_str(), MNT_DETACH);
            m_mounted = false;
        } else if (::geteuid() != 0) {
            ::chmod(m_path.c_str(), 0664);
        }
    }

private:
    std::string m_path;
    std::string m_why;
    bool m_mounted = false;
};

}  // namespace harness
