// A fresh private folder (mode 0700) under ${TMPDIR:-/tmp} for one test or fixture, removed
// with everything in it when the object goes: the one scratch-folder helper of the tests.
// Only the process that made it removes it, so a forked child that leaves through exit()
// keeps its parent's folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kx72::test {

class TempFolder {
  public:
    // The folder's name starts with `prefix` and ends in six random characters.
    explicit TempFolder(const std::string& prefix = "kx72-test") {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = pattern;
        owner_ = getpid();
    }
    ~TempFolder() {
        if (getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
    pid_t owner_ = 0;
};

}  // namespace kx72::test
