/*
 * Creates the device directory and keeps symbolic links in it, with a record of where each one was
 * pointed. Publish adds to that record only once the link exists, and Withdraw consults it before
 * removing anything.
 */
#include "tools/cardsim/links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cardsim {

bool MakeDirectories(const std::string& dir, std::string* error) {
    // Starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b" when no slash is left.
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = "cannot make " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    // EEXIST is also what mkdir says of a plain file, so the type is checked here.
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = dir + " is no directory";
        return false;
    }
    return true;
}

bool Links::Publish(const std::string& name, const std::string& target, std::string* error) {
    std::string path = PathOf(name);
    // A plain symlink() rather than rename-over: a watcher sees one creation of the final name.
    if (symlink(target.c_str(), path.c_str()) != 0) {
        struct stat info {};
        // Only a symbolic link is replaced; a file or directory of that name makes Publish fail.
        if (errno != EEXIST || lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
            unlink(path.c_str()) != 0 || symlink(target.c_str(), path.c_str()) != 0) {
            *error = "cannot make the link " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    m_published[name] = target;
    return true;
}

void Links::Withdraw(const std::string& name) {
    auto found = m_published.find(name);
    if (found == m_published.end()) {
        return;
    }
    std::string path = PathOf(name);
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == found->second) {
        unlink(path.c_str());
    }
    // Erased last, because name may refer to this entry's own key, as it does from WithdrawAll.
    m_published.erase(found);
}

void Links::WithdrawAll() {
    while (!m_published.empty()) {
        Withdraw(m_published.begin()->first);
    }
}

}  // namespace cardsim
