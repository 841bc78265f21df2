// The SANE entry points of libsane-kx72: sane_kx72_* for the dll meta backend, and the
// plain sane_* names for a program that links the backend directly.
#include <kx72lib.h>
#include <sane/sane.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "include/kx72/kx72checks.h"
#include "sane_backend/backend_config.h"
#include "sane_backend/debug_log.h"
#include "sane_backend/device_scan.h"
#include "sane_backend/scan_handle.h"

#ifndef KX72_SANE_CONFIG_DIR
#define KX72_SANE_CONFIG_DIR "/etc/sane.d"
#endif

#define KX72_SANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using kx72::sane::Debug;
using kx72::sane::ScanHandle;

constexpr const char* kDeviceName = "kx72";
constexpr int kIdentityBytes = 64;
constexpr int kInitOk = 1;

struct Backend {
    std::mutex lock;         // the backend's own state
    std::mutex device_lock;  // one library call owns the device at a time
    kx72::sane::BackendConfig config;
    // The image checks' limits, set at init. A lock of their own that nothing else is
    // taken under: a scan reads them while it holds the device lock.
    std::mutex limits_lock;
    std::shared_ptr<const kxcChecks> check_limits;
    bool initialised = false;
    bool session = false;  // kxInit found the scanner
    std::string model = "KX72";
    SANE_Device device{};
    const SANE_Device* list[2] = {nullptr, nullptr};
    // The open handle. Entry calls on it are counted (`calls`, under `lock`), so that
    // close and exit can take it away only once no call uses it any more.
    std::atomic<ScanHandle*> open{nullptr};
    int calls = 0;
    std::condition_variable calls_done;
    std::atomic<int> cancels{0};  // sane_cancel calls in progress (they take no lock)
};

Backend& State() {
    static Backend backend;
    return backend;
}

// "KX72 Plus" when the identity names the Plus model (bytes 8 to 23 hold the model's
// name), else "KX72".
std::string ModelFromIdentity(const char* identity, int length) {
    std::string name;
    for (int i = 8; i < 24 && i < length && identity[i] != '\0'; ++i)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(identity[i])));
    return name.find("PLUS") != std::string::npos ? "KX72 Plus" : "KX72";
}

// Starts (or repeats) the library session; true when the scanner was found. Caller
// holds the state lock; a handle that is open keeps the session as it is.
SANE_Status OpenSession(Backend& b) {
    if (b.open.load() != nullptr) return SANE_STATUS_GOOD;
    std::lock_guard<std::mutex> device(b.device_lock);
    const char* config =
        b.config.library_config.empty() ? nullptr : b.config.library_config.c_str();
    const int r = kxInit(0, config);
    b.session = r == kInitOk;
    if (!b.session) {
        char text[KXLIB_DESCRIPTION_SIZE] = {};
        kxGetErrorDescription(r, text);
        const char* virtual_device = std::getenv("KX72_VIRTUAL_DEVICE");
        Debug(1,
              "no scanner: kxInit(%s) returned %d \"%s\"; KX72_VIRTUAL_DEVICE=%s; running as "
              "uid %u (effective %u): the device and the lock folder must be open to this user "
              "(group kx72; for saned, its user in group kx72); the library's trace ([LOG] in "
              "kx72lib.ini) says more",
              config ? config : "its own kx72lib.ini", r, text,
              virtual_device ? virtual_device : "(unset: real hardware)", getuid(), geteuid());
        return r == -11 || r == -99 ? SANE_STATUS_DEVICE_BUSY : SANE_STATUS_IO_ERROR;
    }
    char identity[kIdentityBytes + 1] = {};
    if (kxGetStatus(1, identity, kIdentityBytes) == KXLIB_OK)
        b.model = ModelFromIdentity(identity, kIdentityBytes);
    Debug(3, "scanner found: %s", b.model.c_str());
    return SANE_STATUS_GOOD;
}

SANE_Status ScanWithLibrary(const kx72::sane::ScanSettings& settings,
                            kx72::sane::ScannedDocument* out) {
    Backend& b = State();
    std::shared_ptr<const kxcChecks> limits;
    {
        std::lock_guard<std::mutex> guard(b.limits_lock);
        limits = b.check_limits;
    }
    return kx72::sane::ScanDocument(settings, b.config.wait_ms, b.config.pocket, limits.get(), out);
}

// The image checks' limits: the defaults, then the [CHECKS] section of the file kx72.conf
// names. A file that cannot be read or holds a bad value leaves the defaults (and says
// so at debug level 1 when kx72.conf named it for the checks, 2 otherwise).
std::shared_ptr<const kxcChecks> LoadCheckLimits(const kx72::sane::BackendConfig& config) {
    std::shared_ptr<kxcChecks> limits(kxcChecksNew(), kxcChecksFree);
    const std::string& file = kx72::sane::ChecksFile(config);
    if (!limits || file.empty()) return limits;
    char error[256] = {};
    if (kxcChecksLoad(limits.get(), file.c_str(), nullptr, error, sizeof error) == KXC_OK)
        Debug(3, "image checks: the limits of %s", file.c_str());
    else
        Debug(config.checks_file.empty() ? 2 : 1, "image checks: %s; the default limits apply",
              error);
    return limits;
}

// One entry call on a handle: the handle stays alive until the call returns. A handle
// that is not the open one (closed, or never opened here) gives a null handle().
class HandleCall {
  public:
    explicit HandleCall(SANE_Handle h) : backend_(State()) {
        std::lock_guard<std::mutex> guard(backend_.lock);
        if (h == nullptr || h != backend_.open.load()) return;
        handle_ = static_cast<ScanHandle*>(h);
        ++backend_.calls;
    }
    ~HandleCall() {
        if (handle_ == nullptr) return;
        std::lock_guard<std::mutex> guard(backend_.lock);
        if (--backend_.calls == 0) backend_.calls_done.notify_all();
    }
    HandleCall(const HandleCall&) = delete;
    HandleCall& operator=(const HandleCall&) = delete;
    ScanHandle* handle() const { return handle_; }

  private:
    Backend& backend_;
    ScanHandle* handle_ = nullptr;
};

// Takes the open handle away: later calls are refused, a sane_start or sane_read that
// runs on another thread is cancelled and waited for, then the handle is freed.
// `guard` holds the state lock.
void RetireOpenHandle(Backend& b, std::unique_lock<std::mutex>& guard) {
    ScanHandle* const handle = b.open.exchange(nullptr);
    if (handle == nullptr) return;
    // A sane_cancel that saw the handle still open finishes with it first.
    while (b.cancels.load() != 0) std::this_thread::yield();
    handle->Cancel();
    b.calls_done.wait(guard, [&b] { return b.calls == 0; });
    delete handle;
}

}  // namespace

KX72_SANE_EXPORT SANE_Status sane_kx72_init(SANE_Int* version_code, SANE_Auth_Callback) {
    Backend& b = State();
    std::lock_guard<std::mutex> guard(b.lock);
    if (version_code) *version_code = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, 0);
    kx72::sane::SetDebugLevel(std::getenv("SANE_DEBUG_KX72"));
    Debug(7, "sane_init");
    try {
        std::string source;
        b.config = kx72::sane::LoadBackendConfig(
            kx72::sane::ConfigFolders(std::getenv("SANE_CONFIG_DIR"), KX72_SANE_CONFIG_DIR),
            &source);
        Debug(3, "configuration: %s; wait %d ms, pocket %d, library settings %s",
              source.empty() ? "no kx72.conf found, defaults" : source.c_str(), b.config.wait_ms,
              b.config.pocket,
              b.config.library_config.empty() ? "kx72lib.ini beside the library"
                                              : b.config.library_config.c_str());
        std::shared_ptr<const kxcChecks> limits = LoadCheckLimits(b.config);
        if (!limits) return SANE_STATUS_NO_MEM;
        std::lock_guard<std::mutex> limits_guard(b.limits_lock);
        b.check_limits = std::move(limits);
    } catch (...) {
        return SANE_STATUS_NO_MEM;
    }
    b.initialised = true;
    return SANE_STATUS_GOOD;
}

KX72_SANE_EXPORT void sane_kx72_exit(void) {
    Debug(7, "sane_exit");
    Backend& b = State();
    std::unique_lock<std::mutex> guard(b.lock);
    b.initialised = false;  // no open meanwhile
    RetireOpenHandle(b, guard);
    if (b.session) {
        std::lock_guard<std::mutex> device(b.device_lock);
        kxClose();
    }
    b.session = false;
    b.initialised = false;
}

KX72_SANE_EXPORT SANE_Status sane_kx72_get_devices(const SANE_Device*** device_list, SANE_Bool) {
    Debug(7, "sane_get_devices");
    if (device_list == nullptr) return SANE_STATUS_INVAL;
    Backend& b = State();
    std::lock_guard<std::mutex> guard(b.lock);
    b.list[0] = nullptr;
    if (b.initialised && OpenSession(b) == SANE_STATUS_GOOD) {
        b.device = {kDeviceName, "KX72", b.model.c_str(), "check scanner"};
        b.list[0] = &b.device;
    }
    Debug(3, "devices: %s", b.list[0] ? kDeviceName : "none");
    *device_list = b.list;
    return SANE_STATUS_GOOD;
}

KX72_SANE_EXPORT SANE_Status sane_kx72_open(SANE_String_Const name, SANE_Handle* handle) {
    Debug(7, "sane_open(%s)", name ? name : "NULL");
    if (handle == nullptr) return SANE_STATUS_INVAL;
    *handle = nullptr;
    Backend& b = State();
    std::lock_guard<std::mutex> guard(b.lock);
    if (!b.initialised) return SANE_STATUS_INVAL;
    if (name != nullptr && name[0] != '\0' && std::strcmp(name, kDeviceName) != 0) {
        Debug(1, "sane_open: no device named \"%s\" (this backend has \"%s\")", name, kDeviceName);
        return SANE_STATUS_INVAL;
    }
    if (b.open.load() != nullptr) {
        Debug(1, "sane_open: the device is already open");
        return SANE_STATUS_DEVICE_BUSY;
    }
    if (const SANE_Status s = OpenSession(b); s != SANE_STATUS_GOOD) return s;
    auto* opened = new (std::nothrow) ScanHandle(&b.device_lock, ScanWithLibrary);
    if (opened == nullptr) return SANE_STATUS_NO_MEM;
    b.open.store(opened);
    *handle = opened;
    return SANE_STATUS_GOOD;
}

KX72_SANE_EXPORT void sane_kx72_close(SANE_Handle handle) {
    Debug(7, "sane_close");
    Backend& b = State();
    std::unique_lock<std::mutex> guard(b.lock);
    if (handle == nullptr || handle != b.open.load()) return;
    RetireOpenHandle(b, guard);
}

KX72_SANE_EXPORT const SANE_Option_Descriptor* sane_kx72_get_option_descriptor(SANE_Handle handle,
                                                                               SANE_Int option) {
    const HandleCall call(handle);
    return call.handle() ? call.handle()->Descriptor(option) : nullptr;
}

KX72_SANE_EXPORT SANE_Status sane_kx72_control_option(SANE_Handle handle, SANE_Int option,
                                                      SANE_Action action, void* value,
                                                      SANE_Int* info) {
    Debug(7, "sane_control_option(%d, %d)", option, action);
    const HandleCall call(handle);
    if (call.handle() == nullptr) return SANE_STATUS_INVAL;
    const SANE_Status status = call.handle()->ControlOption(option, action, value, info);
    if (status != SANE_STATUS_GOOD)
        Debug(2, "sane_control_option(%d, %d): %s", option, action, sane_strstatus(status));
    return status;
}

KX72_SANE_EXPORT SANE_Status sane_kx72_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
    const HandleCall call(handle);
    if (call.handle() == nullptr) return SANE_STATUS_INVAL;
    return call.handle()->GetParameters(params);
}

KX72_SANE_EXPORT SANE_Status sane_kx72_start(SANE_Handle handle) {
    Debug(7, "sane_start");
    const HandleCall call(handle);
    if (call.handle() == nullptr) return SANE_STATUS_INVAL;
    SANE_Status status;
    try {
        status = call.handle()->Start();
    } catch (const std::bad_alloc&) {
        status = SANE_STATUS_NO_MEM;
    } catch (...) {
        status = SANE_STATUS_IO_ERROR;
    }
    Debug(status == SANE_STATUS_GOOD || status == SANE_STATUS_NO_DOCS ? 3 : 1, "sane_start: %s",
          sane_strstatus(status));
    return status;
}

KX72_SANE_EXPORT SANE_Status sane_kx72_read(SANE_Handle handle, SANE_Byte* data,
                                            SANE_Int max_length, SANE_Int* length) {
    const HandleCall call(handle);
    if (call.handle() == nullptr) {
        if (length) *length = 0;
        return SANE_STATUS_INVAL;
    }
    return call.handle()->Read(data, max_length, length);
}

// May come from a signal handler: no lock, only atomics. A close that takes the handle
// away waits until this call is done with it.
KX72_SANE_EXPORT void sane_kx72_cancel(SANE_Handle handle) {
    Backend& b = State();
    b.cancels.fetch_add(1);
    if (handle != nullptr && handle == b.open.load()) static_cast<ScanHandle*>(handle)->Cancel();
    b.cancels.fetch_sub(1);
}

KX72_SANE_EXPORT SANE_Status sane_kx72_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
    const HandleCall call(handle);
    if (call.handle() == nullptr) return SANE_STATUS_INVAL;
    return call.handle()->SetIoMode(non_blocking);
}

KX72_SANE_EXPORT SANE_Status sane_kx72_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
    const HandleCall call(handle);
    if (call.handle() == nullptr) return SANE_STATUS_INVAL;
    return call.handle()->GetSelectFd(fd);
}

// The plain names, for a program that links this backend instead of libsane.
KX72_SANE_EXPORT SANE_Status sane_init(SANE_Int* v, SANE_Auth_Callback a) {
    return sane_kx72_init(v, a);
}
KX72_SANE_EXPORT void sane_exit(void) {
    sane_kx72_exit();
}
KX72_SANE_EXPORT SANE_Status sane_get_devices(const SANE_Device*** l, SANE_Bool local) {
    return sane_kx72_get_devices(l, local);
}
KX72_SANE_EXPORT SANE_Status sane_open(SANE_String_Const n, SANE_Handle* h) {
    return sane_kx72_open(n, h);
}
KX72_SANE_EXPORT void sane_close(SANE_Handle h) {
    sane_kx72_close(h);
}
KX72_SANE_EXPORT const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle h,
                                                                          SANE_Int o) {
    return sane_kx72_get_option_descriptor(h, o);
}
KX72_SANE_EXPORT SANE_Status sane_control_option(SANE_Handle h, SANE_Int o, SANE_Action a, void* v,
                                                 SANE_Int* i) {
    return sane_kx72_control_option(h, o, a, v, i);
}
KX72_SANE_EXPORT SANE_Status sane_get_parameters(SANE_Handle h, SANE_Parameters* p) {
    return sane_kx72_get_parameters(h, p);
}
KX72_SANE_EXPORT SANE_Status sane_start(SANE_Handle h) {
    return sane_kx72_start(h);
}
KX72_SANE_EXPORT SANE_Status sane_read(SANE_Handle h, SANE_Byte* d, SANE_Int m, SANE_Int* l) {
    return sane_kx72_read(h, d, m, l);
}
KX72_SANE_EXPORT void sane_cancel(SANE_Handle h) {
    sane_kx72_cancel(h);
}
KX72_SANE_EXPORT SANE_Status sane_set_io_mode(SANE_Handle h, SANE_Bool m) {
    return sane_kx72_set_io_mode(h, m);
}
KX72_SANE_EXPORT SANE_Status sane_get_select_fd(SANE_Handle h, SANE_Int* fd) {
    return sane_kx72_get_select_fd(h, fd);
}

KX72_SANE_EXPORT SANE_String_Const sane_strstatus(SANE_Status status) {
    static const char* const kTexts[] = {"Success",
                                         "Operation not supported",
                                         "Operation was cancelled",
                                         "Device busy",
                                         "Invalid argument",
                                         "End of file reached",
                                         "Document feeder jammed",
                                         "Document feeder out of documents",
                                         "Scanner cover is open",
                                         "Error during device I/O",
                                         "Out of memory",
                                         "Access to resource has been denied"};
    const auto i = static_cast<unsigned>(status);
    return i < sizeof kTexts / sizeof kTexts[0] ? kTexts[i] : "Unknown SANE status code";
}
