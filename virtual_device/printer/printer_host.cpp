#include "virtual_device/printer/printer_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/platform/signal_blocked_thread.h"
#include "common/platform/unix_socket.h"

namespace kx72::vprinter {
namespace {

constexpr std::size_t kReceiveBlock = 64 * 1024;

void wake(int event_fd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(event_fd, &one, sizeof one);
}

// Waits until `fd` is ready for `events` or `wake_fd` fires. False on a wake-up or error.
bool wait_ready(int fd, short events, int wake_fd) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && fds[1].revents == 0;
    }
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

PrinterHost::PrinterHost(std::shared_ptr<Printer> printer) : printer_(std::move(printer)) {
    std::lock_guard lock(mutex_);
    start_locked();
}

PrinterHost::~PrinterHost() {
    stop();
}

void PrinterHost::start_locked() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    host_fd_ = ends[0];
    device_fd_ = ends[1];
    stopping_ = false;
}

void PrinterHost::serve_locked() {
    if (thread_.joinable() || device_fd_ < 0) return;
    thread_ = platform::StartSignalBlockedThread(&PrinterHost::run, this, device_fd_, wake_fd_);
}

void PrinterHost::stop_locked(std::unique_lock<std::mutex>& lock) {
    if (thread_.joinable()) {
        stopping_ = true;
        wake(wake_fd_);
        std::thread ending = std::move(thread_);
        lock.unlock();
        released_.notify_all();
        ending.join();
        lock.lock();
    }
    // Every descriptor handed out sees the end of the cable.
    if (device_fd_ >= 0) ::shutdown(device_fd_, SHUT_RDWR);
    close_fd(device_fd_);
    close_fd(host_fd_);
    close_fd(wake_fd_);
}

void PrinterHost::stop() {
    std::unique_lock lock(mutex_);
    stop_locked(lock);
}

int PrinterHost::connect() {
    std::lock_guard lock(mutex_);
    if (unplugged_ || host_fd_ < 0) return -1;
    try {
        serve_locked();
    } catch (const std::system_error&) {
        return -1;
    }
    return ::fcntl(host_fd_, F_DUPFD_CLOEXEC, 0);
}

void PrinterHost::hand_out(int connection) {
    const int fd = connect();
    if (fd >= 0) {
        platform::SendDescriptor(connection, fd);
        ::close(fd);
    }
    ::close(connection);
}

void PrinterHost::run(int device_fd, int wake_fd) {
    std::string block(kReceiveBlock, '\0');
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [&] { return !input_paused_ || stopping_; });
            if (stopping_) return;
        }
        if (!wait_ready(device_fd, POLLIN, wake_fd)) return;
        const ssize_t n = ::read(device_fd, block.data(), block.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;  // the cable was cut
        const auto replies = printer_->receive(block.data(), static_cast<std::size_t>(n));
        if (printer_->unplugged()) {
            std::lock_guard lock(mutex_);
            unplugged_ = true;
            ::shutdown(device_fd, SHUT_RDWR);
            return;
        }
        for (const auto& reply : replies) {
            if (!send_reply(device_fd, wake_fd, reply)) return;
        }
    }
}

bool PrinterHost::send_reply(int device_fd, int wake_fd, const std::string& reply) {
    {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !hold_ || stopping_; });
        if (stopping_) return false;
    }
    std::size_t done = 0;
    while (done < reply.size()) {
        if (!wait_ready(device_fd, POLLOUT, wake_fd)) return false;
        const ssize_t n = ::send(device_fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void PrinterHost::hold_replies(bool hold) {
    {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    released_.notify_all();
}

void PrinterHost::pause_input(bool pause) {
    {
        std::lock_guard lock(mutex_);
        input_paused_ = pause;
    }
    released_.notify_all();
}

void PrinterHost::unplug() {
    std::unique_lock lock(mutex_);
    unplugged_ = true;
    stop_locked(lock);
}

void PrinterHost::plug() {
    std::unique_lock lock(mutex_);
    stop_locked(lock);
    unplugged_ = false;
    if (printer_->unplugged()) printer_->plug();
    start_locked();
}

bool PrinterHost::present() const {
    std::lock_guard lock(mutex_);
    return !unplugged_ && host_fd_ >= 0;
}

bool PrinterSocketServer::start(const std::filesystem::path& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path.native();
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (listener_ < 0 || wake_ < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        stop();
        return false;
    }
    // Only a stale socket may be replaced, never another kind of file.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot listen on " + path.native() + ": " + std::strerror(errno);
        stop();
        return false;
    }
    path_ = path;
    if (::chmod(path.c_str(), 0660) != 0 || ::listen(listener_, 8) != 0) {
        error = "cannot listen on " + path.native() + ": " + std::strerror(errno);
        stop();
        return false;
    }
    thread_ = platform::StartSignalBlockedThread([this] {
        while (wait_ready(listener_, POLLIN, wake_)) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) host_.hand_out(connection);
        }
    });
    return true;
}

void PrinterSocketServer::stop() {
    if (thread_.joinable()) {
        wake(wake_);
        thread_.join();
    }
    close_fd(listener_);
    close_fd(wake_);
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

std::filesystem::path default_print_dir() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    return base / "kx72-virtual-printer";
}

}  // namespace kx72::vprinter
