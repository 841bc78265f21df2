// Linked into every test and benchmark program: the locks of the test (and of the processes it
// starts, which inherit the variable) live in a private folder that is removed when
// the test program ends, so no test leaves lock files behind or meets those of
// another test program running at the same time.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class PrivateLockFolder {
  public:
    PrivateLockFolder() {
        // A test program started by another one uses the folder it was given.
        if (const char* given = getenv("KX72_LOCK_DIR"); given && *given) return;
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx72-test-locks-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        owner_ = getpid();
        setenv("KX72_LOCK_DIR", folder_.c_str(), 1);
    }
    ~PrivateLockFolder() {
        // A forked child that returns through exit() must not remove the parent's folder.
        if (folder_.empty() || getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

  private:
    std::string folder_;
    pid_t owner_ = 0;
};

const PrivateLockFolder private_lock_folder;

}  // namespace
