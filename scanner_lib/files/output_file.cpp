#include "scanner_lib/files/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>

namespace kx72 {
namespace {
constexpr size_t kBufferSize = 256 * 1024;
constexpr int kNameAttempts = 100;
// Staged names carry at most this much of the destination's name, so that they
// stay within the file system's name limit.
constexpr size_t kNameStemLength = 64;

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t done = ::write(fd, data, length);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        length -= static_cast<size_t>(done);
    }
    return true;
}

// How a destination is written.
enum class Way {
    kNew,      // nothing there, or a link (dangling or to a regular file): a new file
               // takes the name, the link itself is replaced
    kReplace,  // a regular file: replaced, keeping its owner and permissions
    kDevice,   // a character device such as /dev/null: written in place
    kRefused,  // anything else (a FIFO, a folder, a link to a device): never written
};

struct Destination {
    Way way = Way::kRefused;
    struct stat info {};
};

Destination Resolve(const char* path) {
    Destination target;
    if (::lstat(path, &target.info) != 0) {
        if (errno == ENOENT) target.way = Way::kNew;
        return target;
    }
    if (S_ISREG(target.info.st_mode)) {
        target.way = Way::kReplace;
    } else if (S_ISCHR(target.info.st_mode)) {
        target.way = Way::kDevice;
    } else if (S_ISLNK(target.info.st_mode)) {
        // Whoever planted the link gets nothing of what it points to; only a link to a
        // device is refused, as replacing it (a root-owned /dev/stdout) would do harm.
        struct stat pointed {};
        const bool found = ::stat(path, &pointed) == 0;
        if (!found || S_ISREG(pointed.st_mode)) target.way = Way::kNew;
    }
    return target;
}

// A character device already there, opened as it is; -1 for anything else.
int OpenDevice(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Staged names: "." + stem + "." + kTagLength characters of kTagDigits + ".part".
constexpr char kTagDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr size_t kTagLength = 8;
constexpr std::string_view kStagedSuffix = ".part";

bool IsStagedName(std::string_view name) {
    const size_t fixed = 1 + 1 + kTagLength + kStagedSuffix.size();
    if (name.size() <= fixed || name.front() != '.' ||
        name.substr(name.size() - kStagedSuffix.size()) != kStagedSuffix)
        return false;
    const std::string_view tag =
        name.substr(name.size() - kStagedSuffix.size() - kTagLength, kTagLength);
    if (name[name.size() - kStagedSuffix.size() - kTagLength - 1] != '.') return false;
    return tag.find_first_not_of(std::string_view(kTagDigits, sizeof kTagDigits - 1)) ==
           std::string_view::npos;
}

// Folders this process swept lately: each is looked through at most once per interval.
bool SweepDue(const std::string& folder) {
    static std::mutex lock;
    static std::map<std::string, std::chrono::steady_clock::time_point> swept;
    constexpr size_t kRemembered = 256;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(lock);
    const auto found = swept.find(folder);
    if (found != swept.end() && now - found->second < kStaleSweepInterval) return false;
    if (swept.size() >= kRemembered) swept.clear();
    swept[folder] = now;
    return true;
}

// Random enough to make names hard to guess; O_EXCL makes them safe.
uint64_t FreshBits() {
    static std::atomic<uint64_t> calls{0};
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits))
        bits = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (uint64_t(::getpid()) << 40);
    return bits + calls.fetch_add(1) * 0x9E3779B97F4A7C15ull;
}

// "<folder>/.<name>.<8 random characters>.part": hidden, and with an extension
// no reader of the folder takes for a finished file.
std::string StagedName(const std::string& destination) {
    const size_t slash = destination.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name =
        destination.substr(0, start) + "." + destination.substr(start, kNameStemLength) + ".";
    uint64_t bits = FreshBits();
    for (size_t i = 0; i < kTagLength; ++i, bits /= 36) name += kTagDigits[bits % 36];
    return name + std::string(kStagedSuffix);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

StagedFile::~StagedFile() {
    Discard();
}

bool StagedFile::Open(const char* destination) {
    Discard();
    if (destination == nullptr || destination[0] == '\0') return false;
    const Destination target = Resolve(destination);
    if (target.way == Way::kRefused) return false;
    if (target.way == Way::kDevice) {
        fd_ = OpenDevice(destination);
        return fd_ >= 0;
    }
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
        std::string name = StagedName(destination);
        fd_ =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
        if (fd_ >= 0)
            staged_ = std::move(name);
        else if (errno != EEXIST)
            return false;
    }
    if (fd_ < 0) return false;
    destination_ = destination;
    if (target.way == Way::kReplace) {
        // As overwriting would have kept them; the owner only where we may set it.
        (void)!::fchown(fd_, target.info.st_uid, target.info.st_gid);
        (void)!::fchmod(fd_, target.info.st_mode & 0777);
    }
    const std::string folder = FolderOf(destination_);
    if (SweepDue(folder)) RemoveStaleStagedFiles(folder.c_str());
    return true;
}

int StagedFile::Duplicate() const {
    return fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
}

bool StagedFile::Commit() {
    if (fd_ < 0) return false;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (staged_.empty()) return closed;  // written in place
    const bool placed = closed && ::rename(staged_.c_str(), destination_.c_str()) == 0;
    if (!placed) ::unlink(staged_.c_str());
    staged_.clear();
    return placed;
}

void StagedFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!staged_.empty()) ::unlink(staged_.c_str());
    staged_.clear();
}

bool OutputFile::Create(const char* path) {
    failed_ = false;
    written_ = 0;
    buffer_.clear();
    if (!file_.Open(path)) return false;
    buffer_.reserve(kBufferSize);
    return true;
}

bool OutputFile::Flush() {
    if (!buffer_.empty() && !failed_)
        failed_ = !WriteAll(file_.fd(), buffer_.data(), buffer_.size());
    buffer_.clear();
    return !failed_;
}

bool OutputFile::Write(const void* data, size_t length) {
    if (!ok()) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (buffer_.size() + length > kBufferSize) {
        if (!Flush()) return false;
        if (length >= kBufferSize) {  // large blocks go straight to the file
            failed_ = !WriteAll(file_.fd(), bytes, length);
            if (!failed_) written_ += length;
            return !failed_;
        }
    }
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    written_ += length;
    return true;
}

bool OutputFile::Commit() {
    if (file_.fd() < 0) return false;
    if (!Flush()) {
        file_.Discard();
        return false;
    }
    return file_.Commit();
}

void OutputFile::Discard() {
    buffer_.clear();
    file_.Discard();
}

void RemovePartialFile(const char* path) {
    struct stat info;
    if (::lstat(path, &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path);
}

int OpenForUpdate(const char* path, bool* created) {
    *created = false;
    if (path == nullptr || path[0] == '\0') return -1;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
            if (fd < 0 && errno == EEXIST) continue;  // made meanwhile: look at it again
            *created = fd >= 0;
        }
        if (fd < 0) return -1;
        struct stat info {};
        const int flags = ::fcntl(fd, F_GETFL);
        const bool usable =
            ::fstat(fd, &info) == 0 &&
            ((S_ISREG(info.st_mode) && info.st_nlink == 1) || S_ISCHR(info.st_mode)) &&
            flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
        if (usable) return fd;
        ::close(fd);
        if (*created) ::unlink(path);
        *created = false;
        return -1;
    }
    return -1;
}

void RemoveStaleStagedFiles(const char* folder, int64_t now) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return;
    const int dir_fd = ::dirfd(dir);
    const uid_t me = ::geteuid();
    const int64_t stale_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(kStaleStagedAge).count();
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsStagedName(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != me || info.st_nlink != 1) continue;
        if (now - int64_t(info.st_mtime) < stale_seconds) continue;
        ::unlinkat(dir_fd, entry->d_name, 0);  // removes the name, never what a link names
    }
    ::closedir(dir);
}

void RemoveStaleStagedFiles(const char* folder) {
    RemoveStaleStagedFiles(folder, int64_t(std::time(nullptr)));
}

}  // namespace kx72
