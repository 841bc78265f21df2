#include "common/platform/machine_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace kx72::platform {
namespace {

constexpr const char* kSharedFolder = "/run/kx72";
constexpr std::size_t kMaxReadableIdentity = 48;

// Why `folder` is unfit for lock files, or "" when it is fit: a real folder (lstat: a
// link is refused), owned by root or by us, not writable by other users, and one this
// process may create files in. Every check is made with the effective identity, the
// one the lock files are opened with (a server started as root that switched its
// effective user, like saned -u, keeps root as its real user).
std::string FolderProblem(const std::string& folder, bool must_be_ours) {
    struct stat st {};
    if (folder.empty() || folder[0] != '/') return "not an absolute path";
    if (lstat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "a symbolic link, not a folder";
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    if ((st.st_mode & S_IWOTH) != 0) return "writable by every user";
    const uid_t me = geteuid();
    if (must_be_ours ? st.st_uid != me : (st.st_uid != me && st.st_uid != 0))
        return "owned by uid " + std::to_string(st.st_uid) + ", neither root nor uid " +
               std::to_string(me);
    if (must_be_ours && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return "open to other users (a per-user folder must be mode 0700)";
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return "uid " + std::to_string(me) + " (gid " + std::to_string(getegid()) +
               ") may not create files in it: " + std::strerror(errno);
    return {};
}

// Notes `problem` of `folder` in `why` (when given); true when there is none.
bool Fit(const std::string& folder, const std::string& problem, std::string* why) {
    if (problem.empty()) return true;
    if (why != nullptr) {
        if (!why->empty()) *why += "; ";
        *why += folder + ": " + problem;
    }
    return false;
}

bool FitFolder(const std::string& folder, bool must_be_ours, std::string* why) {
    return Fit(folder, FolderProblem(folder, must_be_ours), why);
}

// The user's own folder `folder`, created 0700 if missing.
bool OwnFolder(const std::string& folder, std::string* why) {
    if (!folder.empty() && folder[0] == '/' && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Fit(folder, std::string("cannot be made: ") + std::strerror(errno), why);
    return FitFolder(folder, true, why);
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
                             const char* user_runtime, const char* per_user_tmp, std::string* why) {
    if (why != nullptr) why->clear();
    if (override_dir && *override_dir)
        return FitFolder(override_dir, false, why) ? override_dir : "";
    if (shared_dir && *shared_dir && FitFolder(shared_dir, false, why)) return shared_dir;
    if (user_runtime && *user_runtime) {
        struct stat st {};
        const std::string runtime = user_runtime;
        // The runtime folder must be the user's own, as the session manager makes it.
        if (runtime[0] == '/' && lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            const std::string folder = runtime + "/kx72";
            return OwnFolder(folder, why) ? folder : "";
        }
        Fit(runtime, "not a runtime folder of uid " + std::to_string(geteuid()) + " alone", why);
    }
    if (per_user_tmp && *per_user_tmp) return OwnFolder(per_user_tmp, why) ? per_user_tmp : "";
    return "";
}

std::string LockFolder(std::string* why) {
    const std::string per_user_tmp = "/tmp/kx72-" + std::to_string(geteuid());
    return ChooseLockFolder(std::getenv("KX72_LOCK_DIR"), kSharedFolder,
                            std::getenv("XDG_RUNTIME_DIR"), per_user_tmp.c_str(), why);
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

// The file's bytes as the processes use them: byte 0 is the lock itself (a write lock
// on it means "held"); from kFirstPlace on, each waiting process write-locks one byte, its
// place in the queue. A newcomer takes the place after the last one taken and may take
// the lock only when no place before its own is taken: first come, first served, and a
// holder that lets go and wants the lock again queues up behind those already waiting.
// Every byte lock belongs to an open file description and goes with its process.
constexpr off_t kHolderByte = 0;
constexpr off_t kFirstPlace = 16;
constexpr off_t kPlaces = off_t{1} << 24;

bool SetRange(int fd, short type, off_t start, off_t length = 1) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether another open file description holds a lock on a byte of [start, start + length).
bool TakenByOthers(int fd, off_t start, off_t length) {
    if (length <= 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// The last place in the queue taken by others, or kFirstPlace - 1 when nobody waits.
off_t LastPlaceTaken(int fd) {
    off_t low = kFirstPlace, high = kFirstPlace + kPlaces;
    if (!TakenByOthers(fd, low, high - low)) return kFirstPlace - 1;
    while (high - low > 1) {  // a place in [low, high) is taken: halve towards the last
        const off_t middle = low + (high - low) / 2;
        if (TakenByOthers(fd, middle, high - middle)) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

bool Busy(int error) {
    return error == EAGAIN || error == EACCES || error == EINTR;
}

// Takes the lock file's lock against the other processes and objects, in turn with
// those already waiting; false at the deadline.
bool TakeFileLockInTurn(int fd, std::chrono::steady_clock::time_point deadline) {
    using clock = std::chrono::steady_clock;
    // Nobody waiting: take it at once when free.
    if (!TakenByOthers(fd, kFirstPlace, kPlaces) && SetRange(fd, F_WRLCK, kHolderByte)) return true;
    // Queue up after the last place taken; a place taken meanwhile by another newcomer
    // sends us one further.
    off_t place = LastPlaceTaken(fd) + 1;
    while (place < kFirstPlace + kPlaces && !SetRange(fd, F_WRLCK, place)) {
        if (!Busy(errno)) return false;
        ++place;
    }
    const bool queued = place < kFirstPlace + kPlaces;  // else: poll without a place
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const bool my_turn = !queued || !TakenByOthers(fd, kFirstPlace, place - kFirstPlace);
        if (my_turn && SetRange(fd, F_WRLCK, kHolderByte)) break;
        if ((!my_turn || Busy(errno)) && clock::now() < deadline) {
            std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - clock::now()));
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
            continue;
        }
        if (queued) SetRange(fd, F_UNLCK, place);
        return false;
    }
    if (queued) SetRange(fd, F_UNLCK, place);
    return true;
}

}  // namespace

// A unit that any thread of the process may take and give back (like a semaphore of
// count 1), plus the file lock that excludes the other processes and objects.
struct MachineLock::Impl {
    bool process_only = false;
    bool node = false;  // `path` is a device node: opened as it is, never created
    std::string path;
    int fd = -1;
    int open_error = 0;
    mutable std::mutex mutex;
    std::condition_variable released;
    bool taken = false;       // guarded by mutex
    bool contending = false;  // a thread of ours is queued for the file lock; guarded by mutex

    bool EnsureOpen(bool create = true) {
        if (fd >= 0 || process_only) return true;
        if (path.empty()) {
            open_error = ENOENT;
            return false;
        }
        // No link is followed and nothing but a regular file is used; O_NONBLOCK keeps
        // a FIFO planted by a member of the group from blocking the open.
        const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
        const int opened = ::open(path.c_str(), flags | (create && !node ? O_CREAT : 0), 0600);
        if (opened < 0) {
            open_error = errno;
            return false;
        }
        struct stat st {};
        if (fstat(opened, &st) != 0 || !(node ? S_ISCHR(st.st_mode) : S_ISREG(st.st_mode))) {
            close(opened);
            open_error = EINVAL;
            return false;
        }
        if (node) {  // its owner and mode are the system's (udev rule)
            fd = opened;
            return true;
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

MachineLock::MachineLock(std::string name, LockScope scope) : impl_(new Impl) {
    impl_->process_only = scope == LockScope::kProcess;
    if (impl_->process_only) return;
    if (scope == LockScope::kNode) {
        impl_->node = true;
        impl_->path = std::move(name);
        return;
    }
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

int MachineLock::open_error() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->open_error;
}

bool MachineLock::open(bool create) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->EnsureOpen(create);
}

bool MachineLock::lock(int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    std::unique_lock<std::mutex> guard(impl_->mutex);
    // One thread of this process at a time deals with the other processes.
    if (!impl_->released.wait_until(guard, deadline,
                                    [this] { return !impl_->taken && !impl_->contending; }))
        return false;
    if (!impl_->EnsureOpen()) return false;
    if (impl_->process_only) {
        impl_->taken = true;
        return true;
    }
    impl_->contending = true;
    guard.unlock();
    const bool got = TakeFileLockInTurn(impl_->fd, deadline);
    guard.lock();
    impl_->contending = false;
    impl_->taken = got;
    if (!got) impl_->released.notify_all();
    return got;
}

void MachineLock::unlock() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (!impl_->taken) return;
    if (!impl_->process_only) SetRange(impl_->fd, F_UNLCK, kHolderByte);
    impl_->taken = false;
    impl_->released.notify_all();
}

bool MachineLock::held() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->taken;
}

}  // namespace kx72::platform
