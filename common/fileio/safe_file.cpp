#include "common/fileio/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kx72::fileio {
namespace {

// Closes `fd` keeping the errno the caller is about to report.
int CloseFailing(int fd, int error) {
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

ReadStatus ReadRegularFile(const std::string& path, std::size_t limit, std::string* text) {
    text->clear();
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadStatus::kMissing : ReadStatus::kFailed;
    struct stat info {};
    ReadStatus status = ReadStatus::kRead;
    if (::fstat(fd, &info) != 0)
        status = ReadStatus::kFailed;
    else if (!S_ISREG(info.st_mode))
        status = ReadStatus::kNotRegular;
    else if (static_cast<unsigned long long>(info.st_size) > limit)
        status = ReadStatus::kTooLarge;
    if (status != ReadStatus::kRead) {
        ::close(fd);
        return status;
    }
    // The file may grow while it is read: one byte past the limit is enough to know.
    text->resize(limit + 1);
    std::size_t done = 0;
    while (done < text->size()) {
        const ssize_t n = ::read(fd, text->data() + done, text->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) status = ReadStatus::kFailed;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (status == ReadStatus::kRead && done > limit) status = ReadStatus::kTooLarge;
    text->resize(status == ReadStatus::kRead ? done : 0);
    text->shrink_to_fit();
    return status;
}

const char* Describe(ReadStatus status) {
    switch (status) {
        case ReadStatus::kRead:
            return "was read";
        case ReadStatus::kMissing:
            return "does not exist";
        case ReadStatus::kNotRegular:
            return "is not a regular file";
        case ReadStatus::kTooLarge:
            return "is too large";
        case ReadStatus::kFailed:
            break;
    }
    return "cannot be read";
}

int OpenForAppend(const char* path, mode_t mode, unsigned options) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    // Nothing is emptied before the file is known to be one we may write.
    const int fd = ::open(
        path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) return -1;  // ELOOP for a link; ENXIO for a FIFO nobody reads
    struct stat info {};
    if (::fstat(fd, &info) != 0) return CloseFailing(fd, errno);
    const bool device = S_ISCHR(info.st_mode) && (options & kAllowDevice);
    if (!S_ISREG(info.st_mode) && !device) return CloseFailing(fd, EINVAL);
    if (S_ISREG(info.st_mode) && info.st_nlink > 1) return CloseFailing(fd, EMLINK);
    if ((options & kEmpty) && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0)
        return CloseFailing(fd, errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return CloseFailing(fd, errno);
    return fd;
}

}  // namespace kx72::fileio
