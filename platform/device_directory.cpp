/*
 * Maps port and drive names to links in the device directory and asks the file system what those
 * links lead to. The directory is read from the environment at each call, so UseSocket, which
 * rewrites that variable, redirects all later lookups in this process and in the children that
 * inherit it. Names are parsed strictly, and failures come back as 0 or kNone rather than as
 * errors.
 */
#include "platform/device_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

constexpr char kDefaultDirectory[] = "/dev/brenkor_test";
constexpr char kModemLink[] = "modem";

// sr, the SCSI CD-ROM driver, and the SCSI peripheral type of a CD/DVD device.
constexpr unsigned kScsiCdRomMajor = 11;
constexpr int kScsiTypeRom = 5;

constexpr char kDirectoryVariable[] = "BRENKOR_DEVICE_DIR";

int g_socket = 0;

// Not a std::string: ActiveComPort runs every second and needs no copy of the name.
const char* DirectoryName() {
    const char* value = std::getenv(kDirectoryVariable);
    return value != nullptr && value[0] != '\0' ? value : kDefaultDirectory;
}

// Two names for one device: device nodes compare by device number, since one tty may have
// several nodes; anything else by inode.
bool SameDevice(const struct stat& a, const struct stat& b) {
    bool aNode = S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode);
    bool bNode = S_ISCHR(b.st_mode) || S_ISBLK(b.st_mode);
    if (aNode || bNode) {
        // Character and block devices are numbered separately, so equal numbers mean one device
        // just when the kind is equal too.
        return aNode && bNode && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) &&
               a.st_rdev == b.st_rdev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A small decimal sysfs attribute; -1 when it is missing or not a number.
int ReadSysfsNumber(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[32];
    ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size <= 0) {
        return -1;
    }
    text[size] = '\0';
    char* end = nullptr;
    // strtol stops at the newline that ends a sysfs attribute, so "1\n" reads as 1.
    long value = std::strtol(text, &end, 10);
    return end == text ? -1 : static_cast<int>(value);
}

}  // namespace

// Must run before other threads because setenv may not overlap a getenv elsewhere, and g_socket
// has no lock.
void UseSocket(int socket) {
    g_socket = socket;
    if (socket > 0) {
        // The folder is added to the current directory, so a second call would nest: socket2, then
        // socket2/socket3.
        std::string directory = DeviceDirectory();
        if (directory != "/") {
            directory += '/';
        }
        directory += "socket" + std::to_string(socket);
        ::setenv(kDirectoryVariable, directory.c_str(), 1);
    }
}

int SocketNumber() {
    return g_socket;
}

std::string DeviceDirectory() {
    std::string directory = DirectoryName();
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    return directory;
}

std::string ComPortPath(int port) {
    return DeviceDirectory() + "/COM" + std::to_string(port);
}

std::string VolumePath(char letter) {
    if (letter >= 'a' && letter <= 'z') {
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    return DeviceDirectory() + '/' + letter + ':';
}

int ComPortNumber(std::string_view linkName) {
    constexpr std::string_view kPrefix = "COM";
    // Nine digits keep the number inside an int.
    constexpr std::size_t kMaxDigits = 9;
    if (!linkName.starts_with(kPrefix)) {
        return 0;
    }
    std::string_view digits = linkName.substr(kPrefix.size());
    // Refusing a leading zero gives each port one spelling, "COM5" but not "COM05", and keeps
    // "COM0" from looking like a port.
    if (digits.empty() || digits.size() > kMaxDigits || digits.front() == '0') {
        return 0;
    }
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return 0;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

char VolumeLetter(std::string_view linkName) {
    if (linkName.size() != 2 || linkName[1] != ':' || linkName[0] < 'A' || linkName[0] > 'Z') {
        return 0;
    }
    return linkName[0];
}

int ActiveComPort() {
    // The directory stays open for the whole search, so the modem link and the COM links are
    // looked up in the same folder even if its path changes meanwhile.
    int directory = ::open(DirectoryName(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return 0;
    }
    struct stat modem;
    // With flags 0 the link is followed, so modem describes the tty itself. A dangling link fails
    // here and gives 0.
    if (::fstatat(directory, kModemLink, &modem, 0) != 0) {
        ::close(directory);
        return 0;
    }
    // From here on the stream owns the descriptor, which may still be used for fstatat but must be
    // closed through closedir alone.
    DIR* entries = ::fdopendir(directory);
    if (entries == nullptr) {
        ::close(directory);
        return 0;
    }
    int active = 0;
    while (const dirent* entry = ::readdir(entries)) {
        int port = ComPortNumber(entry->d_name);
        // readdir gives no order, so the search goes on after a match, but higher ports are
        // skipped without a stat. With 7 found, COM9 is passed over and COM3 is still tried.
        if (port == 0 || (active != 0 && port > active)) {
            continue;
        }
        struct stat target;
        if (::fstatat(directory, entry->d_name, &target, 0) == 0 && SameDevice(modem, target)) {
            active = port;
        }
    }
    ::closedir(entries);  // closes directory too
    return active;
}

DriveType DriveTypeOf(char letter) {
    if (letter >= 'a' && letter <= 'z') {
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    if (letter < 'A' || letter > 'Z') {
        return DriveType::kNone;
    }
    std::string path = VolumePath(letter);
    struct stat info;
    // lstat sees the link itself and stat its target, so a dangling link is kUnknown and a missing
    // one kNone.
    if (::lstat(path.c_str(), &info) != 0) {
        return DriveType::kNone;
    }
    if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
        return DriveType::kUnknown;
    }
    unsigned majorNumber = major(info.st_rdev);
    if (majorNumber == kScsiCdRomMajor) {
        return DriveType::kCdRom;
    }

    // A partition's attributes are those of the disk it is on, one level up in sysfs.
    char disk[64];
    std::snprintf(disk, sizeof disk, "/sys/dev/block/%u:%u", majorNumber, minor(info.st_rdev));
    char attribute[96];
    std::snprintf(attribute, sizeof attribute, "%s/partition", disk);
    // Just partitions have this attribute. For 8:1 the paths below start with
    // /sys/dev/block/8:1/.., and since 8:1 is itself a link, ".." leads to the disk's folder.
    const char* parent = ::access(attribute, F_OK) == 0 ? "/.." : "";

    std::snprintf(attribute, sizeof attribute, "%s%s/device/type", disk, parent);
    // Finds optical drives that run under another major number than sr's.
    if (ReadSysfsNumber(attribute) == kScsiTypeRom) {
        return DriveType::kCdRom;
    }
    std::snprintf(attribute, sizeof attribute, "%s%s/removable", disk, parent);
    // An attribute that cannot be read gives -1, so the drive counts as fixed.
    return ReadSysfsNumber(attribute) == 1 ? DriveType::kRemovable : DriveType::kFixed;
}

}  // namespace platform
