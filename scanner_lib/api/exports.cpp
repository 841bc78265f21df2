// The session exports: kxInit, kxClose, the small device operations, kxSetEvent,
// kxSetParam and kxGetErrorDescription. Each traces its entry, arguments and result at
// level 2 and applies its gate checks before doing anything.
#include <cstdint>
#include <cstring>
#include <string>

#include "scanner_lib/api/export_guard.h"
#include "scanner_lib/api/kx72lib.h"
#include "scanner_lib/engine/engine_life.h"
#include "scanner_lib/frame/error_table.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/link/device_link.h"

namespace kx72 {
namespace {

// Opens the device link, runs `command` and closes the link whatever it returned.
// A failed opening (-1) is returned as it is.
template <typename Command>
int WithDevice(Command command) {
    // Only 1 counts as an open link; on any other value the command is not run and KXLIB_Close is
    // not called.
    const int opened = KXLIB_Open();
    if (opened != 1) return opened;
    // The result is held in a local so that the link can be closed before returning; the caller
    // sees the command's result, not the outcome of the close.
    const int result = command();
    KXLIB_Close();
    return result;
}

constexpr unsigned kMaxPipeTransfer = 65536;

// The argument checks of kxPipeIO, in their order; 1 when the transfer may go ahead.
int CheckPipeArguments(int pipe, int mode, const void* buffer, const unsigned* length) {
    // The null test must stay first, because the two tests after it read through the pointer. A
    // length of 65536 passes and 65537 gives -103.
    if (length == nullptr || *length == 0 || *length > kMaxPipeTransfer) {
        kxTrace(TL_ERROR, "Operation aborted! Bad len argument!");
        return KX_ERR_ARG4;
    }
    if (pipe < 0 || pipe > 3) {
        kxTrace(TL_ERROR, "Operation aborted! Bad Pipe argument!");
        return KX_ERR_ARG1;
    }
    if (mode != 0 && mode != 1) {
        kxTrace(TL_ERROR, "Operation aborted! Bad Mode argument!");
        return KX_ERR_ARG2;
    }
    // With pipe and mode already in range, this test and the next leave write for pipe 0 and read
    // for pipes 1 to 3. Pipe 0 with mode 1 and pipe 2 with mode 0 both end in -101.
    if (mode == 1 && pipe == 0) {
        kxTrace(TL_ERROR, "Operation aborted! Bad Mode argument for READ operation!");
        return KX_ERR_ARG2;
    }
    if (mode == 0 && pipe != 0) {
        kxTrace(TL_ERROR, "Operation aborted! Bad Mode argument for WRITE operation!");
        return KX_ERR_ARG2;
    }
    if (buffer == nullptr) {
        kxTrace(TL_ERROR, "Operation aborted! Bad buffer argument!");
        return KX_ERR_ARG3;
    }
    return KXLIB_OK;
}

}  // namespace
}  // namespace kx72

using namespace kx72;

extern "C" {

int kxInit(int /*reserved*/, const char* config_file) {
    return GuardedExport("kxInit", [&]() -> int {
        // A session is not restarted under a running call (a scan would lose its
        // settings and its device).
        DeviceClaim claim;
        // This takes the bare claim instead of PassGate, because the executable flag that the
        // other exports depend on is only set further down, by this very call.
        if (!claim.Take()) {
            kxTrace(TL_SESSION, "kxInit not executable: check SetupApi.dll");
            return KX_ERR_NOT_EXECUTABLE;
        }
        // The flag stays set when the search below finds no scanner, so kxSetParam can still be
        // used while the device exports answer -98.
        isCmdExecutable = LoadSetupApi(0);
        if (isCmdExecutable == 0) {
            kxTrace(TL_ERROR, "isCmdExecutable FALSE. Check SetupApi.dll");
            kxTrace(TL_SESSION, "kxInit not executable: check SetupApi.dll");
            return KX_ERR_NOT_EXECUTABLE;
        }
        // Cleared before the search, so that a repeated kxInit that fails leaves no earlier
        // session looking open. The defaults go in before the configuration file is read, so the
        // file's values replace them and not the reverse.
        initted = 0;
        LoadBuiltinDefaults(GBL_params);
        // The search gets config_file as the caller gave it, possibly null; the fallback to
        // GBL_file_ini is chosen only afterwards.
        const int found = FindKXDevice(config_file);
        if (found != 1) {
            kxTrace(TL_SESSION, "kxInit.FindKXDevice(): Device not found!");
            // A device busy with another process is told apart from a missing one.
            return found == KX_ERR_DEVICE_NOT_AVAILABLE ? found : KX_ERR_DEVICE_NOT_FOUND;
        }
        initted = 1;
        // No link is kept open between calls: each later device operation opens and closes its own
        // through WithDevice.
        KXLIB_Close();
        const char* path = config_file;
        if (path != nullptr) {
            kxTrace(TL_SESSION, "kxInit.KX72_InitParameters(): ConfigFile");
        } else {
            kxTrace(TL_SESSION, "kxInit.KX72_InitParameters(): GBL_file_ini");
            path = GBL_file_ini;
        }
        kxTrace(TL_SESSION, path);
        // Nothing after this point changes the result: once the scanner is found, kxInit returns 1
        // whatever comes of reading the settings.
        KX72_InitParameters(path);
        return KXLIB_OK;
    });
}

int kxClose(void) {
    return GuardedExport("kxClose", []() -> int {
        DeviceClaim claim;
        // The claim lives until the lambda returns, so the queue, the flag and the link are
        // changed as one step with respect to the other exports that take it.
        if (!claim.PassGate("kxClose")) return KX_ERR_NOT_EXECUTABLE;
        if (!PassInittedGate()) return KX_ERR_NOT_INITTED;
        QU_Clear();
        // A second kxClose now gets -98. isCmdExecutable is left alone, so kxSetParam does not
        // need a new kxInit.
        initted = 0;
        KXLIB_Close();
        return KXLIB_OK;
    });
}

int kxReset(int mode) {
    return GuardedExport("kxReset", [&]() -> int {
        kxTrace(TL_CALL, "kxReset IN");
        TraceInt(TL_CALL, "mode: ", mode);
        DeviceClaim claim;
        // This gate comes before the queue is cleared: a reset refused with -99, for instance
        // during a scan, leaves the queued documents in place.
        if (!claim.PassGate("kxReset")) return KX_ERR_NOT_EXECUTABLE;
        QU_Clear();  // even when not initialised
        if (!PassInittedGate()) return KX_ERR_NOT_INITTED;
        const int result = WithDevice([]() -> int { return CMD_Reset(); });
        TraceInt(TL_CALL, "kxReset: ", result);
        return result;
    });
}

// Hosts call it from signal handlers (scanimage, through sane_cancel): no trace line, lock
// or allocation here; its trace lines follow (RequestStop).
int kxStop(void) {
    // No DeviceClaim is taken, since the call has to get through while kxScan owns the device.
    return RequestStop();
}

int kxEject(int mode, int pocket, int timeout) {
    return GuardedExport("kxEject", [&]() -> int {
        kxTrace(TL_CALL, "kxEject IN");
        TraceInt(TL_CALL, "mode: ", mode);
        TraceInt(TL_CALL, "pocket: ", pocket);
        TraceInt(TL_CALL, "timeout: ", timeout);
        DeviceClaim claim;
        if (!claim.PassGate("kxEject")) return KX_ERR_NOT_EXECUTABLE;
        if (!PassInittedGate()) return KX_ERR_NOT_INITTED;
        const int result = WithDevice([&]() -> int { return CMD_Eject(pocket); });
        TraceInt(TL_CALL, "kxEject: ", result);
        return result;
    });
}

int kxGetStatus(int type, char* buffer, int buffer_length) {
    return GuardedExport("kxGetStatus", [&]() -> int {
        kxTrace(TL_CALL, "kxGetStatus IN");
        TraceInt(TL_CALL, "mode: ", type);
        // This has to come before the trace below, which reads the buffer's present text.
        if (buffer == nullptr) {
            kxTrace(TL_SESSION, "kxGetStatus BAD ARGUMENT 2: NULL pointer!");
            return KX_ERR_ARG2;
        }
        // A negative length must not reach the cast: -1 would become the largest size_t and
        // strnlen would lose its bound. It counts as 0, which traces an empty text.
        const size_t readable = buffer_length > 0 ? static_cast<size_t>(buffer_length) : 0;
        // The copy supplies the NUL that the trace needs: 16 bytes without one become a string of
        // 16 characters.
        TraceStr(TL_CALL, "statusbuffer: ", std::string(buffer, strnlen(buffer, readable)).c_str());
        TraceInt(TL_CALL, "statusbuffer len: ", buffer_length);
        DeviceClaim claim;
        if (!claim.PassGate("kxGetStatus")) return KX_ERR_NOT_EXECUTABLE;
        if (!PassInittedGate()) return KX_ERR_NOT_INITTED;
        // The type is examined only once the link is open, so with no device a bad type returns -1
        // and not -100.
        const int result = WithDevice([&]() -> int {
            switch (type) {
                case 1:
                    return CMD_Inquiry(buffer, buffer_length);
                case 2:
                    return CMD_GetStatus(buffer, buffer_length);
                default:
                    return static_cast<int>(KX_ERR_ARG1);
            }
        });
        TraceInt(TL_SESSION, "soGetStatus: res = ", result);
        return result;
    });
}

int kxPipeIO(int pipe, int mode, void* buffer, unsigned* length) {
    return GuardedExport("kxPipeIO", [&]() -> int {
        kxTrace(TL_CALL, "kxPipeIO IN");
        TraceInt(TL_CALL, "Pipe: ", pipe);
        // The arguments are not checked yet, so a null length is traced as 0 instead of being
        // read.
        TraceInt(TL_CALL, "len: ", length ? static_cast<int>(*length) : 0);
        DeviceClaim claim;
        if (!claim.PassGate("kxPipeIO")) return KX_ERR_NOT_EXECUTABLE;
        if (!PassInittedGate()) return KX_ERR_NOT_INITTED;
        // The gates come first: a bad argument without a session gives -98, not an argument code.
        const int checked = CheckPipeArguments(pipe, mode, buffer, length);
        if (checked != KXLIB_OK) return checked;
        // The length is input only; it goes to the command by value and *length is not updated
        // after the transfer.
        const unsigned count = *length;
        return WithDevice([&]() -> int {
            switch (pipe) {
                case 0:
                    return CMD_GenWrite(buffer, count);
                case 1:
                    return CMD_GenRead(buffer, count);
                default:
                    // CheckPipeArguments has left only pipes 2 and 3 for this branch; they become
                    // side 0 (front) and side 1 (rear).
                    return CMD_GenImage(pipe == 2 ? 0 : 1, buffer, count);
            }
        });
    });
}

int kxScanFeeder(int mode, int font, int timeout) {
    return GuardedExport("kxScanFeeder", [&]() -> int {
        kxTrace(TL_CALL, "kxScanFeeder IN");
        TraceInt(TL_CALL, "mode: ", mode);
        TraceInt(TL_CALL, "font: ", font);
        TraceInt(TL_CALL, "timeout: ", timeout);
        // No claim and no initted check are needed, because the device is not touched.
        if (!PassExecutableGate("kxScanFeeder")) return KX_ERR_NOT_EXECUTABLE;
        kxTrace(TL_SESSION, "kxScanFeeder not yet implemented!");
        return KX_ERR_NOT_IMPLEMENTED;
    });
}

int kxSetEvent(int event_type, kxEventCallback callback) {
    return GuardedExport("kxSetEvent", [&]() -> int {
        kxTrace(TL_CALL, "kxSetEvent IN");
        // The trace takes an int, so only the low 32 bits of the address are kept: 0x7f1234567890
        // is traced as the value of 0x34567890, and a null callback as 0.
        TraceInt(TL_CALL, "Callback: ",
                 static_cast<int>(reinterpret_cast<uintptr_t>(callback) & 0xFFFFFFFFu));
        if (!PassExecutableGate("kxSetEvnet")) return KX_ERR_NOT_EXECUTABLE;
        const int result = SetEventCallback(event_type, callback) ? KXLIB_OK : KX_ERR_ARG1;
        TraceInt(TL_CALL, "kxSetEvent: ", result);
        return result;
    });
}

int kxSetParam(int code, const char* value) {
    return GuardedExport("kxSetParam", [&]() -> int {
        kxTrace(TL_CALL, "kxSetParam IN");
        TraceInt(TL_CALL, "ParamCode: ", code);
        TraceStr(TL_CALL, "ParamValue: ", value);
        DeviceClaim claim;
        if (!claim.PassGate("kxSetParam")) return KX_ERR_NOT_EXECUTABLE;
        // There is no initted check, so settings can be changed without an open session. An
        // unknown code comes back as 0, which is not negative, so callers must compare with 1 to
        // detect success.
        const int result = SetParam(code, value);
        TraceInt(TL_CALL, "kxSetParam: ", result);
        return result;
    });
}

int kxGetErrorDescription(int code, char* buffer) {
    return GuardedExport("kxGetErrorDescription", [&]() -> int {
        kxTrace(TL_CALL, "kxGetErrorDescription IN");
        TraceInt(TL_CALL, "ErrorCode: ", code);
        // No gate applies, so the text of a failed kxInit's code can be fetched too. A null buffer
        // is stopped here, before anything is copied.
        const int result = buffer ? CopyErrorDescription(code, buffer) : KX_ERR_ARG2;
        TraceInt(TL_CALL, "kxGetErrorDescription: ", result);
        return result;
    });
}

}  // extern "C"
