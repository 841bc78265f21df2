/*
 * Each check returns at the first problem it meets, as a sentence built by the helpers, and an
 * empty string means that it found none. The folder check walks from the resolved folder up to the
 * root, while the entry check looks at one name without its parents and so relies on the folder
 * check for them. The peer check asks the kernel who is at the other end of a connected socket.
 */
#include "common/fileio/trusted_path.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kx72::fileio {
namespace {

// Group write counts too: a folder of mode 0770 is refused just like one of 0777.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

bool Trusted(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// "user NAME (UID)", or "user UID" when the number has no name.
std::string User(uid_t uid) {
    passwd entry{}, *found = nullptr;
    char buffer[1024];
    const std::string number = std::to_string(uid);
    // A zero return with a null `found` means no such user; an entry too big for `buffer` fails,
    // and the bare number is used.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return "user " + std::string(found->pw_name) + " (" + number + ")";
    return "user " + number;
}

std::string NotOurs(const std::string& path, uid_t owner) {
    return path + " belongs to " + User(owner) + ", not to this user or root";
}

// Reads errno, so call it directly after the failing call.
std::string Failed(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

}  // namespace

std::string WhyUntrustedFolder(const std::string& folder) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr),
                                                           &std::free);
    if (!real) return Failed(folder);
    std::string at = real.get();
    // Only the first pass is strict: /tmp with mode 1777 passes as a parent but not as the device
    // folder itself.
    for (bool device_folder = true;; device_folder = false) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) return Failed(at);
        if (device_folder && !S_ISDIR(info.st_mode)) return folder + " is not a folder";
        if (!Trusted(info.st_uid)) return NotOurs(at, info.st_uid);
        if ((info.st_mode & kOthersWrite) != 0) {
            if (device_folder) return at + " may be written by other users";
            if ((info.st_mode & S_ISVTX) == 0)
                return at + " may be written by other users and has no sticky bit";
        }
        if (at == "/") return {};
        const auto slash = at.rfind('/');
        // For "/tmp" the slash is at 0, and substr would give an empty name instead of the root.
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

std::string WhyUntrustedEntry(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Failed(path);
    if (S_ISLNK(info.st_mode)) return path + " is a link";
    if (!Trusted(info.st_uid)) return NotOurs(path, info.st_uid);
    if (S_ISDIR(info.st_mode) && (info.st_mode & kOthersWrite) != 0)
        return path + " may be written by other users";
    return {};
}

std::string WhyUntrustedPeer(int fd, const std::string& name) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return Failed(name);
    if (!Trusted(peer.uid))
        return "the process serving " + name + " runs as " + User(peer.uid) +
               ", not as this user or root";
    return {};
}

}  // namespace kx72::fileio
