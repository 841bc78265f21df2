// The exported functions, the operation set chosen at load, and the load and unload steps.
#include "include/kx72/kx72wrap.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "printer_wrap/usb_ifc.h"
#include "printer_wrap/wrap_log.h"
#include "printer_wrap/wrap_testing.h"

namespace kx72::wrap {
namespace {

// The table through which the exports reach an implementation. Both sets below fill every entry,
// so callers need no null test; a new operation must be added to both. op_open returns a door, or
// kNoDoor with the reason left for op_geterr, while op_close returns 0 for success or an error
// number.
struct OperationSet {
    int32_t (*op_init)();
    int32_t (*op_uninit)();
    int32_t (*op_open)(int32_t printer);
    int32_t (*op_close)(int32_t door);
    int32_t (*op_read)(int32_t door, void* buffer, int32_t length, uint32_t* count,
                       int32_t timeout);
    int32_t (*op_write)(int32_t door, const void* buffer, int32_t length, uint32_t* count,
                        int32_t timeout);
    int32_t (*op_ioctl)(int32_t door, int32_t code, int32_t value, void* output);
    int32_t (*op_geterr)();
    int32_t (*op_list)(int32_t* count, char** paths);
    int32_t (*op_refresh)();
    void (*set_error)(int32_t number);
};

// The stub set: every operation fails with "unimplemented function".
std::atomic<int32_t> stub_last_error{0};
// Stores and returns the same number, so a caller sees 1 both from the failing call and from a
// later Kx72wrap_geterrno.
int32_t stub_fail() {
    stub_last_error.store(1);
    return 1;
}
// Cannot share stub_fail: the result of an open is taken as a door, so returning 1 would look like
// success. Kx72wrap_connect sees kNoDoor and fetches the 1 through stub_geterr.
int32_t stub_open(int32_t) {
    stub_last_error.store(1);
    return kNoDoor;
}
int32_t stub_close(int32_t) {
    return stub_fail();
}
int32_t stub_read(int32_t, void*, int32_t, uint32_t*, int32_t) {
    return stub_fail();
}
int32_t stub_write(int32_t, const void*, int32_t, uint32_t*, int32_t) {
    return stub_fail();
}
int32_t stub_ioctl(int32_t, int32_t, int32_t, void*) {
    return stub_fail();
}
int32_t stub_geterr() {
    return stub_last_error.load();
}
int32_t stub_list(int32_t*, char**) {
    return stub_fail();
}
// Needed in the stub set too, because guarded() and the null check in Kx72wrap_connect record
// their errors through whichever set is active.
void stub_set_error(int32_t number) {
    stub_last_error.store(number);
}

constexpr OperationSet kUsbSet = {
    .op_init = usb_initialize,
    .op_uninit = usb_uninitialize,
    .op_open = usb_open,
    .op_close = usb_close,
    .op_read = usb_read,
    .op_write = usb_write,
    .op_ioctl = usb_ioctl,
    .op_geterr = usb_last_error,
    .op_list = usb_list,
    .op_refresh = usb_refreshlist,
    .set_error = usb_set_last_error,
};
constexpr OperationSet kStubSet = {
    .op_init = stub_fail,
    .op_uninit = stub_fail,
    .op_open = stub_open,
    .op_close = stub_close,
    .op_read = stub_read,
    .op_write = stub_write,
    .op_ioctl = stub_ioctl,
    .op_geterr = stub_geterr,
    .op_list = stub_list,
    .op_refresh = stub_fail,
    .set_error = stub_set_error,
};

// Initialized with a constant, so it already points to a complete table before library_load runs.
// An export called that early fails with 1 instead of following a null pointer.
std::atomic<const OperationSet*> operations{&kStubSet};

const OperationSet& ops() {
    return *operations.load();
}

struct ErrorText {
    int32_t number;
    const char* text;
};

// In the order the lookup walks them.
constexpr ErrorText kErrorTexts[] = {
    {0, "no error"},
    {512, "invalid printer index"},
    {513, "cannot allocate more DOORs"},
    {514, "printer(s) already opened"},
    {515, "invalid DOOR value"},
    {516, "error opening device"},
    {517, "error reading from device"},
    {518, "error writing to device"},
    {1024, "error closing handle to printer"},
    {1, "unimplemented function"},
    {1025, "no printers found"},
    {1026, "buffer is too small to keep complete data"},
    {519, "io timeout"},
    {520, "cannot allocate memory"},
    {257, "invalid parameter value"},
};

// Returns string literals, which callers must not free or change. A number absent from the table
// still gets a text, so the result is never null.
const char* error_text(int32_t number) {
    for (const auto& row : kErrorTexts) {
        if (row.number == number) return row.text;
    }
    return "unknown error";
}

// The name must be a string literal, since it is joined to "()" at compile time. As a macro it
// logs the line of the export that uses it.
#define LOG_EXPORT(name) log_error(4, "kx72", "kx72wrap", __LINE__, name "()")

// No exception leaves an export: whatever escapes an operation becomes 520.
template <typename Body>
int32_t guarded(Body body) {
    try {
        return body();
    } catch (...) {
        // Recording the error may throw as well. It gets its own try block so that 520 is returned
        // even when it could not be stored, and nothing is thrown into a C caller.
        try {
            ops().set_error(520);
        } catch (...) {
        }
        return 520;
    }
}

// An unset KX72WRAP_MODE counts as "LM". The comparison is exact, so "lm" selects the stub set.
void choose_operation_set() {
    const char* mode = std::getenv("KX72WRAP_MODE");
    operations.store(std::strcmp(mode != nullptr ? mode : "LM", "LM") == 0 ? &kUsbSet : &kStubSet);
}

int32_t process_attach() {
    // Zeroed first, so the base address prints as null if dladdr finds nothing.
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(&process_attach), &info);
    char text[128];
    std::snprintf(text, sizeof text, "DllMain(%p, DLL_PROCESS_ATTACH, %p)", info.dli_fbase,
                  static_cast<void*>(nullptr));
    log_error(3, "kx72", "kx72wrap", __LINE__, text);
    debug_output("kx72wrap::DllMain(): DLL_PROCESS_ATTACH");
    // Must come before op_init: until the set is chosen, ops() may still be the stub set, whose
    // op_init only fails.
    choose_operation_set();
    return ops().op_init();
}

int32_t process_detach() {
    debug_output("kx72wrap::DllMain(): DLL_PROCESS_DETACH");
    // Uses the set chosen at load without reading the environment again, so the implementation
    // that was initialized is the one shut down.
    return ops().op_uninit();
}

// Runs when the library is loaded, where an escaping exception would end the process. The result
// of op_init is dropped, so a failed start does not prevent loading.
__attribute__((constructor)) void library_load() {
    try {
        process_attach();
    } catch (...) {
    }
}

__attribute__((destructor)) void library_unload() {
    try {
        process_detach();
    } catch (...) {
    }
}

}  // namespace

namespace testing {
// The order matters: the old set is shut down while it is still active, and only then is
// KX72WRAP_MODE read again and the new set started.
void Reload() {
    library_unload();
    library_load();
}
}  // namespace testing

}  // namespace kx72::wrap

using namespace kx72::wrap;

extern "C" {

// Only logs and reports success, because the real setup was done by library_load.
int32_t Kx72wrap_initialization(void) {
    return guarded([] {
        LOG_EXPORT("Kx72wrap_initialization");
        return 0;
    });
}

// Closes no doors and does not call op_uninit; that happens in library_unload.
int32_t Kx72wrap_finalization(void) {
    return guarded([] {
        LOG_EXPORT("Kx72wrap_finalization");
        return 0;
    });
}

int32_t Kx72wrap_connect(int32_t* door, int32_t printer) {
    return guarded([&] {
        LOG_EXPORT("Kx72wrap_connect");
        if (door == nullptr) {
            // A door nobody could ever disconnect is not handed out.
            ops().set_error(257);
            return 257;
        }
        const int32_t value = ops().op_open(printer);
        *door = value;
        // The door is stored even on failure, so the caller then holds kNoDoor. With the stub set
        // the call returns 1.
        return value == kNoDoor ? ops().op_geterr() : 0;
    });
}

int32_t Kx72wrap_disconnect(int32_t* door) {
    return guarded([&] {
        LOG_EXPORT("Kx72wrap_disconnect");
        // A null pointer is passed on as kNoDoor, leaving op_close to choose the error.
        const int32_t result = ops().op_close(door != nullptr ? *door : kNoDoor);
        // The caller's door is cleared only after a successful close. A failed close can thus be
        // tried again, and a second disconnect after success does not reuse the old door number.
        if (result == 0 && door != nullptr) *door = kNoDoor;
        return result;
    });
}

int32_t Kx72wrap_read(int32_t door, void* buffer, int32_t length, uint32_t* count,
                      int32_t timeout) {
    return guarded([&] {
        LOG_EXPORT("Kx72wrap_read");
        // Arguments go through unchecked here and in the write, ioctl and list exports; checking
        // them is left to the active set.
        return ops().op_read(door, buffer, length, count, timeout);
    });
}

int32_t Kx72wrap_write(int32_t door, const void* buffer, int32_t length, uint32_t* count,
                       int32_t timeout) {
    return guarded([&] {
        LOG_EXPORT("Kx72wrap_write");
        return ops().op_write(door, buffer, length, count, timeout);
    });
}

int32_t Kx72wrap_ioctl(int32_t door, int32_t code, int32_t value, void* output) {
    return guarded([&] {
        LOG_EXPORT("Kx72wrap_ioctl");
        return ops().op_ioctl(door, code, value, output);
    });
}

int32_t Kx72wrap_list(int32_t* count, char** paths) {
    return guarded([&] {
        LOG_EXPORT("Kx72wrap_list");
        return ops().op_list(count, paths);
    });
}

int32_t Kx72wrap_refreshlist(void) {
    return guarded([] {
        LOG_EXPORT("Kx72wrap_refreshlist");
        return ops().op_refresh();
    });
}

int32_t Kx72wrap_geterrno(char* text, uint32_t size) {
    return guarded([&] {
        LOG_EXPORT("Kx72wrap_geterrno");
        // The value returned is the stored error number rather than the outcome of this call.
        const int32_t number = ops().op_geterr();
        // A null text or zero size asks for the number alone. The size test also keeps size - 1
        // from wrapping round to a huge count. With size 5, error 519 gives "io t" and the closing
        // NUL.
        if (text != nullptr && size > 0) {
            // Cut to size - 1 characters; the rest of the space is NUL.
            std::strncpy(text, error_text(number), size - 1);
            text[size - 1] = '\0';
        }
        return number;
    });
}

}  // extern "C"
