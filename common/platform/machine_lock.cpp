#include "common/platform/machine_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kx72::platform {
namespace {

constexpr const char* kSharedFolder = "/run/kx72";
constexpr std::size_t kMaxReadableIdentity = 48;

// A folder fit for lock files: a real folder (lstat: a link is refused), owned by
// root or by us, not writable by other users, and one we may create files in.
bool FitFolder(const std::string& folder, bool must_be_ours) {
    struct stat st {};
    if (folder.empty() || folder[0] != '/' || lstat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH) != 0) return false;
    const uid_t me = geteuid();
    if (must_be_ours ? st.st_uid != me : (st.st_uid != me && st.st_uid != 0)) return false;
    if (must_be_ours && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return false;
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

// The user's own folder `folder`, created 0700 if missing.
bool OwnFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return FitFolder(folder, true);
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

}  // namespace

std::string ChooseLockFolder(const char* override_dir, const char* shared_dir,
                             const char* user_runtime, const char* per_user_tmp) {
    if (override_dir && *override_dir) return FitFolder(override_dir, false) ? override_dir : "";
    if (shared_dir && *shared_dir && FitFolder(shared_dir, false)) return shared_dir;
    if (user_runtime && *user_runtime) {
        struct stat st {};
        const std::string runtime = user_runtime;
        // The runtime folder must be the user's own, as the session manager makes it.
        if (runtime[0] == '/' && lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            const std::string folder = runtime + "/kx72";
            return OwnFolder(folder) ? folder : "";
        }
    }
    if (per_user_tmp && *per_user_tmp) return OwnFolder(per_user_tmp) ? per_user_tmp : "";
    return "";
}

std::string LockFolder() {
    const std::string per_user_tmp = "/tmp/kx72-" + std::to_string(geteuid());
    return ChooseLockFolder(std::getenv("KX72_LOCK_DIR"), kSharedFolder,
                            std::getenv("XDG_RUNTIME_DIR"), per_user_tmp.c_str());
}

std::string DeviceLockName(const std::string& base, const std::string& identity) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a, 64 bits
    for (unsigned char c : identity) hash = (hash ^ c) * 1099511628211ull;
    // The end of a path tells devices apart best; the hash keeps names unique.
    const std::string tail = identity.size() > kMaxReadableIdentity
                                 ? identity.substr(identity.size() - kMaxReadableIdentity)
                                 : identity;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    std::string name = base + "-";
    for (char c : tail) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
        name.push_back(plain ? c : '_');
    }
    return name + "-" + hex;
}

namespace {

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
    mutable std::mutex mutex;
    std::condition_variable released;
    bool taken = false;  // guarded by mutex

    bool EnsureOpen(bool create = true) {
        if (fd >= 0) return true;
        if (path.empty()) return false;
        // No link is followed and nothing but a regular file is used; O_NONBLOCK keeps
        // a FIFO planted by a member of the group from blocking the open.
        const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
        const int opened = ::open(path.c_str(), flags | (create ? O_CREAT : 0), 0600);
        if (opened < 0) return false;
        struct stat st {};
        if (fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(opened);
            return false;
        }
        // The members of the folder's group share the lock; nobody else may open the
        // file, so nobody else can hold even a read lock on it. The umask may narrow
        // the mode asked at creation: set it.
        if (st.st_uid == geteuid()) fchmod(opened, SharedWithGroup() ? 0660 : 0600);
        fd = opened;
        return true;
    }

    bool SharedWithGroup() const {
        const std::string folder = path.substr(0, path.rfind('/'));
        struct stat st {};
        return stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWGRP) != 0;
    }
};

MachineLock::MachineLock(std::string name) : impl_(new Impl) {
    const std::string folder = LockFolder();
    if (!folder.empty()) impl_->path = folder + "/" + LockFileName(name);
}

MachineLock::~MachineLock() {
    if (impl_->fd >= 0) close(impl_->fd);  // closing the description drops its lock
    delete impl_;
}

const std::string& MachineLock::path() const {
    return impl_->path;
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
