// Real hardware through libusb-1.0. An interface of the scanner class is a
// vendor-specific interface with one bulk OUT and three bulk IN endpoints; its
// path is synthesised from the device's ids and place on the bus
// (interface_path.h). Pipe 0 is the first bulk OUT endpoint, pipes 1 to 3 the bulk
// IN endpoints in address order.
//
// Transfers use libusb's synchronous bulk call: on a time-out libusb cancels the
// transfer and waits for the cancellation before it returns, so the buffer is never
// written after the call.
#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include "scanner_lib/link/interface_path.h"
#include "scanner_lib/link/transport_backend.h"

namespace kx72::link {
namespace {

constexpr uint8_t kVendorSpecificClass = 0xFF;

struct Endpoints {
    uint8_t address[4] = {};  // PIPE00 .. PIPE03
};

// Finds the scanner-class interface of `config`: true with its number and pipes.
bool FindScannerInterface(const libusb_config_descriptor* config, uint8_t* number,
                          Endpoints* pipes) {
    // The first match wins, and the outputs are written only on a match.
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& itf = config->interface[i];
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = itf.altsetting[a];
            if (alt.bInterfaceClass != kVendorSpecificClass) continue;
            std::vector<uint8_t> out, in;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                // Interrupt and isochronous endpoints do not count toward the pipes.
                if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? in : out)
                    .push_back(ep.bEndpointAddress);
            }
            // Bulk endpoints beyond the first OUT and the three lowest IN addresses are ignored.
            if (out.empty() || in.size() < 3) continue;
            // Descriptor order does not matter for the IN pipes: 0x83, 0x81, 0x82 become pipes 1,
            // 2, 3 as 0x81, 0x82, 0x83.
            std::sort(in.begin(), in.end());
            pipes->address[0] = out.front();
            for (int p = 0; p < 3; ++p) pipes->address[p + 1] = in[static_cast<std::size_t>(p)];
            *number = alt.bInterfaceNumber;
            return true;
        }
    }
    return false;
}

// Gives callers positive errno values in place of libusb's negative codes; a code without its own
// case becomes EIO.
int ErrnoOf(int libusb_error) {
    switch (libusb_error) {
        case LIBUSB_ERROR_ACCESS:
            return EACCES;
        case LIBUSB_ERROR_NO_DEVICE:
            return ENODEV;
        case LIBUSB_ERROR_NOT_FOUND:
            return ENOENT;
        case LIBUSB_ERROR_BUSY:
            return EBUSY;
        case LIBUSB_ERROR_TIMEOUT:
            return ETIMEDOUT;
        case LIBUSB_ERROR_OVERFLOW:
            return EOVERFLOW;
        case LIBUSB_ERROR_PIPE:
            return EPIPE;
        case LIBUSB_ERROR_NO_MEM:
            return ENOMEM;
        default:
            return EIO;
    }
}

// Load creates the context that the other calls need. OpenDevice and OpenPipe both go through
// Attach, which opens and claims a device once and shares that record among its handles. Close
// drops one share, and the last one releases the device. No lock guards the maps, so calls that
// change them must not overlap with others.
class LibusbBackend : public Backend {
  public:
    ~LibusbBackend() override { Unload(); }
    const char* Name() const override { return "libusb"; }

    bool Load(int* error) override {
        // A repeated Load keeps the existing context.
        if (context_) return true;
        const int r = libusb_init(&context_);
        if (r != 0) {
            // Null means "not loaded" to the other methods.
            context_ = nullptr;
            *error = ErrnoOf(r);
            return false;
        }
        return true;
    }

    void Unload() override {
        // Both maps hold shares of the device records. Emptying them runs the record destructors,
        // which must close the devices while the context still exists.
        handles_.clear();
        devices_.clear();
        if (context_) libusb_exit(context_);
        context_ = nullptr;
    }

    std::vector<std::string> Interfaces() override {
        std::vector<std::string> paths;
        if (!context_) return paths;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        // A failed listing gives a negative count, so the loop does not run and `list` stays null.
        for (ssize_t i = 0; i < count; ++i) {
            std::string path;
            if (Describe(list[i], &path, nullptr, nullptr)) paths.push_back(path);
        }
        // The 1 also drops the list's reference to each device; an opened device keeps its own.
        if (list) libusb_free_device_list(list, 1);
        return paths;
    }

    int OpenDevice(const std::string& path, int* error) override {
        auto device = Attach(path, error);
        if (!device) return kInvalidHandle;
        return Add({device, -1});
    }

    int OpenPipe(const std::string& pipe_path, int pipe, int* error) override {
        // The device path is the part before the last slash. The pipe number comes from `pipe`,
        // not from the text.
        const auto slash = pipe_path.rfind('/');
        auto device = Attach(pipe_path.substr(0, slash), error);
        if (!device) return kInvalidHandle;
        return Add({device, pipe});
    }

    std::string DeviceNode(const std::string& path) override {
        const auto it = devices_.find(path);
        // Only an attached device has a node here; otherwise the result is empty. Bus 1, address 5
        // gives /dev/bus/usb/001/005.
        if (it == devices_.end() || !it->second->handle) return {};
        libusb_device* device = libusb_get_device(it->second->handle);
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u",
                      unsigned{libusb_get_bus_number(device)},
                      unsigned{libusb_get_device_address(device)});
        return node;
    }

    void Close(int handle) override {
        const auto it = handles_.find(handle);
        if (it == handles_.end()) return;
        // Copied first, because the erase invalidates `it`.
        const std::string path = it->second.device->path;
        handles_.erase(it);
        const auto dev = devices_.find(path);
        // A count of 1 means only the map still holds the record. With two handles open the count
        // is 3: the first Close leaves 2 and the device stays, the second leaves 1 and the erase
        // closes it.
        if (dev != devices_.end() && dev->second.use_count() == 1) devices_.erase(dev);
    }

    TransferResult Write(int handle, const uint8_t* bytes, std::size_t length, int timeout_ms,
                         std::size_t* count, int* error) override {
        // libusb takes one non-const buffer type for both directions, and the endpoint address
        // decides which applies. The handle must therefore belong to pipe 0, or the const bytes
        // would be overwritten.
        return Transfer(handle, const_cast<uint8_t*>(bytes), length, timeout_ms, count, error);
    }

    TransferResult Read(int handle, uint8_t* buffer, std::size_t length, int timeout_ms,
                        std::size_t* count, int* error) override {
        return Transfer(handle, buffer, length, timeout_ms, count, error);
    }

  private:
    // One opened device with its claimed interface, shared by its six handles.
    struct OpenDeviceRecord {
        std::string path;
        libusb_device_handle* handle = nullptr;
        uint8_t interface_number = 0;
        Endpoints pipes;
        ~OpenDeviceRecord() {
            // Null for candidates that did not match and for failed opens or claims, so there is
            // nothing to release.
            if (!handle) return;
            libusb_release_interface(handle, interface_number);
            libusb_close(handle);
        }
    };
    struct HandleEntry {
        std::shared_ptr<OpenDeviceRecord> device;
        int pipe;  // -1: the device handle
    };

    // The synthesised path of `device` when it has a scanner-class interface.
    bool Describe(libusb_device* device, std::string* path, uint8_t* number, Endpoints* pipes) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(device, &desc) != 0) return false;
        libusb_config_descriptor* config = nullptr;
        // An unconfigured device has no active configuration; its first one is read instead.
        if (libusb_get_active_config_descriptor(device, &config) != 0 &&
            libusb_get_config_descriptor(device, 0, &config) != 0)
            return false;
        UsbLocation where;
        Endpoints found;
        // Also fills the interface number that becomes part of the path, so this precedes
        // MakeUsbInterfacePath.
        const bool ok = FindScannerInterface(config, &where.interface_number, &found);
        // Freed before the test so that both outcomes release it; the results are already copies.
        libusb_free_config_descriptor(config);
        if (!ok) return false;
        uint8_t ports[8];
        const int n = libusb_get_port_numbers(device, ports, sizeof ports);
        if (n < 0) return false;
        where.bus = libusb_get_bus_number(device);
        where.ports.assign(ports, ports + n);
        *path = MakeUsbInterfacePath(desc.idVendor, desc.idProduct, where);
        // Interfaces passes null for both, as it needs only the path.
        if (number) *number = where.interface_number;
        if (pipes) *pipes = found;
        return true;
    }

    std::shared_ptr<OpenDeviceRecord> Attach(const std::string& path, int* error) {
        // Reusing the record avoids a second claim on the same interface, which would be refused
        // as busy. `*error` is left alone here.
        if (const auto it = devices_.find(path); it != devices_.end()) return it->second;
        *error = ENODEV;
        // ENODEV, set above, stands for no context, a failed listing and no matching device alike.
        if (!context_) return nullptr;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        std::shared_ptr<OpenDeviceRecord> record;
        for (ssize_t i = 0; i < count && !record; ++i) {
            std::string candidate;
            auto opened = std::make_shared<OpenDeviceRecord>();
            if (!Describe(list[i], &candidate, &opened->interface_number, &opened->pipes) ||
                candidate != path)
                continue;
            int r = libusb_open(list[i], &opened->handle);
            if (r == 0) {
                // Must come before the claim, which then detaches a bound kernel driver; releasing
                // the interface attaches it again.
                libusb_set_auto_detach_kernel_driver(opened->handle, 1);
                r = libusb_claim_interface(opened->handle, opened->interface_number);
                if (r != 0) {
                    // Closed and cleared by hand, since the destructor would also release an
                    // interface that was not claimed.
                    libusb_close(opened->handle);
                    opened->handle = nullptr;
                }
            }
            if (r != 0) {
                opened->handle = nullptr;
                *error = ErrnoOf(r);
                // The path matched, so the search ends with this device's error.
                break;
            }
            opened->path = path;
            record = opened;
        }
        if (list) libusb_free_device_list(list, 1);
        // Stored only after a successful claim, so a failed attempt can be retried.
        if (record) devices_[path] = record;
        return record;
    }

    int Add(HandleEntry entry) {
        // Numbers are not reused after Close, so a stale handle fails with EBADF instead of
        // reaching another device.
        const int handle = next_handle_++;
        handles_.emplace(handle, std::move(entry));
        return handle;
    }

    TransferResult Transfer(int handle, uint8_t* buffer, std::size_t length, int timeout_ms,
                            std::size_t* count, int* error) {
        *count = 0;
        const auto it = handles_.find(handle);
        // The device handle itself carries no data.
        if (it == handles_.end() || it->second.pipe < 0) {
            *error = EBADF;
            return TransferResult::kFailed;
        }
        const OpenDeviceRecord& dev = *it->second.device;
        int transferred = 0;
        // The length is capped at 2^30 bytes to fit libusb's int, so a longer request moves at
        // most that much and the caller must look at `*count`. The time-out is at least 1 ms
        // because libusb takes 0 as no limit.
        const int r =
            libusb_bulk_transfer(dev.handle, dev.pipes.address[it->second.pipe], buffer,
                                 static_cast<int>(std::min<std::size_t>(length, 1u << 30)),
                                 &transferred, static_cast<unsigned>(std::max(timeout_ms, 1)));
        *count = static_cast<std::size_t>(std::max(transferred, 0));
        // `*count` is already set, so bytes moved before a time-out or failure are still reported.
        if (r == 0) return TransferResult::kDone;
        *error = ErrnoOf(r);
        return r == LIBUSB_ERROR_TIMEOUT ? TransferResult::kTimedOut : TransferResult::kFailed;
    }

    libusb_context* context_ = nullptr;
    // Keyed by interface path. The map's own share is the one Close allows for in its count.
    std::map<std::string, std::shared_ptr<OpenDeviceRecord>> devices_;
    std::map<int, HandleEntry> handles_;
    int next_handle_ = 1;
};

}  // namespace

// The backend comes back unloaded: until Load succeeds, Interfaces is empty and opening fails.
std::unique_ptr<Backend> MakeLibusbBackend() {
    return std::make_unique<LibusbBackend>();
}

}  // namespace kx72::link
