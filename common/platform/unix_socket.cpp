/*
 * Sets up listening and connected Unix stream sockets by path, and passes bytes or one open
 * descriptor over them. Both setup calls first turn the path into an address; the folder
 * descriptor this may open has to stay open until bind or connect has used that address. Both also
 * save errno before the clean-up calls, which may change it. Sending and receiving a descriptor
 * share one message layout, so the two sides have to change together.
 */
#include "common/platform/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx72::platform {
namespace {

// Fills `addr` for `path`; when the path is too long, through an O_PATH descriptor
// of its folder that the caller closes (`*dir_fd`).
bool MakeAddress(const std::string& path, sockaddr_un* addr, int* dir_fd) {
    *dir_fd = -1;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::string target = path;
    // The terminating NUL needs room too, hence >=: with the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 go through the folder's descriptor.
    if (target.size() >= sizeof addr->sun_path) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) {
            errno = ENAMETOOLONG;
            return false;
        }
        *dir_fd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (*dir_fd < 0) return false;
        // With descriptor 5 and a path ending in /sock the address becomes /proc/self/fd/5/sock,
        // whatever the length of the folder's own path.
        target = "/proc/self/fd/" + std::to_string(*dir_fd) + path.substr(slash);
        if (target.size() >= sizeof addr->sun_path) {
            close(*dir_fd);
            *dir_fd = -1;
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(addr->sun_path, target.c_str(), target.size() + 1);
    return true;
}

// One byte with room for one descriptor beside it (SCM_RIGHTS).
struct DescriptorMessage {
    // The header points at this object's own byte and buffer, so a copy would point into the
    // original; copying is therefore deleted.
    DescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
    char byte = 'P';
    iovec data{&byte, 1};
    // The CMSG macros read this buffer as cmsghdr records, which need that type's alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

}  // namespace

int ListenUnix(const std::string& path) {
    // Bound under a hidden name beside `path` and renamed once it listens: a bound socket
    // that does not listen yet refuses connections, so a client that sees the name must
    // find it ready.
    const auto slash = path.rfind('/');
    // For /a/sock this is /a/.sock~; staying in the same folder lets rename swap the name in as
    // one step.
    const std::string staging =
        slash == std::string::npos ? "." + path + "~"
                                   : path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "~";
    sockaddr_un addr;
    int dir_fd = -1;
    if (!MakeAddress(staging, &addr, &dir_fd)) return -1;
    // A staging name left by an earlier run would make bind fail with EADDRINUSE.
    unlink(staging.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int ok = fd >= 0 ? 0 : -1;
    bool bound = false;
    if (ok == 0) bound = (ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) == 0;
    // The mode is set before the rename, so the final name appears with it already in place.
    if (ok == 0) ok = chmod(staging.c_str(), 0600);
    if (ok == 0) ok = listen(fd, 16);
    if (ok == 0) ok = rename(staging.c_str(), path.c_str());
    const int saved = errno;
    if (dir_fd >= 0) close(dir_fd);
    if (ok != 0) {
        if (bound) unlink(staging.c_str());
        if (fd >= 0) close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int ConnectUnix(const std::string& path) {
    sockaddr_un addr;
    int dir_fd = -1;
    if (!MakeAddress(path, &addr, &dir_fd)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int ok = fd >= 0 ? 0 : -1;
    if (ok == 0) {
        do ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        while (ok != 0 && errno == EINTR);
    }
    const int saved = errno;
    if (dir_fd >= 0) close(dir_fd);
    if (ok != 0) {
        if (fd >= 0) close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process. A send may take part of the data: if 4 of 10 bytes go, the loop continues
        // with the other 6.
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SendDescriptor(int connection, int fd) {
    DescriptorMessage carrier;
    cmsghdr* header = CMSG_FIRSTHDR(&carrier.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts; the receiver compares
    // against this same value.
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(connection, &carrier.message, MSG_NOSIGNAL) == 1;
}

int ReceiveDescriptor(int connection, int wait_ms) {
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, wait_ms) <= 0) return -1;
    DescriptorMessage carrier;
    // A closed connection reads 0 bytes and so ends in -1 as well. MSG_CMSG_CLOEXEC marks the
    // descriptor as it arrives, leaving no moment in which a fork and exec could inherit it.
    if (recvmsg(connection, &carrier.message, MSG_CMSG_CLOEXEC) != 1 ||
        (carrier.message.msg_flags & MSG_CTRUNC)) {
        return -1;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&carrier.message);
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(sizeof(int))) {
        return -1;
    }
    int fd;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

}  // namespace kx72::platform
