// A lock shared by every process on the machine and by the threads of this one,
// released by the system when its holder dies (a crashed holder never blocks
// anybody). Backed by an open-file-description lock on a file in a fixed folder.
#pragma once

#include <string>

namespace kx72::platform {

class MachineLock {
  public:
    // `name` is the lock's machine-wide name, e.g. "KX72LIBSEMAUSB".
    explicit MachineLock(std::string name);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // Opens the lock's file; with `create` false only when it exists already. lock()
    // opens (creating) it on first use, so calling this is optional. True when open.
    bool open(bool create);
    // Waits at most `timeout_ms` for the lock. True when taken.
    bool lock(int timeout_ms);
    // Releases the lock if this object holds it.
    void unlock();
    bool held() const;

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace kx72::platform
