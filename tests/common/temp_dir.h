#pragma once

// A temporary directory per test, always removed, and whole files in and out of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace harness {

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "brenkor_test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make " << pattern << ": " << std::strerror(errno);
            return;
        }
        m_path = pattern;
    }
    ~TempDir() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string PathOf(const std::string& name) const { return (m_path / name).string(); }

    // Writes a file in the directory, replacing one of that name; its path.
    std::string Write(const std::string& name, std::string_view bytes) const {
        std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::filesystem::path m_path;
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
