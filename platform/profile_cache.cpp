#include "platform/profile_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/file_bytes.h"

namespace platform {
namespace {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;  // nanoseconds
    long long changed = 0;   // nanoseconds: also moves when a copy puts the old mtime back

    bool operator==(const FileStamp&) const = default;
};

long long Nanoseconds(const struct timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

std::optional<FileStamp> StampOf(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileStamp{info.st_dev, info.st_ino, info.st_size, Nanoseconds(info.st_mtim),
                     Nanoseconds(info.st_ctim)};
}

struct KeptFile {
    std::string path;
    FileStamp stamp;
    std::shared_ptr<const ProfileText> text;
};

// A station reads one plan; a few more paths cover the tools and tests without letting a
// process that reads many files keep them all.
constexpr std::size_t kKeptFiles = 4;

std::mutex g_lock;
std::vector<KeptFile> g_kept;  // the most recently read first

std::vector<KeptFile>::iterator FindKept(const char* path) {
    auto kept = g_kept.begin();
    while (kept != g_kept.end() && kept->path != path) {
        ++kept;
    }
    return kept;
}

}  // namespace

std::shared_ptr<const ProfileText> CurrentProfileText(const char* path, int* error) {
    std::optional<FileStamp> before = StampOf(path);
    if (before) {
        std::lock_guard<std::mutex> hold(g_lock);
        auto kept = FindKept(path);
        if (kept != g_kept.end() && kept->stamp == *before) {
            return kept->text;
        }
    }

    int code = 0;
    std::optional<std::string> bytes = ReadRegularFile(path, kMaxProfileBytes, &code);
    if (!bytes && error) {
        *error = code;
    }
    // A file that changed while it was read is not kept: its bytes may belong to neither stamp.
    bool keep = bytes && before && StampOf(path) == before;
    std::shared_ptr<const ProfileText> text;
    if (bytes) {
        text = std::make_shared<const ProfileText>(std::move(*bytes));
    }
    std::lock_guard<std::mutex> hold(g_lock);
    auto kept = FindKept(path);
    if (kept != g_kept.end()) {
        g_kept.erase(kept);
    }
    if (keep) {
        g_kept.insert(g_kept.begin(), KeptFile{path, *before, text});
        if (g_kept.size() > kKeptFiles) {
            g_kept.pop_back();
        }
    }
    return text;
}

}  // namespace platform
