#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx72 {
namespace {
constexpr size_t kBufferSize = 256 * 1024;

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
}  // namespace

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Create(const char* path) {
    Discard();
    failed_ = false;
    written_ = 0;
    fd_ = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    struct stat info;
    regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    path_ = path;
    buffer_.reserve(kBufferSize);
    return true;
}

bool OutputFile::Flush() {
    if (!buffer_.empty() && !failed_) failed_ = !WriteAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return !failed_;
}

bool OutputFile::Write(const void* data, size_t length) {
    if (!ok()) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (buffer_.size() + length > kBufferSize) {
        if (!Flush()) return false;
        if (length >= kBufferSize) {  // large blocks go straight to the file
            failed_ = !WriteAll(fd_, bytes, length);
            if (!failed_) written_ += length;
            return !failed_;
        }
    }
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    written_ += length;
    return true;
}

bool OutputFile::Commit() {
    if (fd_ < 0) return false;
    bool good = Flush();
    good = (::close(fd_) == 0) && good;
    fd_ = -1;
    if (!good) {
        if (regular_) ::unlink(path_.c_str());
        return false;
    }
    path_.clear();
    return true;
}

void OutputFile::Discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    if (regular_) ::unlink(path_.c_str());
    path_.clear();
    buffer_.clear();
}

void RemovePartialFile(const char* path) {
    struct stat info;
    if (::lstat(path, &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path);
}

}  // namespace kx72
