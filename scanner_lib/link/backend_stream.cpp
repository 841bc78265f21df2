// Backends that reach a virtual scanner through stream sockets, one connection per
// pipe, carrying whole transfers (virtual_device/core/pipe_wire.h):
//   folder   the device folder of a running kx72-virtual;
//   builtin  the virtual scanner of the builtin device module, on a thread of this
//            process (common/device_seam/builtin_module.h).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "common/device_seam/builtin_module.h"
#include "common/fileio/trusted_path.h"
#include "common/platform/unix_socket.h"
#include "common/platform/usb_ids.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/transport_backend.h"
#include "virtual_device/core/pipe_wire.h"

namespace kx72::link {
namespace {

using Clock = std::chrono::steady_clock;

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    // std::equal is given no end for `text`, so the size check above is what keeps the start
    // position from falling before its first character.
    return std::equal(suffix.begin(), suffix.end(),
                      text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool WaitReady(int fd, short events, Clock::time_point deadline, int* error) {
    while (true) {
        // Measured afresh on every round, so that interrupted or capped polls cannot stretch the
        // wait past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) {
            *error = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, events, 0};
        // One poll lasts at most 60,001 ms, and the loop goes on for longer waits. The added
        // millisecond makes up for the truncation above: with 0.4 ms left, `left` is 0 and a zero
        // timeout would make the loop spin.
        const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)) + 1);
        if (n > 0) {
            // POLLHUP is let through: recv can then still fetch bytes that arrived before the
            // hang-up, and reports the end itself.
            if (p.revents & (POLLERR | POLLNVAL)) {
                *error = EPIPE;
                return false;
            }
            return true;
        }
        if (n < 0 && errno != EINTR) {
            *error = errno;
            return false;
        }
    }
}

// Moves exactly `length` bytes out of (`out`) or into `data` before the deadline.
TransferResult MoveExact(int fd, bool out, uint8_t* data, std::size_t length,
                         Clock::time_point deadline, int* error) {
    while (length > 0) {
        if (!WaitReady(fd, out ? POLLOUT : POLLIN, deadline, error))
            return *error == ETIMEDOUT ? TransferResult::kTimedOut : TransferResult::kFailed;
        // MSG_DONTWAIT leaves all waiting to WaitReady, which knows the deadline; MSG_NOSIGNAL
        // turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = out ? send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : recv(fd, data, length, MSG_DONTWAIT);
        // Readiness can be gone by the time of the call; that is no failure, so wait again under
        // the same deadline.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ECONNRESET;  // the device went away
            return TransferResult::kFailed;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return TransferResult::kDone;
}

TransferResult SendExact(int fd, const uint8_t* data, std::size_t length,
                         Clock::time_point deadline, int* error) {
    return MoveExact(fd, true, const_cast<uint8_t*>(data), length, deadline, error);
}

TransferResult ReceiveExact(int fd, uint8_t* data, std::size_t length, Clock::time_point deadline,
                            int* error) {
    return MoveExact(fd, false, data, length, deadline, error);
}

// Handles and the request protocol shared by both backends; a subclass supplies the interface
// list, the device check and the connection. Each request opens with a u32. Write sends the length
// and the bytes, then receives the count the device took; Read sends its maximum, then receives a
// count and that many bytes. Nothing on the stream marks where a request begins, so after a failed
// transfer the connection is replaced rather than reused. There is no lock in here: calls on one
// object must not overlap.
class StreamBackend : public Backend {
  public:
    std::vector<std::string> Interfaces() override = 0;

    int OpenDevice(const std::string& path, int* error) override {
        if (!DeviceExists(path, error)) return kInvalidHandle;
        // A device handle has no socket: it records that the device was there, and a transfer on
        // it fails with EBADF in Find.
        return Add({path, -1, -1});
    }

    int OpenPipe(const std::string& pipe_path, int pipe, int* error) override {
        // Connect reports its reason through errno, so nothing may come between this call and the
        // copy below.
        const int fd = Connect(pipe_path, pipe);
        if (fd < 0) {
            *error = errno;
            return kInvalidHandle;
        }
        return Add({pipe_path, pipe, fd});
    }

    void Close(int handle) override {
        const auto it = handles_.find(handle);
        if (it == handles_.end()) return;
        if (it->second.fd >= 0) close(it->second.fd);
        handles_.erase(it);
    }

    TransferResult Write(int handle, const uint8_t* bytes, std::size_t length, int timeout_ms,
                         std::size_t* count, int* error) override {
        *count = 0;
        // One deadline covers the whole exchange, so `timeout_ms` bounds request, data and reply
        // together, not each step.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        TransferResult r;
        Entry* e = Begin(handle, length, deadline, &r, error);
        if (!e) return r;
        uint8_t header[wire::kHeaderBytes];
        r = SendExact(e->fd, bytes, length, deadline, error);
        // Sending the bytes only hands them to the socket; the transfer counts as done when the
        // device's own count comes back. That count is capped at `length`: a reply of 12 to a
        // write of 10 gives 10.
        if (r == TransferResult::kDone)
            r = ReceiveExact(e->fd, header, sizeof header, deadline, error);
        if (r != TransferResult::kDone) {
            Reconnect(*e);
            return r;
        }
        *count = std::min<std::size_t>(wire::GetU32(header), length);
        return TransferResult::kDone;
    }

    TransferResult Read(int handle, uint8_t* buffer, std::size_t length, int timeout_ms,
                        std::size_t* count, int* error) override {
        *count = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        TransferResult r;
        Entry* e = Begin(handle, length, deadline, &r, error);
        if (!e) return r;
        uint8_t header[wire::kHeaderBytes];
        r = ReceiveExact(e->fd, header, sizeof header, deadline, error);
        std::size_t n = 0;
        if (r == TransferResult::kDone) {
            // Checked before any byte goes into `buffer`, which has room for `length` only. With a
            // length of 64, a count of 65 fails and 0 to 64 pass.
            n = wire::GetU32(header);
            if (n > length) {  // the device may never send more than asked
                *error = EPROTO;
                r = TransferResult::kFailed;
            }
        }
        if (r == TransferResult::kDone) r = ReceiveExact(e->fd, buffer, n, deadline, error);
        if (r != TransferResult::kDone) {
            // Cancel: a fresh connection, so that whatever the device still sends for
            // this request goes nowhere.
            Reconnect(*e);
            return r;
        }
        *count = n;
        return TransferResult::kDone;
    }

  protected:
    // What a handle stands for. Path and pipe stay with the socket so that Reconnect can open the
    // same pipe again; `fd` is -1 for a device handle or after a failed reconnection.
    struct Entry {
        std::string path;
        int pipe;  // -1 for the device handle
        int fd;
    };

    virtual bool DeviceExists(const std::string& path, int* error) = 0;
    virtual int Connect(const std::string& pipe_path, int pipe) = 0;

    // Subclass destructors must call this, directly or through Unload, since the base class closes
    // nothing on its own. It empties the map, so a second call does nothing.
    void CloseAll() {
        for (auto& [handle, entry] : handles_)
            if (entry.fd >= 0) close(entry.fd);
        handles_.clear();
    }

  private:
    int Add(Entry entry) {
        const int handle = next_handle_++;
        if (next_handle_ <= 0) next_handle_ = 1;
        handles_.emplace(handle, std::move(entry));
        return handle;
    }

    Entry* Find(int handle, int* error) {
        const auto it = handles_.find(handle);
        if (it == handles_.end() || it->second.fd < 0) {
            *error = EBADF;
            return nullptr;
        }
        // The pointer stays valid until this entry is erased: std::map does not move its nodes
        // when others come or go.
        return &it->second;
    }

    // Starts a transfer on `handle`: sends the u32 that opens every request (the OUT
    // length, or the IN maximum). Null with `*result` set when that failed (the
    // connection then renewed).
    Entry* Begin(int handle, std::size_t length, Clock::time_point deadline, TransferResult* result,
                 int* error) {
        Entry* e = Find(handle, error);
        if (!e) {
            *result = TransferResult::kFailed;
            return nullptr;
        }
        uint8_t header[wire::kHeaderBytes];
        wire::PutU32(header, static_cast<uint32_t>(length));
        *result = SendExact(e->fd, header, sizeof header, deadline, error);
        if (*result != TransferResult::kDone) {
            Reconnect(*e);
            return nullptr;
        }
        return e;
    }

    // Renews the socket in place, so the caller's handle stays valid. When Connect fails, `fd`
    // becomes negative: later transfers get EBADF until the handle is closed and the pipe opened
    // again. The error of the failed transfer is already in the caller's `*error` and is not
    // touched here.
    void Reconnect(Entry& e) {
        close(e.fd);
        e.fd = Connect(e.path, e.pipe);
    }

    std::map<int, Entry> handles_;
    int next_handle_ = 1;
};

// True when `why` (a reason of common/fileio/trusted_path.h) is empty; otherwise traces it.
bool Trusted(const std::string& why) {
    if (why.empty()) return true;
    TraceStr(TL_ERROR, "Device folder not used: ", why.c_str());
    return false;
}

// A folder, its interface folders and pipe sockets are used only when no other user can
// have made or swapped them, and a pipe only when the daemon behind it runs as this user
// or root: another user's fake device would get the commands and answer them.
class FolderBackend : public StreamBackend {
  public:
    explicit FolderBackend(std::string folder) : folder_(std::move(folder)) {
        while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    }
    ~FolderBackend() override { CloseAll(); }
    const char* Name() const override { return "folder"; }
    bool Load(int*) override { return true; }
    void Unload() override { CloseAll(); }

    std::vector<std::string> Interfaces() override {
        std::vector<std::string> paths;
        if (!Trusted(fileio::WhyUntrustedFolder(folder_))) return paths;
        DIR* dir = opendir(folder_.c_str());
        if (!dir) return paths;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (!EndsWithNoCase(name, usb_ids::kScannerClassSuffix)) continue;
            struct stat st {};
            const std::string path = folder_ + "/" + name;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                Trusted(fileio::WhyUntrustedEntry(path)))
                paths.push_back(path);
        }
        closedir(dir);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

  protected:
    bool DeviceExists(const std::string& path, int* error) override {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *error = errno ? errno : ENOTDIR;
            return false;
        }
        if (!Trusted(fileio::WhyUntrustedEntry(path))) {
            *error = EPERM;
            return false;
        }
        return true;
    }
    // The path alone names the socket, so the pipe number is not needed. Reconnect comes through
    // here too, so both checks are repeated for each new connection.
    int Connect(const std::string& pipe_path, int) override {
        if (!Trusted(fileio::WhyUntrustedEntry(pipe_path))) {
            errno = EPERM;
            return -1;
        }
        const int fd = platform::ConnectUnix(pipe_path);
        // The peer can be asked about only once connected, so this check follows the connection
        // and closes it again on refusal.
        if (fd >= 0 && !Trusted(fileio::WhyUntrustedPeer(fd, pipe_path))) {
            close(fd);
            // Set after close, which may itself change errno.
            errno = EPERM;
            return -1;
        }
        return fd;
    }

  private:
    std::string folder_;
};

// The scanner of the one in-process device; the transport's lock serialises its users,
// the test hooks read it.
std::mutex g_builtin_mutex;
// Not an owner: it points to the scanner of the BuiltinBackend loaded last and is valid only until
// that one's Unload.
device::BuiltinScanner* g_builtin_scanner = nullptr;

class BuiltinBackend : public StreamBackend {
  public:
    ~BuiltinBackend() override { Unload(); }
    const char* Name() const override { return "builtin"; }
    bool InProcess() const override { return true; }

    bool Load(int* error) override {
        if (scanner_) return true;
        std::string why;
        device::BuiltinDevice* device = device::LoadBuiltinDevice(&why);
        if (!device) {
            TraceStr(TL_ERROR, "Builtin device not used: ", why.c_str());
            *error = ENOENT;
            return false;
        }
        scanner_ = device->StartScanner(error);
        if (!scanner_) return false;
        std::lock_guard lock(g_builtin_mutex);
        g_builtin_scanner = scanner_.get();
        return true;
    }

    // The order matters: sockets first, then the shared pointer, the scanner last, so that
    // BuiltinScanner cannot pick up a pointer to a scanner already destroyed. A pointer got
    // earlier must not be used after this call.
    void Unload() override {
        CloseAll();
        {
            std::lock_guard lock(g_builtin_mutex);
            // Another backend may have loaded its scanner since; its pointer must stay.
            if (g_builtin_scanner == scanner_.get()) g_builtin_scanner = nullptr;
        }
        scanner_.reset();
    }

    std::vector<std::string> Interfaces() override {
        if (!scanner_ || !scanner_->Plugged()) return {};
        return {"builtin/" + scanner_->InterfaceName()};
    }

  protected:
    bool DeviceExists(const std::string& path, int* error) override {
        const auto list = Interfaces();
        if (std::find(list.begin(), list.end(), path) == list.end()) {
            *error = ENODEV;
            return false;
        }
        return true;
    }
    int Connect(const std::string&, int pipe) override {
        if (!scanner_) return -1;
        const int fd = scanner_->Connect(pipe);
        // OpenPipe takes the reason from errno, which the scanner's Connect is not relied on to
        // set.
        if (fd < 0) errno = ENODEV;
        return fd;
    }

  private:
    std::unique_ptr<device::BuiltinScanner> scanner_;
};

}  // namespace

std::unique_ptr<Backend> MakeFolderBackend(const std::string& folder) {
    return std::make_unique<FolderBackend>(folder);
}
std::unique_ptr<Backend> MakeBuiltinBackend() {
    return std::make_unique<BuiltinBackend>();
}

namespace testing {
// The lock covers only the lookup, so the caller must be done with the result before the backend
// is unloaded.
virt::VirtualScanner* BuiltinScanner() {
    std::lock_guard lock(g_builtin_mutex);
    return g_builtin_scanner ? &g_builtin_scanner->Machine() : nullptr;
}
}  // namespace testing

}  // namespace kx72::link
