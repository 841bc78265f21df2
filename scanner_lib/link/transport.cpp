// The scanner transport: device search, the handle cache, timed transfers, the
// process's transfer lock and the per-device lock that gives a device to one process
// for a whole exported call, over one backend (transport_backend.h).
#include "scanner_lib/link/transport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/device_seam/device_choice.h"
#include "common/platform/machine_lock.h"
#include "common/platform/usb_ids.h"
#include "scanner_lib/frame/protocol_lock.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/link/interface_path.h"
#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/transport_backend.h"

namespace kx72 {
namespace {

using link::Backend;
using link::kInvalidHandle;
using link::TransferResult;

// The five handles of one product id, in the order the device is opened.
enum HandleIndex : int { kDevice = 0, kPipe01, kPipe00, kPipe02, kPipe03, kHandleCount };
constexpr const char* kHandlePipeName[kHandleCount] = {nullptr, "PIPE01", "PIPE00", "PIPE02",
                                                       "PIPE03"};
constexpr int kHandlePipeNumber[kHandleCount] = {-1, 1, 0, 2, 3};
constexpr int kCacheSlots = 10;
constexpr std::size_t kPathBufferBytes = 768;

struct CacheSlot {
    int product_id = 0;       // 0: free
    std::string device_path;  // the interface path while the device handle is open
    int handles[kHandleCount] = {kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle,
                                 kInvalidHandle};
};

// Everything below is touched only while holding the transfer lock.
struct TransportState {
    std::unique_ptr<Backend> backend;
    std::string backend_choice;
    bool backend_from_test = false;  // put in place by link::testing::UseBackend
    CacheSlot cache[kCacheSlots];
    int current[kHandleCount] = {kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle,
                                 kInvalidHandle};
    int current_slot = -1;
    std::string path;  // the shared device path buffer
    uint8_t staging[kChunkBytes];
};

// Created on first use and kept until the library unloads (ReleaseTransport), when no
// call may be running any more; a later call creates them afresh.
std::mutex g_state_mutex;
TransportState* g_state = nullptr;

TransportState& State() {
    std::lock_guard<std::mutex> guard(g_state_mutex);
    if (g_state == nullptr) g_state = new TransportState;
    return *g_state;
}

// The transfer lock: one driver operation at a time in this process, waited for at
// most a bound. Other processes are kept off the device by its device lock, held for
// the whole exported call.
class TransferLock {
  public:
    bool TakeWithin(int ms) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!free_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !taken_; }))
            return false;
        taken_ = true;
        return true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            taken_ = false;
        }
        free_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool taken_ = false;
};
// Created on first use and freed by ReleaseTransport, like the state above (the
// unload step runs when static destructors may already have run).
TransferLock* g_transfer_lock = nullptr;

TransferLock& Transfers() {
    std::lock_guard<std::mutex> guard(g_state_mutex);
    if (g_transfer_lock == nullptr) g_transfer_lock = new TransferLock;
    return *g_transfer_lock;
}

// The device lock "KX72LIBSEMAUSB-<device>": held from the end of KXLIB_Open to
// KXLIB_Close, so that one exported call (a whole scan: feeding, download and
// processing of its document) has the device to itself, while processes with other
// devices never wait for it. A nested open by another thread of this process joins
// the session it holds on the same device.
// Only trivially destructible members: the library's unload step (ReleaseTransport)
// may run after the static destructors of this file.
struct DeviceSessions {
    std::mutex mutex;
    // By device path and node; the locks are kept until the unload.
    std::map<std::string, platform::MachineLock*>* locks = nullptr;
    platform::MachineLock* held = nullptr;
    const std::string* held_path = nullptr;  // a key of `locks`: path, newline, node
    int depth = 0;
};
DeviceSessions g_sessions;

std::atomic<uint8_t> g_plus{0};
std::atomic<int> g_base_id{usb_ids::kScannerBase};
std::atomic<int> g_plus_id{usb_ids::kScannerPlus};
std::atomic<bool> g_keep_open{false};
std::atomic<bool> g_loaded{false};
std::atomic<int> g_transfer_wait_override{0};
std::atomic<int> g_lock_wait_override{0};
std::atomic<int> g_last_reply_wait{0};
std::atomic<const char*> g_backend_name{""};
std::atomic<bool> g_backend_in_process{false};  // the loaded backend's InProcess()

// One trace line composed from a fixed format (never from outside text).
void TraceFormat(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TraceFormat(int level, const char* format, ...) {
    char line[kPathBufferBytes + 128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    TraceStr(level, line, "");
}

void TraceEntry(const char* name) {
    TraceStr(TL_USB, name, " start ...");
}

int LockWaitMs() {
    const int o = g_lock_wait_override.load();
    return o > 0 ? o : static_cast<int>(kLockWaitMs);
}

// The wait of one transfer: 15,000 ms plus `extra_ms`, shortened in proportion
// only by the test hook.
int TransferWaitMs(uint32_t extra_ms) {
    const int o = g_transfer_wait_override.load();
    if (o <= 0)
        return static_cast<int>(
            std::min<uint64_t>(kTransferWaitMs + uint64_t{extra_ms}, INT32_MAX));
    return o + static_cast<int>(uint64_t{extra_ms} * static_cast<uint64_t>(o) / kTransferWaitMs);
}

bool WaitForSema() {
    TraceEntry("WaitForSema");
    if (!Transfers().TakeWithin(LockWaitMs())) {
        TraceInt(TL_USB, "WaitForSema hSemaUSB=", 1);
        return false;
    }
    return true;
}

void ResetSema() {
    TraceStr(TL_USB, "ResetSema(hSemaUSB) ...", "");
    Transfers().Release();
    TraceStr(TL_USB, "ResetSema(hSemaUSB)", "");
}

// Holds the transfer lock for one driver operation: taken (with its traces) when made,
// given back when it goes out of scope, on every return path.
class UsbLockGuard {
  public:
    UsbLockGuard() : held_(WaitForSema()) {}
    ~UsbLockGuard() {
        if (held_) ResetSema();
    }
    UsbLockGuard(const UsbLockGuard&) = delete;
    UsbLockGuard& operator=(const UsbLockGuard&) = delete;
    // False when the lock was not free within the wait: the operation must not run.
    bool held() const { return held_; }

  private:
    const bool held_;
};

// The device opened last: its interface path, and its device node when it has one.
struct OpenedDevice {
    std::string path;
    std::string node;
};

// The lock that gives `device` to one caller: on its device node, which exactly the
// users who may open the device can open (whatever lock folder each of them has); in the
// lock folder for a device without a node; of process scope for a device inside this
// process, which other processes never reach.
platform::MachineLock* NewDeviceLock(const OpenedDevice& device, bool in_process) {
    const std::string name = platform::DeviceLockName("KX72LIBSEMAUSB", device.path);
    if (in_process) return new platform::MachineLock(name, platform::LockScope::kProcess);
    if (!device.node.empty()) {
        auto* lock = new platform::MachineLock(device.node, platform::LockScope::kNode);
        if (lock->open(false)) {
            TraceFormat(TL_USB, "Device lock on %s", device.node.c_str());
            return lock;
        }
        TraceFormat(TL_USB, "Device node %s cannot be locked (%s): lock folder used",
                    device.node.c_str(), std::strerror(lock->open_error()));
        delete lock;
    }
    return new platform::MachineLock(name);
}

// Takes the device lock of `device` (waiting at most the lock wait). True when this
// process now holds the device for the call.
bool TakeDeviceSession(const OpenedDevice& device, bool in_process) {
    const std::string key = device.path + "\n" + device.node;
    platform::MachineLock* lock = nullptr;
    const std::string* held_key = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_sessions.mutex);
        if (g_sessions.depth > 0) {
            if (*g_sessions.held_path != key) return false;
            ++g_sessions.depth;
            return true;
        }
        if (g_sessions.locks == nullptr)
            g_sessions.locks = new std::map<std::string, platform::MachineLock*>;
        auto entry = g_sessions.locks->try_emplace(key, nullptr).first;
        held_key = &entry->first;
        platform::MachineLock*& slot = entry->second;
        if (slot == nullptr) {
            slot = NewDeviceLock(device, in_process);
            TraceInt(TL_USB, "CreateSema OpenSema() = ", 1);
        }
        lock = slot;
    }
    if (!lock->lock(LockWaitMs())) return false;
    std::lock_guard<std::mutex> guard(g_sessions.mutex);
    if (g_sessions.depth > 0) {  // another thread of ours holds another device meanwhile
        lock->unlock();
        return false;
    }
    g_sessions.held = lock;
    g_sessions.held_path = held_key;
    g_sessions.depth = 1;
    return true;
}

void ReleaseDeviceSession() {
    std::lock_guard<std::mutex> guard(g_sessions.mutex);
    if (g_sessions.depth == 0 || --g_sessions.depth > 0) return;
    g_sessions.held->unlock();
    g_sessions.held = nullptr;
    g_sessions.held_path = nullptr;
}

// The device opened last, or an empty path (transfer lock taken here).
OpenedDevice CurrentDevice() {
    const UsbLockGuard lock;
    if (!lock.held()) return {};
    TransportState& s = State();
    if (s.current_slot < 0 || s.current[kDevice] == kInvalidHandle || !s.backend) return {};
    const std::string& path = s.cache[s.current_slot].device_path;
    return {path, s.backend->DeviceNode(path)};
}

// A device that went away leaves its handles useless: drop them from the cache so
// that the next open starts afresh, even with keep-open set.
bool DeviceGone(int error) {
    return error == ENODEV || error == ECONNRESET || error == EPIPE || error == EBADF ||
           error == ENOENT;
}

void CloseSlotHandles(TransportState& s, CacheSlot& slot) {
    for (int& h : slot.handles) {
        if (h != kInvalidHandle && s.backend) s.backend->Close(h);
        h = kInvalidHandle;
    }
    slot.device_path.clear();
}

void ForgetCurrentDevice(TransportState& s) {
    if (s.current_slot >= 0) CloseSlotHandles(s, s.cache[s.current_slot]);
    for (int& h : s.current) h = kInvalidHandle;
}

// Closes every cached handle and frees every slot: the next open searches afresh.
// Used by the close without keep-open, the unload and every backend switch.
void DropCachedHandles(TransportState& s) {
    for (CacheSlot& slot : s.cache) {
        CloseSlotHandles(s, slot);
        slot.product_id = 0;
    }
    for (int& h : s.current) h = kInvalidHandle;
}

// Steps 1-6 of the search: the first interface of `product_id` that opens. Leaves
// its path in the path buffer. Runs under the USB lock.
int OpenUsbDevice(TransportState& s, int product_id) {
    TraceEntry("OpenUsbDevice");
    if (!s.backend) return kInvalidHandle;
    for (const std::string& path : s.backend->Interfaces()) {
        TraceEntry("OpenDevice");
        if (path.size() >= kPathBufferBytes) {
            TraceStr(TL_USB, "E\t\tOpenDevice INVALID_HANDLE_VALUE", "");
            continue;
        }
        if (!link::InterfaceMatchesProduct(path, product_id)) continue;
        s.path = path;
        TraceFormat(TL_USB, "Attempting to open %s", path.c_str());
        int error = 0;
        const int handle = s.backend->OpenDevice(path, &error);
        if (handle == kInvalidHandle) TraceFormat(TL_USB, "E\t\tFAILED to open %s", path.c_str());
        if (handle == kInvalidHandle && error == EACCES)
            TraceFormat(TL_ERROR,
                        "No permission to open the scanner %s: install the udev rule "
                        "70-kx72.rules (README, section Real hardware) and plug the device again",
                        path.c_str());
        TraceInt(TL_USB, "OpenDevice handle: ", handle != kInvalidHandle ? 1 : 0);
        if (handle != kInvalidHandle) {
            TraceStr(TL_USB, "OpenUsbDevice VALID_HANDLE", "");
            return handle;
        }
    }
    return kInvalidHandle;
}

bool GetUsbDeviceFileName(TransportState& s, int product_id) {
    TraceEntry("GetUsbDeviceFileName");
    const int handle = OpenUsbDevice(s, product_id);
    if (handle == kInvalidHandle) {
        TraceInt(TL_USB, "E\t\tGetUsbDeviceFileName: ", 0);
        return false;
    }
    s.backend->Close(handle);
    TraceInt(TL_USB, "GetUsbDeviceFileName: ", 1);
    return true;
}

int open_dev(TransportState& s, int product_id) {
    TraceEntry("open_dev");
    const int handle = OpenUsbDevice(s, product_id);
    if (handle != kInvalidHandle) {
        TraceFormat(TL_USB, "DeviceName = (%s)", s.path.c_str());
    } else {
        TraceFormat(TL_USB, "Failed to open (%s) = %d", s.path.c_str(), ENODEV);
    }
    return handle;
}

int open_file(TransportState& s, int index, int product_id) {
    TraceEntry("open_file");
    if (!GetUsbDeviceFileName(s, product_id)) {
        TraceStr(TL_USB, "open_file INVALID_HANDLE_VALUE", "");
        return kInvalidHandle;
    }
    s.path += "/";
    s.path += kHandlePipeName[index];
    TraceFormat(TL_USB, "completeDeviceName = (%s)", s.path.c_str());
    int error = 0;
    const int handle = s.backend->OpenPipe(s.path, kHandlePipeNumber[index], &error);
    if (handle == kInvalidHandle) {
        TraceFormat(TL_USB, "E\t\topen_file Failed to open (%s) = %d", s.path.c_str(), error);
    } else {
        TraceStr(TL_USB, "Opened successful", "");
    }
    return handle;
}

int DriverCloseUsb() {
    TraceEntry("DriverCloseUsb");
    {
        const UsbLockGuard lock;
        if (!lock.held()) return 0;
        if (!g_keep_open) DropCachedHandles(State());
    }
    TraceStr(TL_USB, "DriverCloseUsb end", "");
    return 1;
}

// The device handle and the four pipes of `product_id` from its cache slot, opening
// what is missing; true when all five are valid. Runs under the USB lock.
bool OpenCachedHandles(TransportState& s, int product_id) {
    if (product_id == -1) product_id = g_base_id;
    int slot = -1;
    for (int i = 0; i < kCacheSlots && slot < 0; ++i)
        if (s.cache[i].product_id == product_id) slot = i;
    for (int i = 0; i < kCacheSlots && slot < 0; ++i)
        if (s.cache[i].product_id == 0) s.cache[i].product_id = product_id, slot = i;
    bool all_valid = false;
    if (slot >= 0 && s.backend) {
        s.current_slot = slot;
        std::memcpy(s.current, s.cache[slot].handles, sizeof s.current);
        if (s.current[kDevice] == kInvalidHandle) {
            s.current[kDevice] = open_dev(s, product_id);
            if (s.current[kDevice] != kInvalidHandle) s.cache[slot].device_path = s.path;
        }
        for (int index : {kPipe01, kPipe00, kPipe02, kPipe03})
            if (s.current[index] == kInvalidHandle)
                s.current[index] = open_file(s, index, product_id);
        std::memcpy(s.cache[slot].handles, s.current, sizeof s.current);
        all_valid = true;
        for (int h : s.current) all_valid = all_valid && h != kInvalidHandle;
    }
    return all_valid;
}

int DriverOpenUsb(int product_id) {
    TraceEntry("DriverOpenUsb");
    bool all_valid = false;
    {
        const UsbLockGuard lock;
        if (!lock.held()) return 0;
        all_valid = OpenCachedHandles(State(), product_id);
    }
    if (all_valid) {
        TraceInt(TL_USB, "DriverOpenUsb: ", 1);
        return 1;
    }
    DriverCloseUsb();
    TraceInt(TL_USB, "E\t\tDriverOpenUsb: ", 0);
    return 0;
}

// One command write on PIPE00 (USB lock held): true when every byte went.
bool WriteCommand(TransportState& s, const uint8_t* bytes, std::size_t* length) {
    if (s.current[kPipe00] == kInvalidHandle || !s.backend) {
        TraceStr(TL_USB, "DriverWrite INVALID_HANDLE_VALUE", "");
        return false;
    }
    std::size_t count = 0;
    int error = 0;
    const TransferResult r =
        s.backend->Write(s.current[kPipe00], bytes, *length, TransferWaitMs(0), &count, &error);
    if (r != TransferResult::kDone) {
        if (r == TransferResult::kTimedOut) TraceInt(TL_USB, "E\t\tDriverWrite.waitEvent: ", error);
        TraceStr(TL_USB, "E\t\tDriverWrite.WriteFile", "");
        if (DeviceGone(error)) ForgetCurrentDevice(s);
        return false;
    }
    if (count != *length) {
        TraceInt2(TL_USB, "E\t\tDriverWrite.WriteFile: WriteLen; nBytesWrite",
                  static_cast<int>(*length), static_cast<int>(count));
        return false;
    }
    *length = count;
    return true;
}

int DriverWrite(const uint8_t* bytes, std::size_t* length) {
    TraceEntry("DriverWrite");
    {
        const UsbLockGuard lock;
        if (!lock.held() || !WriteCommand(State(), bytes, length)) return 0;
    }
    TraceInt(TL_USB, "DriverWrite", 1);
    return 1;
}

// One reply read on PIPE01 (USB lock held): true when it completed, short or not.
bool ReadReply(TransportState& s, uint8_t* buffer, std::size_t* length, uint32_t extra_wait_ms) {
    if (s.current[kPipe01] == kInvalidHandle || !s.backend) {
        TraceStr(TL_USB, "DriverReadTimeout INVALID_HANDLE_VALUE", "");
        return false;
    }
    g_last_reply_wait =
        static_cast<int>(std::min<uint64_t>(kTransferWaitMs + uint64_t{extra_wait_ms}, INT32_MAX));
    std::size_t count = 0;
    int error = 0;
    const TransferResult r = s.backend->Read(s.current[kPipe01], buffer, *length,
                                             TransferWaitMs(extra_wait_ms), &count, &error);
    if (r != TransferResult::kDone) {
        if (r == TransferResult::kTimedOut)
            TraceInt(TL_USB, "E\t\tDriverReadTimeout.waitEvent: ", error);
        TraceStr(TL_USB, "E\t\tDriverReadTimeout.ReadFile", "");
        if (DeviceGone(error)) ForgetCurrentDevice(s);
        return false;
    }
    if (count != *length)
        TraceInt2(TL_USB, "E\t\tDriverReadTimeout.ReadFile: TmpInt ; nBytesRead",
                  static_cast<int>(*length), static_cast<int>(count));
    *length = count;
    return true;
}

int DriverReadTimeout(uint8_t* buffer, std::size_t* length, uint32_t extra_wait_ms) {
    TraceEntry("DriverReadTimeout");
    {
        const UsbLockGuard lock;
        if (!lock.held() || !ReadReply(State(), buffer, length, extra_wait_ms)) return 0;
    }
    TraceInt(TL_USB, "DriverReadTimeout: ", 1);
    return 1;
}

// Reads `length` bytes of one side's image in chunks (USB lock held): true when every
// chunk completed. What did not come (the end of a short chunk, everything after a
// failed one) is left zero, and only that is written twice.
bool ReadImageChunks(TransportState& s, int side, uint8_t* destination, uint32_t length) {
    const int handle = s.current[side == 0 ? kPipe02 : kPipe03];
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t chunk = std::min(length - offset, kChunkBytes);
        std::size_t count = 0;
        int error = EBADF;
        TransferResult r = TransferResult::kFailed;
        if (handle != kInvalidHandle && s.backend)
            r = s.backend->Read(handle, s.staging, chunk, TransferWaitMs(0), &count, &error);
        if (r != TransferResult::kDone) {
            if (r == TransferResult::kTimedOut)
                TraceInt(TL_USB, "E\t\tDriverReadImages.waitEvent: ", 0);
            TraceInt(TL_USB, "E\t\tDriverReadImages.GetLastError: ", error);
            TraceStr(TL_USB, "E\t\tDriverReadImages.ReadFile", "");
            if (DeviceGone(error)) ForgetCurrentDevice(s);
            std::memset(destination + offset, 0, length - offset);
            return false;
        }
        if (count < chunk)
            TraceInt2(TL_USB, "E\t\tDriverReadImages.ReadFile: bytes; nBytesRead",
                      static_cast<int>(chunk), static_cast<int>(count));
        const std::size_t got = std::min<std::size_t>(count, chunk);
        std::memcpy(destination + offset, s.staging, got);
        std::memset(destination + offset + got, 0, chunk - got);
        offset += chunk;
    }
    return true;
}

int DriverReadImages(int side, uint8_t* destination, uint32_t length) {
    TraceEntry("DriverReadImages");
    std::chrono::steady_clock::time_point started;
    {
        const UsbLockGuard lock;
        if (!lock.held()) {
            std::memset(destination, 0, length);
            return 0;
        }
        started = std::chrono::steady_clock::now();
        if (!ReadImageChunks(State(), side, destination, length)) return 0;
    }
    TraceInt(TL_USB, "DriverReadImages: ", 1);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    TraceInt(
        TL_USB, ">>> DriverReadImages in : ",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    return 1;
}

// Notes the loaded backend's name and scope for the lock-free readers (null: none).
void NoteBackend(const Backend* backend) {
    g_backend_name = backend ? backend->Name() : "";
    g_backend_in_process = backend && backend->InProcess();
}

// Loads the backend `choice` names into the state (USB lock held).
bool LoadBackend(TransportState& s, const std::string& choice) {
    DropCachedHandles(s);
    if (s.backend) s.backend->Unload();
    s.backend = link::MakeBackend(choice);
    s.backend_from_test = false;
    s.backend_choice = choice;
    int error = 0;
    if (!s.backend->Load(&error)) {
        TraceInt(TL_USB, "GetLastError() returns ", error);
        TraceStr(TL_USB, "E\t\tUnable to find setupapi.dll", "");
        s.backend.reset();
        NoteBackend(nullptr);
        return false;
    }
    NoteBackend(s.backend.get());
    return true;
}

int ImageRead(int side, const char* name, void* buffer, uint32_t length) {
    TraceStr(TL_RAWIO, name, "");
    TraceInt(TL_RAWIO, "bsize:", static_cast<int>(length));
    int result = 0;
    if (buffer || length == 0) {
        // The buffer comes back zero wherever no image byte came (DriverReadImages).
        result = length == 0 ? 1 : DriverReadImages(side, static_cast<uint8_t*>(buffer), length);
    }
    TraceInt(TL_RAWIO, "bsize", static_cast<int>(length));
    TraceInt(TL_RAWIO, name, result);
    return result;
}

// Takes the device for the call once it is open, after the protocol lock is given
// back, so that waiting for a busy device never holds up the opening of other devices.
int TakeOpenedDevice() {
    const OpenedDevice device = CurrentDevice();
    if (!device.path.empty() && TakeDeviceSession(device, g_backend_in_process)) return 1;
    TraceStr(TL_ERROR, "KXLIB_Open: device busy (used by another process): ",
             device.path.c_str());
    DriverCloseUsb();
    return KX_ERR_DEVICE_NOT_AVAILABLE;
}

}  // namespace

int LoadSetupApi(int mode) {
    if (mode == -1) {
        if (!g_loaded) return 1;
        const UsbLockGuard lock;
        if (!lock.held()) return 0;
        TransportState& s = State();
        DropCachedHandles(s);
        if (s.backend) s.backend->Unload();
        s.backend.reset();
        s.backend_from_test = false;
        NoteBackend(nullptr);
        g_loaded = false;
        return 1;
    }
    if (g_loaded) return 1;
    const UsbLockGuard lock;
    if (!lock.held()) return 0;
    TransportState& s = State();
    if (s.backend_from_test) {  // a test's stand-in for the device stays in place
        int error = 0;
        g_loaded = s.backend->Load(&error);
        NoteBackend(g_loaded ? s.backend.get() : nullptr);
        return g_loaded ? 1 : 0;
    }
    const std::string env = device::EnvironmentSetting();
    const bool ok = LoadBackend(s, env.empty() ? s.backend_choice : env);
    g_loaded = ok;
    return ok ? 1 : 0;
}

void ReleaseTransport() {
    {
        std::lock_guard<std::mutex> guard(g_state_mutex);
        delete g_state;
        g_state = nullptr;
        delete g_transfer_lock;
        g_transfer_lock = nullptr;
    }
    std::lock_guard<std::mutex> guard(g_sessions.mutex);
    if (g_sessions.locks != nullptr) {
        for (auto& [path, lock] : *g_sessions.locks) delete lock;
        delete g_sessions.locks;
        g_sessions.locks = nullptr;
    }
    g_sessions.held = nullptr;
    g_sessions.held_path = nullptr;
    g_sessions.depth = 0;
}

void SelectConfiguredBackend(const std::string& virtual_setting) {
    if (!device::EnvironmentSetting().empty() || virtual_setting.empty()) return;
    const UsbLockGuard lock;
    if (!lock.held()) return;
    TransportState& s = State();
    if (!g_loaded || s.backend_choice != virtual_setting)
        g_loaded = LoadBackend(s, virtual_setting);
}

int KXLIB_Open() {
    if (!USBLockProt(g_loaded && g_backend_in_process)) return -1;
    g_plus = 0;
    if (g_loaded && DriverOpenUsb(g_base_id)) {
        TraceStr(TL_USB, "KX72 Recognized", "");
        USBUnlockProt();
        return TakeOpenedDevice();
    }
    const bool plus = g_loaded && DriverOpenUsb(g_plus_id);
    if (plus) {
        TraceStr(TL_USB, "KX72 PLUS Recognized", "");
        g_plus = 1;
    }
    USBUnlockProt();
    return plus ? TakeOpenedDevice() : -1;
}

int KXLIB_Close() {
    isCmdExecutable = 1;
    DriverCloseUsb();
    ReleaseDeviceSession();
    return 1;
}

int KXLIB_Write(const void* bytes, uint32_t length) {
    TraceStr(TL_RAWIO, "KXLIB_Write", "");
    TraceInt(TL_RAWIO, "n", static_cast<int>(length));
    std::size_t n = length;
    const int result = bytes ? DriverWrite(static_cast<const uint8_t*>(bytes), &n) : 0;
    TraceInt(TL_RAWIO, "n", static_cast<int>(n));
    TraceInt(TL_RAWIO, "KXLIB_Write", result);
    return result;
}

int KXLIB_Read(void* buffer, uint32_t length, uint32_t extra_wait_ms) {
    TraceStr(TL_RAWIO, "KXLIB_Read", "");
    TraceInt(TL_RAWIO, "bsize:", static_cast<int>(length));
    int result = 0;
    std::size_t n = 0;
    if (buffer && length <= kChunkBytes) {
        // A zeroed staging area, so that the caller gets exactly `length` bytes.
        std::vector<uint8_t> staging(length, 0);
        n = length;
        result = DriverReadTimeout(staging.data(), &n, extra_wait_ms);
        std::memcpy(buffer, staging.data(), length);
    }
    TraceInt(TL_RAWIO, "bsize", static_cast<int>(n));
    TraceInt(TL_RAWIO, "KXLIB_Read", result);
    return result;
}

int KXLIB_ReadImage(void* buffer, uint32_t length) {
    return ImageRead(0, "KXLIB_ReadImage", buffer, length);
}
int KXLIB_ReadImageRear(void* buffer, uint32_t length) {
    return ImageRead(1, "KXLIB_ReadImageRear", buffer, length);
}

uint8_t PlusFlag() {
    return g_plus;
}
void SetProductIds(int base_id, int plus_id) {
    g_base_id = base_id;
    g_plus_id = plus_id;
}
void SetKeepOpen(bool keep_open) {
    g_keep_open = keep_open;
}

namespace link::testing {
void SetWaits(int transfer_ms, int lock_ms) {
    g_transfer_wait_override = transfer_ms;
    g_lock_wait_override = lock_ms;
}
int LastReplyWaitMs() {
    return g_last_reply_wait;
}
const char* BackendName() {
    return g_backend_name;
}
std::string OpenedDevicePath() {
    return CurrentDevice().path;
}
void UseBackend(std::unique_ptr<Backend> backend) {
    const UsbLockGuard lock;
    if (!lock.held()) return;
    TransportState& s = State();
    DropCachedHandles(s);
    if (s.backend) s.backend->Unload();
    s.backend = std::move(backend);
    s.backend_from_test = s.backend != nullptr;
    int error = 0;
    g_loaded = s.backend && s.backend->Load(&error);
    NoteBackend(g_loaded ? s.backend.get() : nullptr);
}
}  // namespace link::testing

}  // namespace kx72
