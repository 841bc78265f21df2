// A file a fuzz target can hand to code that reads by name: it lives in a folder of its
// own made with mkdtemp (mode 0700) under ${TMPDIR:-/tmp}, is created with mkstemp, and
// both are removed when the process ends normally. Nobody else can plant or swap it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kx72::fuzz {

class TempFile {
  public:
    // `suffix` is kept at the end of the name (readers that go by the extension).
    explicit TempFile(const char* suffix) {
        const char* base = std::getenv("TMPDIR");
        std::string folder =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kx72-fuzz-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) std::abort();
        folder_ = folder;
        std::string name = folder_ + "/input-XXXXXX" + suffix;
        fd_ = ::mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
        if (fd_ < 0) std::abort();
        path_ = name;
    }
    ~TempFile() {
        ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Replaces the file's contents with `data`; aborts when it cannot (a broken harness).
    void Write(const uint8_t* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace kx72::fuzz
