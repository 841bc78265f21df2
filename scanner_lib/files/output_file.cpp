#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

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
struct Destination {
    bool inPlace = false;  // exists but is no regular file: written as it is
    bool exists = false;
    std::string path;  // the file to replace (a link followed)
    struct stat info {};
};

Destination Resolve(const char* path) {
    Destination target;
    target.path = path;
    if (::lstat(path, &target.info) != 0) {
        target.inPlace = errno != ENOENT;  // can't tell: open() reports the problem
        return target;
    }
    if (S_ISLNK(target.info.st_mode)) {
        char* real = ::realpath(path, nullptr);
        const bool found = real != nullptr && ::stat(real, &target.info) == 0;
        if (found) target.path = real;
        std::free(real);
        if (!found) {
            target.inPlace = true;
            return target;
        }
    }
    target.exists = true;
    target.inPlace = !S_ISREG(target.info.st_mode);
    return target;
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
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint64_t bits = FreshBits();
    for (int i = 0; i < 8; ++i, bits /= 36) name += kDigits[bits % 36];
    return name + ".part";
}

}  // namespace

StagedFile::~StagedFile() {
    Discard();
}

bool StagedFile::Open(const char* destination) {
    Discard();
    if (destination == nullptr || destination[0] == '\0') return false;
    const Destination target = Resolve(destination);
    if (target.inPlace) {
        fd_ = ::open(destination, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
        std::string name = StagedName(target.path);
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            staged_ = std::move(name);
        else if (errno != EEXIST)
            return false;
    }
    if (fd_ < 0) return false;
    destination_ = target.path;
    if (target.exists) {
        // As overwriting would have kept them; the owner only where we may set it.
        (void)!::fchown(fd_, target.info.st_uid, target.info.st_gid);
        (void)!::fchmod(fd_, target.info.st_mode & 0777);
    }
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

void RemovePartialFile(const char* path) {
    struct stat info;
    if (::lstat(path, &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path);
}

}  // namespace kx72
