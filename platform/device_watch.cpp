#include "platform/device_watch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/device_directory.h"

namespace platform {
namespace {

// Links arrive by symlink() or, from udev, by renaming a temporary link into place.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// While the folder is missing, its nearest existing ancestor shows the next step of the path
// appearing.
constexpr std::uint32_t kAncestorMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kWatchGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string ParentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : WithoutTrailingSlash(path.substr(0, slash));
}

std::string LastPartOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<DeviceNotice> NoticeForLink(std::string_view linkName, int event) {
    DeviceNotice notice;
    notice.event = event;
    if (ComPortNumber(linkName) != 0) {
        notice.deviceType = kDeviceTypePort;
        notice.portName = std::string(linkName);
        return notice;
    }
    if (char letter = VolumeLetter(linkName)) {
        notice.deviceType = kDeviceTypeVolume;
        notice.unitMask = std::uint32_t{1} << (letter - 'A');
        return notice;
    }
    return std::nullopt;
}

struct DeviceWatcher::Impl {
    std::string folder;
    int fd = -1;
    int folderWatch = -1;
    int ancestorWatch = -1;
    std::string awaitedName;  // the child of the watched ancestor on the way to the folder

    void Forget(int& watch) {
        if (watch >= 0) {
            ::inotify_rm_watch(fd, watch);
            watch = -1;
        }
    }

    // Watches the folder, or when it is missing the nearest ancestor that exists. A folder
    // that appears after the start brings its links as arrivals. False when nothing can be
    // watched.
    bool Arm(bool started, std::vector<DeviceNotice>& notices) {
        Forget(folderWatch);
        Forget(ancestorWatch);
        for (;;) {
            folderWatch = ::inotify_add_watch(fd, folder.c_str(), kFolderMask);
            if (folderWatch >= 0) {
                if (started) {
                    ReportPresentLinks(notices);
                }
                return true;
            }
            if (errno != ENOENT && errno != ENOTDIR) {
                return false;
            }
            std::string child = folder;
            for (;;) {
                std::string parent = ParentOf(child);
                ancestorWatch = ::inotify_add_watch(fd, parent.c_str(), kAncestorMask);
                if (ancestorWatch >= 0) {
                    break;
                }
                if ((errno != ENOENT && errno != ENOTDIR) || parent == child) {
                    return false;
                }
                child = std::move(parent);
            }
            awaitedName = LastPartOf(child);
            // The awaited step may have been made between the two watches.
            if (!IsDirectory(child)) {
                return true;
            }
            Forget(ancestorWatch);
        }
    }

    // A link made between the new watch and this scan comes twice; a repeated arrival costs
    // the station nothing, a missed one would lose a card.
    void ReportPresentLinks(std::vector<DeviceNotice>& notices) {
        DIR* entries = ::opendir(folder.c_str());
        if (entries == nullptr) {
            return;
        }
        while (const dirent* entry = ::readdir(entries)) {
            if (auto notice = NoticeForLink(entry->d_name, kDeviceArrival)) {
                notices.push_back(std::move(*notice));
            }
        }
        ::closedir(entries);
    }

    void Handle(const inotify_event& event, std::vector<DeviceNotice>& notices) {
        // A queue overflow (wd -1) loses events that no rescan could tell apart; the next
        // change is seen again.
        if (event.wd < 0) {
            return;
        }
        if (event.wd == folderWatch) {
            if (event.mask & kWatchGone) {
                // Removed, moved away or unmounted: wait for the folder to come back.
                Arm(true, notices);
                return;
            }
            if (event.len == 0) {
                return;
            }
            int code = 0;
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                code = kDeviceArrival;
            } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
                code = kDeviceRemoveComplete;
            }
            if (code != 0) {
                if (auto notice = NoticeForLink(event.name, code)) {
                    notices.push_back(std::move(*notice));
                }
            }
        } else if (event.wd == ancestorWatch) {
            if ((event.mask & kWatchGone) || (event.len != 0 && awaitedName == event.name)) {
                Arm(true, notices);
            }
        }
        // Anything else belongs to a watch already given up.
    }
};

DeviceWatcher::DeviceWatcher(std::string directory) : m_impl(std::make_unique<Impl>()) {
    m_impl->folder = WithoutTrailingSlash(std::move(directory));
}

DeviceWatcher::~DeviceWatcher() {
    if (m_impl->fd >= 0) {
        ::close(m_impl->fd);
    }
}

bool DeviceWatcher::Start() {
    if (m_impl->fd >= 0) {
        return true;
    }
    m_impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_impl->fd < 0) {
        return false;
    }
    std::vector<DeviceNotice> none;
    if (!m_impl->Arm(false, none)) {
        ::close(m_impl->fd);
        m_impl->fd = -1;
        return false;
    }
    return true;
}

int DeviceWatcher::Fd() const {
    return m_impl->fd;
}

std::vector<DeviceNotice> DeviceWatcher::ReadNotices() {
    std::vector<DeviceNotice> notices;
    if (m_impl->fd < 0) {
        return notices;
    }
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t size = ::read(m_impl->fd, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            m_impl->Handle(*event, notices);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return notices;
}

}  // namespace platform
