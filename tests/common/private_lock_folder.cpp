// Linked into every test and benchmark program: the locks of the test (and of the processes it
// starts, which inherit the variable) live in a private folder that is removed when
// the test program ends, so no test leaves lock files behind or meets those of
// another test program running at the same time.
#include <stdlib.h>

#include <memory>

#include "tests/support/temp_folder.h"

namespace {

class PrivateLockFolder {
  public:
    PrivateLockFolder() {
        // A test program started by another one uses the folder it was given.
        if (const char* given = getenv("KX72_LOCK_DIR"); given && *given) return;
        try {
            folder_ = std::make_unique<kx72::test::TempFolder>("kx72-test-locks");
        } catch (const std::exception&) {
            return;  // no private folder: the locks go where the library puts them
        }
        setenv("KX72_LOCK_DIR", folder_->path().c_str(), 1);
    }

  private:
    std::unique_ptr<kx72::test::TempFolder> folder_;
};

const PrivateLockFolder private_lock_folder;

}  // namespace
