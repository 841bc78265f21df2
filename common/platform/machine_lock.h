// A lock shared by the processes of the users of the device and by the threads of
// this one, released by the system when its holder dies (a crashed holder never
// blocks anybody). Backed by an open-file-description lock on a file in a folder
// that only users of the device can reach (LockFolder below).
#pragma once

#include <string>

namespace kx72::platform {

// The folder of the lock files, chosen afresh by every MachineLock:
//   1. $KX72_LOCK_DIR when set (the tests' private folder, or a site's own);
//   2. /run/kx72, made at boot by the package's tmpfiles.d entry (root, the device
//      group, mode 2770): shared by root and the members of the device group;
//   3. the user's own folder: $XDG_RUNTIME_DIR/kx72, else /tmp/kx72-<uid>, created
//      with mode 0700.
// A folder is taken only when it is a real folder (not a link), owned by root or by
// this user, not writable by other users, and usable by this user; "this user" is the
// effective identity throughout. Returns the folder, or "" when none is usable (every
// lock then fails). `why`, when given, receives the places passed over and the reason
// for each ("" when the first place offered was taken), for traces and messages.
std::string LockFolder(std::string* why = nullptr);
// The same choice from explicit places (null or empty: that place is not offered);
// `user_runtime` is the $XDG_RUNTIME_DIR to use, `per_user_tmp` the folder made when
// there is none. For tests and LockFolder.
std::string ChooseLockFolder(const char* override_dir, const char* shared_dir,
                             const char* user_runtime, const char* per_user_tmp,
                             std::string* why = nullptr);

// A lock name for one device: `base` followed by a readable, file-name-safe form of
// `identity` (the device's path) and a hash of the whole of it, so that two devices
// never share a name however their paths are spelled.
std::string DeviceLockName(const std::string& base, const std::string& identity);

// How far a lock reaches and where it lives:
//   kMachine  every process of the machine, through a lock file in LockFolder();
//   kNode     every process that can open a device node: the lock is taken on the node
//             itself, so exactly the users who may open the device meet it (whatever
//             their lock folder), and nobody else can hold it;
//   kProcess  only this process (a device that lives inside it, which no other process
//             can reach).
enum class LockScope { kMachine, kNode, kProcess };

class MachineLock {
  public:
    // `name` is the lock's machine-wide name, e.g. "KX72LIBSEMAPROTOCOL", or for kNode
    // the device node's path (a character device, never created). A lock of process
    // scope has no file: it keeps only the threads of this process apart.
    explicit MachineLock(std::string name, LockScope scope = LockScope::kMachine);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // Opens the lock's file; with `create` false only when it exists already. lock()
    // opens (creating) it on first use, so calling this is optional. True when open.
    // The file is never reached through a link and is never readable or writable by
    // users outside the folder's group: mode 0660 in a group-shared folder, else 0600.
    bool open(bool create);
    // Waits at most `timeout_ms` for the lock. True when taken.
    bool lock(int timeout_ms);
    // Releases the lock if this object holds it.
    void unlock();
    bool held() const;
    // The lock file's path ("" when no folder is usable or the scope is the process).
    const std::string& path() const;
    // The errno of the last failed opening of the lock file (0: none failed).
    int open_error() const;

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace kx72::platform
