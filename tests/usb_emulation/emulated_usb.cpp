// The emulated USB bus (emulated_usb.h): umockdev test bed, usbfs URB handling for
// the scanner, the usblp node of the printer.
#include "tests/usb_emulation/emulated_usb.h"

#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/lp.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/platform/usb_ids.h"
#include "virtual_device/printer/virtual_printer.h"
#include "virtual_device/scanner/virtual_scanner.h"

namespace kx72::test {
namespace {

using Clock = std::chrono::steady_clock;

// The endpoints of the scanner's vendor interface: PIPE00 out, PIPE01..03 in.
constexpr uint8_t kScannerEndpoints[4] = {0x01, 0x81, 0x82, 0x83};

// Writes two lowercase digits per byte with nothing between them, the form an umockdev "H:" line
// takes: {0x12, 0x01} gives "1201". No bytes give an empty string.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

// USB descriptors store 16-bit fields low byte first, so 512 (0x0200) goes in as 00 02 whatever
// the host's byte order.
void PutLe16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// Gives the 18 bytes the first byte announces: 8 fixed, 6 from the three 16-bit fields, 4 at the
// end. Those last bytes name no strings and one configuration. A `device_class` of 0 leaves the
// class to the interface descriptor.
std::vector<uint8_t> DeviceDescriptor(uint16_t vendor, uint16_t product, uint8_t device_class) {
    std::vector<uint8_t> d = {18, 0x01, 0x00, 0x02, device_class, 0, 0, 64};
    PutLe16(d, vendor);
    PutLe16(d, product);
    PutLe16(d, 0x0100);
    d.insert(d.end(), {0, 0, 0, 1});
    return d;
}

// One configuration with one interface of `interface_class` and the given bulk endpoints.
std::vector<uint8_t> ConfigDescriptor(uint8_t interface_class, uint8_t subclass, uint8_t protocol,
                                      const std::vector<uint8_t>& endpoints) {
    // The total covers the whole block, since a parser uses it to find the end: the scanner's four
    // endpoints give 9 + 9 + 28 = 46 bytes, the printer's two give 32.
    const uint16_t total = static_cast<uint16_t>(9 + 9 + 7 * endpoints.size());
    std::vector<uint8_t> c = {9, 0x02};
    PutLe16(c, total);
    // One interface, configuration value 1 (AddUsbDevice publishes the same value as
    // bConfigurationValue), bus powered, 50 units of 2 mA.
    c.insert(c.end(), {1, 1, 0, 0x80, 50});
    c.insert(c.end(), {9, 0x04, 0, 0, static_cast<uint8_t>(endpoints.size()), interface_class,
                       subclass, protocol, 0});
    for (uint8_t ep : endpoints) {
        c.insert(c.end(), {7, 0x05, ep, 0x02});
        // 512 is the bulk packet size of a high-speed device and goes with the speed=480 attribute
        // given to the test bed.
        PutLe16(c, 512);
        c.push_back(0);
    }
    return c;
}

}  // namespace

// One URB the host submitted and has not reaped yet.
struct Urb {
    // The URB holds one reference on this and one on `buffer`. They are dropped when the URB is
    // reaped, or in ~EmulatedUsb if it never was.
    UMockdevIoctlData* data = nullptr;    // the usbdevfs_urb (local copy, synced at reap)
    UMockdevIoctlData* buffer = nullptr;  // its buffer
    int pipe = 0;                         // 0..3
    bool done = false;
    // Handed to DiscardReply if the read is cancelled, so that the scanner can tell which reply
    // the read was waiting for.
    uint64_t replies_before = 0;  // PIPE01: replies queued when it was submitted
};

// Lives behind a unique_ptr in Impl::scanners, so its address stays good for the ioctl callback
// that points to it. `plugged` and `urbs` are used under Impl::mutex. The scanner itself is not
// owned and must outlive the bus.
struct ScannerPlug {
    virt::VirtualScanner* scanner = nullptr;
    uint16_t product = 0;
    int port = 0;
    int devnum = 0;
    std::string devnode;
    std::string syspath;
    bool plugged = true;
    // Null until the first Replug. Once set, the node exists and stays attached through Unplug,
    // which is how Replug tells a return from a first arrival.
    UMockdevIoctlBase* handler = nullptr;
    std::list<Urb> urbs;
};

// usblp's own controls (the 'P' group): the IEEE 1284 id and the soft reset.
constexpr unsigned long kUsblpIoctlMask =
    ~static_cast<unsigned long>(_IOC_SIZEMASK << _IOC_SIZESHIFT);
// Declared with size 0 because the caller puts its buffer length in the size bits. With 1024 bytes
// of room the request differs from this constant only there, and kUsblpIoctlMask clears those bits
// before the comparison.
constexpr unsigned long kUsblpGetDeviceId = _IOC(_IOC_READ, 'P', 1, 0);
constexpr unsigned long kUsblpSoftReset = _IOC(_IOC_NONE, 'P', 7, 0);

// The printer's node is a pseudo-terminal in raw mode: the engine's writes, reads and
// waits on it are real ones, and a pump thread carries the bytes between the master
// side and the virtual printer. The device controls come to the ioctl handler.
struct PrinterPlug {
    vprinter::Printer* printer = nullptr;
    std::string devnode;
    std::string node_file;  // the node inside the test bed (a link to the terminal)
    std::string syspath;
    std::string device_id;
    bool plugged = false;
    int master = -1;
    int own_slave = -1;  // kept open so the master never sees a hang-up between opens
    // A pipe whose only use is to end the pump's poll, which has no timeout.
    int wake[2] = {-1, -1};
    std::thread pump;
    UMockdevIoctlBase* handler = nullptr;

    // Builds a new terminal pair each time, so descriptors opened before an Unplug stay hung up
    // and only a fresh open reaches the printer again. False means a system call failed and no
    // pump was started.
    bool Plug() {
        char name[128] = {};
        if (openpty(&master, &own_slave, name, nullptr, nullptr) != 0) return false;
        termios raw{};
        tcgetattr(own_slave, &raw);
        // Without raw mode the terminal would echo, translate line ends and hold input back until
        // a newline, which would spoil binary printer data.
        cfmakeraw(&raw);
        tcsetattr(own_slave, TCSANOW, &raw);
        if (pipe2(wake, O_CLOEXEC) != 0) return false;
        ::unlink(node_file.c_str());
        // symlink fails if the name exists, so whatever stood there, such as the node umockdev
        // made, has to be unlinked first.
        if (::symlink(name, node_file.c_str()) != 0) return false;
        plugged = true;
        pump = std::thread([this] { Pump(); });
        return true;
    }

    // The cable goes: the node disappears and every open descriptor sees a hang-up.
    void Unplug() {
        // Makes a second call harmless; ~EmulatedUsb calls this even for printers already
        // unplugged.
        if (!plugged) return;
        plugged = false;
        ::unlink(node_file.c_str());
        [[maybe_unused]] const ssize_t n = ::write(wake[1], "x", 1);
        // The pump must have ended before the descriptors are closed, or it could poll or read a
        // number already closed or reused. Pump itself does not take Impl::mutex, so callers may
        // hold that lock while they join here.
        pump.join();
        for (int* fd : {&master, &own_slave, &wake[0], &wake[1]}) {
            ::close(*fd);
            *fd = -1;
        }
    }

    // Body of the pump thread, from Plug until Unplug. It passes what the engine wrote on the
    // slave side to the printer and writes the replies back in order.
    void Pump() {
        std::vector<uint8_t> buffer(4096);
        for (;;) {
            pollfd fds[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The wake byte is looked at before the data, so bytes still waiting in the terminal
            // at an unplug never reach the printer.
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(master, buffer.data(), buffer.size());
            if (n <= 0) continue;
            for (const std::string& reply :
                 printer->receive(buffer.data(), static_cast<std::size_t>(n))) {
                std::size_t done = 0;
                // A terminal may take only part of a write, so the rest is offered again from
                // `done`. On an error the remainder of this reply is dropped and the next reply is
                // tried.
                while (done < reply.size()) {
                    const ssize_t w = ::write(master, reply.data() + done, reply.size() - done);
                    if (w <= 0) break;
                    done += static_cast<std::size_t>(w);
                }
            }
        }
    }
};

// The mutex guards what the public methods share with the ioctl handlers: the plugs' state, their
// URBs and the counters. It is mutable so that the const getters can lock it.
struct EmulatedUsb::Impl {
    UMockdevTestbed* testbed = nullptr;
    mutable std::mutex mutex;
    std::map<std::string, std::unique_ptr<ScannerPlug>> scanners;  // by sysfs path
    std::map<std::string, std::unique_ptr<PrinterPlug>> printers;  // by sysfs path
    int soft_resets = 0;
    // Number 1 on a bus belongs to the root hub. Scanners, printers and foreign devices draw from
    // this one counter, so no two get the same number or the same bus/usb/001 node.
    int next_devnum = 2;
    // Counts accepted URBs; those refused with EINVAL or ENODEV are left out.
    int submitted = 0;
    // Counts URBs the client cancelled while they were pending, not those ended by Unplug.
    int discarded = 0;
    std::condition_variable changed;  // a URB was submitted

    // Fills a pending IN URB when the device has something for it (lock held).
    void TryComplete(ScannerPlug& plug, Urb& urb) {
        if (urb.done) return;
        auto* u = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
        if (urb.pipe == 0) {
            // An OUT transfer finishes in this one call, whatever the scanner takes. Taking
            // nothing of a non-empty buffer is reported as a vanished device, while an empty write
            // succeeds with length 0.
            const uint32_t taken =
                plug.scanner->Write(urb.buffer->data, static_cast<std::size_t>(u->buffer_length));
            u->actual_length = static_cast<int>(taken);
            u->status = taken == 0 && u->buffer_length > 0 ? -ENODEV : 0;
            urb.done = true;
            return;
        }
        std::vector<uint8_t> bytes;
        Clock::time_point retry{};
        // With nothing to deliver the URB stays pending and is tried again at the next reap; the
        // time returned in `retry` is not used. Read must give no more than the length asked for,
        // since the bytes are copied straight into the URB's buffer. Fewer bytes are a normal
        // short transfer.
        if (!plug.scanner->Read(urb.pipe, static_cast<uint32_t>(u->buffer_length), &bytes,
                                Clock::now(), &retry))
            return;
        std::memcpy(urb.buffer->data, bytes.data(), bytes.size());
        u->actual_length = static_cast<int>(bytes.size());
        u->status = 0;
        urb.done = true;
    }

    // Plays usbfs for one scanner. Each request is answered on the spot through
    // umockdev_ioctl_client_complete, with a result and an errno, and TRUE tells umockdev that it
    // was handled. The lock is held throughout, so submit, reap, discard and Unplug never overlap.
    gboolean HandleScannerIoctl(ScannerPlug& plug, UMockdevIoctlClient* client) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::lock_guard lock(mutex);
        // Reaping is let through after an unplug so that the client can collect the URBs Unplug
        // ended; other requests fail at once.
        const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
        if (!plug.plugged && !reap) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                // REAP_AFTER_DISCONNECT is a promise to libusb that the reap case below keeps:
                // finished URBs can still be fetched once the device is gone.
                UMockdevIoctlData* caps =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
                *reinterpret_cast<uint32_t*>(caps->data) =
                    USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_CONTINUATION |
                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
                umockdev_ioctl_data_unref(caps);
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
            case USBDEVFS_CLAIMINTERFACE:
            case USBDEVFS_RELEASEINTERFACE:
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESETEP:
            case USBDEVFS_SETINTERFACE:
            case USBDEVFS_DISCONNECT_CLAIM:  // no kernel driver to take it from
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            case USBDEVFS_GETDRIVER:  // no kernel driver bound
            case USBDEVFS_IOCTL:
                // libusb takes ENODATA as "no kernel driver active", not as a failure.
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                return TRUE;
            case USBDEVFS_SUBMITURB: {
                Urb urb;
                urb.data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
                auto* u = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
                int pipe = -1;
                // The position in the table is the pipe number: endpoint 0x82 is at index 2, so
                // PIPE02. An unknown endpoint leaves -1 and is refused below, as is any transfer
                // that is not bulk.
                for (int p = 0; p < 4; ++p)
                    if (kScannerEndpoints[p] == u->endpoint) pipe = p;
                if (u->type != USBDEVFS_URB_TYPE_BULK || pipe < 0) {
                    umockdev_ioctl_data_unref(urb.data);
                    umockdev_ioctl_client_complete(client, -1, EINVAL);
                    return TRUE;
                }
                // Follows the pointer stored in the client's usbdevfs_urb, giving a local buffer
                // of buffer_length bytes that TryComplete reads from or fills.
                urb.buffer =
                    umockdev_ioctl_data_resolve(urb.data, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                                static_cast<gsize>(u->buffer_length), nullptr);
                urb.pipe = pipe;
                // Has to be taken before TryComplete, which may already fetch a reply from the
                // scanner.
                urb.replies_before = plug.scanner->replies_queued();
                ++submitted;
                plug.urbs.push_back(urb);
                // Works on the element in the list, not on the local `urb`, because reap and
                // discard look at the list. OUT URBs are finished here; IN URBs only if the
                // scanner already has data.
                TryComplete(plug, plug.urbs.back());
                changed.notify_all();
                // Submitting succeeds even if the transfer itself failed; that error waits in the
                // URB's status until it is reaped.
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY: {
                // URBs ended by an unplug are still handed out (the kernel's
                // "reap after disconnect"), then the node answers "no device".
                for (auto it = plug.urbs.begin(); it != plug.urbs.end(); ++it) {
                    // This is where a pending read gets its data once the scanner has some. Pipes
                    // do not hold each other up: if a PIPE01 read is still waiting and a later
                    // PIPE02 read is done, the later one is handed out.
                    if (plug.plugged) TryComplete(plug, *it);
                    if (!it->done) continue;
                    UMockdevIoctlData* slot =
                        umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
                    // The client gets back its own address for the URB, by which libusb finds the
                    // transfer it belongs to.
                    umockdev_ioctl_data_set_ptr(slot, 0, it->data);
                    umockdev_ioctl_data_unref(slot);
                    umockdev_ioctl_data_unref(it->buffer);
                    umockdev_ioctl_data_unref(it->data);
                    // Erasing ends the use of `it`, so both references are dropped before and the
                    // loop is left right after.
                    plug.urbs.erase(it);
                    umockdev_ioctl_client_complete(client, 0, 0);
                    return TRUE;
                }
                // REAPURB does not block here; like the NDELAY form it answers EAGAIN when nothing
                // is finished. After an unplug all URBs are done, so ENODEV comes only once the
                // list is empty.
                umockdev_ioctl_client_complete(client, -1, plug.plugged ? EAGAIN : ENODEV);
                return TRUE;
            }
            case USBDEVFS_DISCARDURB: {
                // A discard names its URB by the address in the client's memory, so it is compared
                // with client_addr and not with the local copy's address.
                const gulong address =
                    reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
                for (Urb& urb : plug.urbs) {
                    if (urb.data->client_addr != address || urb.done) continue;
                    auto* u = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
                    // The status the kernel gives a cancelled URB. The URB stays in the list, and
                    // the client still has to reap it.
                    u->status = -ENOENT;
                    u->actual_length = 0;
                    urb.done = true;
                    ++discarded;
                    // The cancelled read may have been meant for a reply that is still to come;
                    // the scanner is told, with the count taken at submission.
                    if (urb.pipe == 1) plug.scanner->DiscardReply(urb.replies_before);
                    umockdev_ioctl_client_complete(client, 0, 0);
                    return TRUE;
                }
                // Reached when the URB is unknown or already finished. A finished one keeps its
                // result and can still be reaped.
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return TRUE;
            }
            default:
                std::fprintf(stderr, "emulated scanner: ioctl 0x%lx not emulated\n", request);
                umockdev_ioctl_client_complete(client, -1, ENOTTY);
                return TRUE;
        }
    }

    // GLib calls a plain function with one user pointer, so the pair carries both the Impl and the
    // plug.
    static gboolean OnScannerIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
        auto* pair = static_cast<std::pair<Impl*, ScannerPlug*>*>(user);
        return pair->first->HandleScannerIoctl(*pair->second, client);
    }

    // Only device controls arrive here; the printer's data goes through the terminal and the pump.
    // The lock keeps a control from overlapping with Unplug or Replug.
    static gboolean OnPrinterIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
        auto* pair = static_cast<std::pair<Impl*, PrinterPlug*>*>(user);
        PrinterPlug& plug = *pair->second;
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::lock_guard lock(pair->first->mutex);
        if (!plug.plugged) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        if (request == LPGETSTATUS) {
            // Selected, no error, paper there.
            UMockdevIoctlData* status = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
            *reinterpret_cast<int*>(status->data) = 0x18;
            umockdev_ioctl_data_unref(status);
            umockdev_ioctl_client_complete(client, 0, 0);
        } else if (request == kUsblpSoftReset) {
            plug.printer->soft_reset();
            ++pair->first->soft_resets;
            umockdev_ioctl_client_complete(client, 0, 0);
        } else if ((request & kUsblpIoctlMask) == kUsblpGetDeviceId) {
            // Two bytes of length (big-endian, counting themselves), then the id.
            const std::size_t room = _IOC_SIZE(request);
            // `room` is the buffer length coded in the request and limits what may be written to
            // the client.
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, room, nullptr);
            std::string id = plug.device_id;
            const std::size_t total = id.size() + 2;
            // An id of 60 characters gives 62, so the bytes 00 3E. The first is usually zero,
            // which is why they go in as counted characters and not as a C string.
            id.insert(0, {static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)});
            // A short buffer gets a cut-off id, but the leading length still tells the full size.
            // The ioctl's result is the number of bytes copied.
            std::memcpy(out->data, id.data(), std::min(room, id.size()));
            umockdev_ioctl_data_unref(out);
            umockdev_ioctl_client_complete(client, static_cast<glong>(std::min(room, id.size())),
                                           0);
        } else {
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
        }
        return TRUE;
    }

    // Owned here and deleted last in ~EmulatedUsb, after the handlers that hold these pointers
    // have been released.
    std::vector<std::pair<Impl*, ScannerPlug*>*> callbacks;
    std::vector<std::pair<Impl*, PrinterPlug*>*> printer_callbacks;

    // Describes one device in umockdev's text format: P path, N node, E udev property, A sysfs
    // attribute, H attribute in hex. In the A lines "\\n" puts a written-out \n in the value,
    // which umockdev turns into a newline, and the second "\n" ends the line.
    std::string AddUsbDevice(const std::string& syspath, const std::string& devnode, int devnum,
                             const std::vector<uint8_t>& descriptors, const char* driver) {
        char text[4096];
        std::snprintf(text, sizeof text,
                      "P: %s\n"
                      "N: %s\n"
                      "E: SUBSYSTEM=usb\n"
                      "E: DRIVER=%s\n"
                      "E: BUSNUM=001\n"
                      "E: DEVNUM=%03d\n"
                      "E: DEVNAME=/dev/%s\n"
                      "E: DEVTYPE=usb_device\n"
                      "A: bConfigurationValue=1\\n\n"
                      "A: busnum=1\\n\n"
                      "A: devnum=%d\\n\n"
                      "A: speed=480\\n\n"
                      "H: descriptors=%s\n",
                      syspath.c_str(), devnode.c_str(), driver, devnum, devnode.c_str(), devnum,
                      Hex(descriptors).c_str());
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, text, &error)) {
            // The text is copied before g_error_free releases it.
            const std::string message = error ? error->message : "?";
            if (error) g_error_free(error);
            throw std::runtime_error("umockdev: " + message);
        }
        return syspath;
    }
};

EmulatedUsb::EmulatedUsb() : impl_(std::make_unique<Impl>()) {
    impl_->testbed = umockdev_testbed_new();
}

// Handlers are detached while the test bed still exists, then the test bed goes, and the callback
// pairs last.
EmulatedUsb::~EmulatedUsb() {
    for (auto& [path, plug] : impl_->scanners) {
        if (plug->handler) {
            umockdev_testbed_detach_ioctl(impl_->testbed, ("/dev/" + plug->devnode).c_str(),
                                          nullptr);
            g_object_unref(plug->handler);
        }
        // URBs submitted but never reaped, for instance by a client that was killed, still hold
        // their references.
        for (Urb& urb : plug->urbs) {
            umockdev_ioctl_data_unref(urb.buffer);
            umockdev_ioctl_data_unref(urb.data);
        }
    }
    for (auto& [path, plug] : impl_->printers) {
        // Stops the pump first: destroying a std::thread that was not joined would end the
        // program.
        plug->Unplug();
        umockdev_testbed_detach_ioctl(impl_->testbed, ("/dev/" + plug->devnode).c_str(), nullptr);
        g_object_unref(plug->handler);
    }
    g_object_unref(impl_->testbed);
    for (auto* c : impl_->callbacks) delete c;
    for (auto* c : impl_->printer_callbacks) delete c;
}

// umockdev-wrapper works by preloading this library. Without it a client's opens and ioctls would
// go to the real system and miss the test bed.
bool EmulatedUsb::Preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

std::string EmulatedUsb::AddScanner(virt::VirtualScanner* scanner, uint16_t product, int port) {
    auto plug = std::make_unique<ScannerPlug>();
    plug->scanner = scanner;
    plug->product = product;
    plug->port = port;
    plug->syspath = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
    ScannerPlug* raw = plug.get();
    // The path is the key, so two scanners need different ports. `raw` stays valid after the move
    // because only ownership changes hands.
    impl_->scanners[raw->syspath] = std::move(plug);
    return Replug(raw->syspath);
}

// Handles three cases: a printer gets a new terminal, a scanner that was unplugged starts
// answering again with its old number and node, and a scanner not yet on the bus gets its number,
// handler and sysfs entry. An unknown path makes at() throw.
std::string EmulatedUsb::Replug(const std::string& syspath) {
    if (const auto printer = impl_->printers.find(syspath); printer != impl_->printers.end()) {
        std::lock_guard lock(impl_->mutex);
        if (!printer->second->plugged && !printer->second->Plug())
            throw std::runtime_error("no pseudo-terminal for the printer node");
        return syspath;
    }
    ScannerPlug& plug = *impl_->scanners.at(syspath);
    if (plug.handler != nullptr) {  // still on the bus (Unplug): it answers again
        std::lock_guard lock(impl_->mutex);
        plug.plugged = true;
        return syspath;
    }
    {
        // Held only for the shared fields, not over the umockdev calls below, because the ioctl
        // handler takes the same mutex.
        std::lock_guard lock(impl_->mutex);
        plug.devnum = impl_->next_devnum++;
        plug.plugged = true;
    }
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", plug.devnum);
    plug.devnode = node;
    if (plug.handler == nullptr) {
        plug.handler = umockdev_ioctl_base_new();
        auto* pair = new std::pair<Impl*, ScannerPlug*>(impl_.get(), &plug);
        impl_->callbacks.push_back(pair);
        g_signal_connect(plug.handler, "handle-ioctl", G_CALLBACK(Impl::OnScannerIoctl), pair);
    }
    GError* error = nullptr;
    // Comes before the device is added, so that a client that notices the new device finds a node
    // that already answers.
    if (!umockdev_testbed_attach_ioctl(impl_->testbed, ("/dev/" + plug.devnode).c_str(),
                                       plug.handler, &error)) {
        const std::string message = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("umockdev attach: " + message);
    }
    std::vector<uint8_t> descriptors = DeviceDescriptor(usb_ids::kVendor, plug.product, 0);
    const auto config = ConfigDescriptor(
        0xFF, 0, 0,
        {kScannerEndpoints[0], kScannerEndpoints[1], kScannerEndpoints[2], kScannerEndpoints[3]});
    // The descriptors attribute is the device descriptor followed directly by the configuration,
    // 18 + 46 = 64 bytes for a scanner.
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    impl_->AddUsbDevice(plug.syspath, plug.devnode, plug.devnum, descriptors, "usb");
    return plug.syspath;
}

// Gives enumeration something to pass over. It has no ioctl handler and is in neither map, so
// Unplug and Replug do not accept its path.
std::string EmulatedUsb::AddForeignDevice(int port) {
    const std::string syspath = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
    int devnum;
    {
        std::lock_guard lock(impl_->mutex);
        devnum = impl_->next_devnum++;
    }
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    // A mass-storage stick: one interface of class 8 with two bulk endpoints.
    std::vector<uint8_t> descriptors = DeviceDescriptor(0x0781, 0x5567, 0);
    const auto config = ConfigDescriptor(0x08, 0x06, 0x50, {0x02, 0x81});
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    return impl_->AddUsbDevice(syspath, node, devnum, descriptors, "usb");
}

void EmulatedUsb::Unplug(const std::string& syspath) {
    if (const auto printer = impl_->printers.find(syspath); printer != impl_->printers.end()) {
        std::lock_guard lock(impl_->mutex);
        printer->second->Unplug();
        return;
    }
    // The sysfs entry stays: umockdev drops the requests of a client whose node is
    // removed while it waits in an ioctl, where the kernel would fail them. The device
    // answers every request with "no device" instead, as usbfs does once it is gone.
    ScannerPlug& plug = *impl_->scanners.at(syspath);
    std::lock_guard lock(impl_->mutex);
    plug.plugged = false;
    // Done under the same lock as clearing `plugged`, so no URB can be submitted in between and
    // stay pending for good. URBs already finished keep their data and status.
    for (Urb& urb : plug.urbs) {
        if (urb.done) continue;
        auto* u = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
        u->status = -ESHUTDOWN;
        u->actual_length = 0;
        urb.done = true;
    }
}

void EmulatedUsb::DenyAccess(const std::string& syspath) {
    ScannerPlug& plug = *impl_->scanners.at(syspath);
    const std::string base = root();
    // The rest of the test bed (with umockdev's event sockets) stays open to every user (a test may
    // give up root to be refused: root opens any node).
    const std::string open_up = "chmod -R a+rwX '" + base + "'";
    // The order matters: the recursive chmod also opens the scanner's node, so the node's own mode
    // is set to 0 afterwards.
    if (std::system(open_up.c_str()) != 0) throw std::runtime_error("chmod of the test bed");
    ::chmod((base + "/dev/" + plug.devnode).c_str(), 0);
}

int EmulatedUsb::submitted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->submitted;
}
int EmulatedUsb::discarded() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->discarded;
}
// True as soon as a read on `pipe` is waiting, also if it was submitted before the call; false
// after `ms` milliseconds. The wait releases the mutex so that the handler can take submissions.
// Pipe 0 never matches, since its URBs finish while being submitted.
bool EmulatedUsb::AwaitPendingRead(int pipe, int ms) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        for (auto& [path, plug] : impl_->scanners)
            for (const Urb& urb : plug->urbs)
                if (urb.pipe == pipe && !urb.done) return true;
        return false;
    });
}

std::string EmulatedUsb::root() const {
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    std::string text = root;
    g_free(root);
    return text;
}

// Returns the path of the usbmisc node, not of the USB device, and that is the path Unplug and
// Replug expect. Port 3 with minor 0 ends in 1-3/1-3:1.0/usbmisc/lp0. The printer is not owned and
// must outlive the bus.
std::string EmulatedUsb::AddPrinter(vprinter::Printer* printer, uint16_t vendor, uint16_t product,
                                    int port, int minor, const std::string& device_id) {
    auto plug = std::make_unique<PrinterPlug>();
    plug->printer = printer;
    plug->device_id = device_id;
    plug->devnode = "usb/lp" + std::to_string(minor);
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
    const std::string interface = usb + "/1-" + std::to_string(port) + ":1.0";
    plug->syspath = interface + "/usbmisc/lp" + std::to_string(minor);
    int devnum;
    {
        std::lock_guard lock(impl_->mutex);
        devnum = impl_->next_devnum++;
    }

    plug->handler = umockdev_ioctl_base_new();
    auto* pair = new std::pair<Impl*, PrinterPlug*>(impl_.get(), plug.get());
    impl_->printer_callbacks.push_back(pair);
    g_signal_connect(plug->handler, "handle-ioctl", G_CALLBACK(Impl::OnPrinterIoctl), pair);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(impl_->testbed, ("/dev/" + plug->devnode).c_str(),
                                       plug->handler, &error)) {
        const std::string message = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("umockdev attach: " + message);
    }

    // The USB device (printer class: one interface, bulk OUT 0x01 and IN 0x82), its
    // interface bound to usblp, and the usbmisc node usblp made for it.
    std::vector<uint8_t> descriptors = DeviceDescriptor(vendor, product, 0);
    const auto config = ConfigDescriptor(0x07, 0x01, 0x02, {0x01, 0x82});
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    char text[4096];
    // Three records divided by blank lines, parents first: the device, its interface, the lp node.
    // Their paths nest, so a program can walk up from the node to the vendor and product ids.
    std::snprintf(text, sizeof text,
                  "P: %s\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                  "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n"
                  "A: busnum=1\\n\nA: devnum=%d\\n\nA: speed=480\\n\n"
                  "H: descriptors=%s\n"
                  "\n"
                  "P: %s\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=usblp\n"
                  "A: bInterfaceClass=07\\n\nA: bInterfaceSubClass=01\\n\n"
                  "A: bInterfaceProtocol=02\\n\nA: ieee1284_id=%s\\n\n"
                  "\n"
                  "P: %s\n"
                  "N: %s\n"
                  "E: SUBSYSTEM=usbmisc\nE: DEVNAME=/dev/%s\nE: MAJOR=180\nE: MINOR=%d\n"
                  "A: dev=180:%d\\n\n",
                  usb.c_str(), vendor, product, devnum, Hex(descriptors).c_str(), interface.c_str(),
                  device_id.c_str(), plug->syspath.c_str(), plug->devnode.c_str(),
                  plug->devnode.c_str(), minor, minor);
    if (!umockdev_testbed_add_from_string(impl_->testbed, text, &error)) {
        const std::string message = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("umockdev: " + message);
    }
    // The class device's link to the interface above it, as the kernel makes it.
    umockdev_testbed_set_attribute_link(impl_->testbed, ("/sys" + plug->syspath).c_str(), "device",
                                        "../..");
    plug->node_file = root() + "/dev/" + plug->devnode;
    // Has to follow the adding of the device, because Plug replaces the node umockdev made with a
    // link to the terminal.
    if (!plug->Plug()) throw std::runtime_error("no pseudo-terminal for the printer node");
    const std::string syspath = plug->syspath;
    // The plug enters the map only once it works. The callback's pointer stays right, as the
    // PrinterPlug itself does not move.
    impl_->printers[syspath] = std::move(plug);
    return syspath;
}

// One total for all printers on the bus.
int EmulatedUsb::printer_soft_resets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->soft_resets;
}

}  // namespace kx72::test
