#include "printer_host.h"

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
        if (n <= 0 || fds[1].revents != 0) return false;
        return true;
    }
}

}  // namespace

PrinterHost::PrinterHost(std::shared_ptr<Printer> printer) : printer_(std::move(printer)) {}

PrinterHost::~PrinterHost() {
    stop_all();
}

int PrinterHost::connect() {
    {
        std::lock_guard lock(mutex_);
        if (unplugged_ || printer_->unplugged()) return -1;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    serve(ends[1]);
    return ends[0];
}

void PrinterHost::serve(int fd) {
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
    std::lock_guard lock(mutex_);
    reap_finished();
    if (wake_fd < 0 || unplugged_) {
        ::close(fd);
        if (wake_fd >= 0) ::close(wake_fd);
        return;
    }
    Session& session = sessions_.emplace_back();
    session.fd = fd;
    session.wake = wake_fd;
    session.thread = std::thread([this, &session] { run(session); });
}

void PrinterHost::reap_finished() {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->finished.load()) {
            it->thread.join();
            ::close(it->wake);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

void PrinterHost::run(Session& session) {
    std::string block(kReceiveBlock, '\0');
    while (wait_ready(session.fd, POLLIN, session.wake)) {
        const ssize_t n = ::read(session.fd, block.data(), block.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        const auto replies = printer_->receive(block.data(), static_cast<std::size_t>(n));
        if (printer_->unplugged()) break;
        bool sent = true;
        for (const auto& reply : replies) {
            if (!(sent = send_reply(session, reply))) break;
        }
        if (!sent) break;
    }
    // Closing our end tells the host the device has gone or the connection ended.
    ::close(session.fd);
    session.finished.store(true);
}

bool PrinterHost::send_reply(Session& session, const std::string& reply) {
    {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !hold_ || session.stopping; });
        if (session.stopping) return false;
    }
    std::size_t done = 0;
    while (done < reply.size()) {
        if (!wait_ready(session.fd, POLLOUT, session.wake)) return false;
        const ssize_t n =
            ::send(session.fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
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

void PrinterHost::unplug() {
    {
        std::lock_guard lock(mutex_);
        unplugged_ = true;
    }
    stop_all();
}

void PrinterHost::plug() {
    std::lock_guard lock(mutex_);
    unplugged_ = false;
    if (printer_->unplugged()) printer_->plug();
}

bool PrinterHost::present() const {
    std::lock_guard lock(mutex_);
    return !unplugged_ && !printer_->unplugged();
}

void PrinterHost::stop_all() {
    std::list<Session> ending;
    {
        std::lock_guard lock(mutex_);
        for (auto& session : sessions_) {
            session.stopping = true;
            wake(session.wake);
        }
        ending.splice(ending.end(), sessions_);
    }
    released_.notify_all();
    for (auto& session : ending) {
        session.thread.join();
        ::close(session.wake);
    }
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
    // Only a stale socket of ours may be replaced, never another kind of file.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0660) != 0 || ::listen(listener_, 8) != 0) {
        error = "cannot listen on " + path.native() + ": " + std::strerror(errno);
        stop();
        return false;
    }
    path_ = path;
    thread_ = std::thread([this] {
        while (wait_ready(listener_, POLLIN, wake_)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (host_.present()) {
                host_.serve(fd);
            } else {
                ::close(fd);
            }
        }
    });
    return true;
}

void PrinterSocketServer::stop() {
    if (thread_.joinable()) {
        wake(wake_);
        thread_.join();
    }
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
    if (!path_.empty()) ::unlink(path_.c_str());
    listener_ = wake_ = -1;
    path_.clear();
}

std::filesystem::path default_print_dir() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    return base / "kx72-virtual-printer";
}

namespace {
std::mutex builtin_mutex;
PrinterHost* builtin_host = nullptr;  // lives until the process ends
}  // namespace

PrinterHost& builtin_printer() {
    std::lock_guard lock(builtin_mutex);
    if (builtin_host == nullptr) {
        Feed feed = sample_feed();
        if (const char* feed_path = std::getenv("KX72_VIRTUAL_FEED"); feed_path && *feed_path) {
            std::string error;
            if (!load_feed(feed_path, feed, error)) {
                std::fprintf(stderr, "kx72 virtual printer: %s; using the sample documents\n",
                             error.c_str());
                feed = sample_feed();
            }
        }
        const char* dir = std::getenv("KX72_VIRTUAL_PRINT_DIR");
        builtin_host = new PrinterHost(std::make_shared<Printer>(
            std::move(feed), (dir && *dir) ? std::filesystem::path(dir) : default_print_dir()));
    }
    return *builtin_host;
}

void stop_builtin_printer() {
    std::lock_guard lock(builtin_mutex);
    if (builtin_host != nullptr) builtin_host->stop_all();
}

}  // namespace kx72::vprinter
