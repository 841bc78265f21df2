// The platform side of the scanner transport: what finds interfaces, opens the
// device and its four pipes and moves bytes. The transport (transport.cpp) keeps
// the handle cache, the locks, the waits and the traces and calls one backend:
//   libusb   real hardware through libusb-1.0 (KX72_VIRTUAL_DEVICE unset)
//   folder   the device folder of a running kx72-virtual (KX72_VIRTUAL_DEVICE=path)
//   builtin  the virtual scanner of the builtin device module, inside this process
//            (KX72_VIRTUAL_DEVICE=builtin)
// The choice is common/device_seam/device_choice.h's, made by MakeBackend
// (backend_factory.cpp).
//
// Locking, for every operation: the transport calls a backend only while it holds
// the process's USB lock (the transfer lock of transport.cpp, taken for at most
// 5,000 ms), so no two operations of one backend ever run at the same time and a
// backend needs no lock of its own for its state. Other processes are kept off the
// device by its machine-wide device lock, which the transport holds from the end of
// KXLIB_Open to KXLIB_Close. A backend never calls back into the transport.
//
// Handles are small integers the backend hands out; kInvalidHandle is never one.
// Errors are errno values written to `*error`; ENODEV, ECONNRESET, EPIPE, EBADF
// and ENOENT tell the transport the device has gone, and it drops every cached
// handle of that device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx72::link {

inline constexpr int kInvalidHandle = -1;

enum class TransferResult { kDone, kTimedOut, kFailed };

class Backend {
  public:
    virtual ~Backend() = default;

    // The backend's name for traces and tests ("libusb", "folder", "builtin").
    // Called any time; blocks on nothing.
    virtual const char* Name() const = 0;

    // True when the device lives inside this process (the builtin virtual device): no
    // other process can reach it, so its locks keep only this process's threads apart.
    // Called any time; blocks on nothing.
    virtual bool InProcess() const { return false; }

    // The device node of the device opened at `path` (a path of Interfaces() that
    // OpenDevice opened): the file that exactly the users who may open the device can
    // open, on which the transport takes the device lock. "" when the device has none
    // (the device lock then lives in the lock folder). Called by KXLIB_Open, USB lock
    // held. Blocks on nothing.
    virtual std::string DeviceNode(const std::string& /*path*/) { return {}; }

    // Readies the backend (libusb_init, or the virtual device's folder or instance).
    // Called by LoadSetupApi(0) once per backend, USB lock held, before any other
    // operation. May block on the system's device enumeration. Returns true when the
    // backend can be used; false with `*error` set leaves the library "not
    // executable". Not cancelled: it must finish on its own.
    virtual bool Load(int* error) = 0;

    // Releases what Load took. Called by LoadSetupApi(-1) and when the transport
    // changes backend, USB lock held, after every handle has been closed. Blocks on
    // nothing the device does. No result; nothing to cancel.
    virtual void Unload() = 0;

    // The interface paths of the scanner class, in index order; each carries
    // "#vid_xxxx" and "&pid_yyyy" so that the device search can match the product.
    // Called by the device search (OpenUsbDevice), USB lock held. May block on the
    // system's enumeration, never on the device. An empty list: no scanner.
    virtual std::vector<std::string> Interfaces() = 0;

    // Opens the device behind one interface path of Interfaces(). Called by the device
    // search for each matching path in turn, USB lock held. May block while the
    // system opens the device (claiming its interface). Returns a handle, or
    // kInvalidHandle with `*error` set; the search then tries the next path.
    virtual int OpenDevice(const std::string& path, int* error) = 0;

    // Opens pipe `pipe` (0 PIPE00 command out, 1 PIPE01 replies in, 2 PIPE02 front
    // image in, 3 PIPE03 rear image in); `pipe_path` is the interface path + "/" + the
    // pipe's name. Called by open_file when the transport has no cached handle for
    // that pipe, USB lock held. Blocks like OpenDevice. Returns a handle, or
    // kInvalidHandle with `*error` set.
    virtual int OpenPipe(const std::string& pipe_path, int pipe, int* error) = 0;

    // Closes a handle of OpenDevice or OpenPipe. Called when the transport closes the
    // device (DriverCloseUsb, unless handles are kept open), drops a device that has
    // gone, or changes backend, USB lock held. Must not block on the device; a
    // transfer can't be running on the handle (the lock). No result.
    virtual void Close(int handle) = 0;

    // Sends `length` bytes on the command pipe (PIPE00). Called by DriverWrite, USB
    // lock held. Blocks until the device took them or `timeout_ms` passed. Returns
    // kDone with `*count` bytes sent (the transport treats fewer than `length` as a
    // failure), kTimedOut, or kFailed with `*error` set. Cancelled by its timeout: a
    // transfer that times out is cancelled before Write returns.
    virtual TransferResult Write(int handle, const uint8_t* bytes, std::size_t length,
                                 int timeout_ms, std::size_t* count, int* error) = 0;

    // Receives at most `length` bytes from a reply pipe (PIPE01, DriverReadTimeout) or
    // an image pipe (PIPE02/PIPE03, DriverReadImages, in chunks). Called with the USB
    // lock held. Blocks until the device sends something or `timeout_ms` passed.
    // Returns kDone with `*count` bytes received (may be short of `length`),
    // kTimedOut (nothing came), or kFailed with `*error` set. Cancelled by its
    // timeout: once Read returns, the backend never touches `buffer` again, and a late
    // answer of the device is never taken as the answer to a later transfer.
    virtual TransferResult Read(int handle, uint8_t* buffer, std::size_t length, int timeout_ms,
                                std::size_t* count, int* error) = 0;
};

std::unique_ptr<Backend> MakeLibusbBackend();
std::unique_ptr<Backend> MakeFolderBackend(const std::string& folder);
std::unique_ptr<Backend> MakeBuiltinBackend();

// The backend that `setting` names (device::ChoiceOf): empty = libusb, "builtin", else a
// folder path.
std::unique_ptr<Backend> MakeBackend(const std::string& setting);

}  // namespace kx72::link
