#pragma once

// A temporary directory per test, always removed, and whole files in and out of it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/common/child_process.h"

namespace harness {

using proc::ReadFile;

// A test's temporary folder: a failure when it cannot be made.
class TempDir : public proc::TempDir {
public:
    explicit TempDir(const std::string& prefix = "brenkor_test") : proc::TempDir(prefix) {
        if (Path().empty()) {
            ADD_FAILURE() << "cannot make a folder " << prefix << ": " << std::strerror(errno);
        }
    }

    // Writes a file in the directory, replacing one of that name; its path.
    std::string Write(const std::string& name, std::string_view bytes) const {
        std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

// A fixture whose every test starts in an empty directory of its own.
class TempDirTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return m_dir.PathOf(name); }
    std::string WriteFile(const std::string& name, std::string_view bytes) const {
        return m_dir.Write(name, bytes);
    }

    TempDir m_dir;
};

}  // namespace harness
