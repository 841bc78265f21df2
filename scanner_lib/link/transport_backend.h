// The platform side of the scanner transport: what finds interfaces, opens the
// device and its four pipes and moves bytes. The transport (transport.cpp) keeps
// the handle cache, the locks, the waits and the traces and calls one backend:
//   libusb   real hardware through libusb-1.0 (KX72_VIRTUAL_DEVICE unset)
//   folder   the device folder of a running kx72-virtual (KX72_VIRTUAL_DEVICE=path)
//   builtin  the virtual scanner inside this process (KX72_VIRTUAL_DEVICE=builtin)
//
// Operations (every one but Load/Unload runs while the transport holds the
// machine-wide USB lock, so a backend needs no lock of its own for them):
//
// | Operation           | Called by                          | Returns |
// |---------------------|------------------------------------|--------------------------------------------|
// | Load()              | LoadSetupApi(0), once per backend  | true when the backend can be used |
// | Unload()            | LoadSetupApi(-1), backend switch   | - (every handle is closed before) |
// | Interfaces()        | device search (OpenUsbDevice)      | interface paths of the scanner
// class, in   | |                     |                                    | index order; each
// carries "#vid_xxxx" and  | |                     |                                    |
// "&pid_yyyy"                                | | OpenDevice(path)    | the search, for a matching
// path    | a handle, or kInvalidHandle (error set)    | | OpenPipe(path, n)   | open_file; path =
// interface path + | a handle of pipe n (0 PIPE00 .. 3 PIPE03), | |                     | "/" +
// pipe name                    | or kInvalidHandle (error set)              | | Close(handle) |
// DriverCloseUsb, GetUsbDeviceFile.. | -                                          | | Write(h, ...,
// ms)   | DriverWrite (PIPE00)               | kDone with the count sent, kTimedOut or    | | | |
// kFailed (error set)                        | | Read(h, ..., ms)    | DriverReadTimeout (PIPE01),
// | kDone with the count received (may be      | |                     | DriverReadImages
// (PIPE02/03)       | short), kTimedOut or kFailed               |
//
// A transfer that times out is cancelled before Write/Read return: once they
// return, the backend never touches the caller's buffer again, and a late answer
// of the device is never taken as the answer to a later transfer.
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
    virtual const char* Name() const = 0;
    virtual bool Load(int* error) = 0;
    virtual void Unload() = 0;
    virtual std::vector<std::string> Interfaces() = 0;
    virtual int OpenDevice(const std::string& path, int* error) = 0;
    virtual int OpenPipe(const std::string& pipe_path, int pipe, int* error) = 0;
    virtual void Close(int handle) = 0;
    virtual TransferResult Write(int handle, const uint8_t* bytes, std::size_t length,
                                 int timeout_ms, std::size_t* count, int* error) = 0;
    virtual TransferResult Read(int handle, uint8_t* buffer, std::size_t length, int timeout_ms,
                                std::size_t* count, int* error) = 0;
};

std::unique_ptr<Backend> MakeLibusbBackend();
std::unique_ptr<Backend> MakeFolderBackend(const std::string& folder);
std::unique_ptr<Backend> MakeBuiltinBackend();

// The backend that `choice` names: empty = libusb, "builtin", else a folder path.
std::unique_ptr<Backend> MakeBackend(const std::string& choice);

}  // namespace kx72::link
