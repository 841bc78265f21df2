#include "platform/machine_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kx72::platform {
namespace {

// The first usable folder for lock files; every process picks the same one.
std::string LockFolder() {
    for (const char* folder : {"/run/lock", "/dev/shm", "/tmp"}) {
        struct stat st {};
        if (stat(folder, &st) == 0 && S_ISDIR(st.st_mode) && access(folder, W_OK | X_OK) == 0) {
            return folder;
        }
    }
    return "/tmp";
}

// Lock names become file names: keep only harmless characters.
std::string LockFileName(const std::string& name) {
    std::string file = "kx72-";
    for (char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-' || c == '.';
        file.push_back(plain ? c : '_');
    }
    return file + ".lock";
}

bool SetFileLock(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

// A unit that any thread of the process may take and give back (like a semaphore of
// count 1), plus the file lock that excludes the other processes and objects.
struct MachineLock::Impl {
    std::string path;
    int fd = -1;
    std::mutex mutex;
    std::condition_variable released;
    bool taken = false;  // guarded by mutex

    bool EnsureOpen(bool create = true) {
        if (fd >= 0) return true;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0666);
        if (fd < 0) return false;
        if (create) fchmod(fd, 0666);  // every user shares the lock; umask may narrow it
        return true;
    }
};

MachineLock::MachineLock(std::string name) : impl_(new Impl) {
    impl_->path = LockFolder() + "/" + LockFileName(name);
}

MachineLock::~MachineLock() {
    if (impl_->fd >= 0) close(impl_->fd);  // closing the description drops its lock
    delete impl_;
}

bool MachineLock::open(bool create) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->EnsureOpen(create);
}

bool MachineLock::lock(int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    std::unique_lock<std::mutex> guard(impl_->mutex);
    if (!impl_->released.wait_until(guard, deadline, [this] { return !impl_->taken; })) {
        return false;
    }
    if (!impl_->EnsureOpen()) return false;
    // Other processes (and other objects of this one) hold their own open file
    // descriptions; poll with a short back-off until the deadline.
    auto pause = std::chrono::milliseconds(1);
    while (!SetFileLock(impl_->fd, F_WRLCK)) {
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        if (clock::now() >= deadline) return false;
        guard.unlock();
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - clock::now()));
        guard.lock();
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
        if (impl_->taken) {  // another thread of ours took it meanwhile: wait for it again
            if (!impl_->released.wait_until(guard, deadline, [this] { return !impl_->taken; })) {
                return false;
            }
        }
    }
    impl_->taken = true;
    return true;
}

void MachineLock::unlock() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (!impl_->taken) return;
    SetFileLock(impl_->fd, F_UNLCK);
    impl_->taken = false;
    impl_->released.notify_one();
}

bool MachineLock::held() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->taken;
}

}  // namespace kx72::platform
