#include "printer_wrap/device_node.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/device_seam/builtin_module.h"
#include "common/device_seam/device_choice.h"
#include "common/fileio/trusted_path.h"
#include "common/platform/unix_socket.h"
#include "common/platform/usb_ids.h"
#include "printer_wrap/wrap_log.h"
#include "printer_wrap/wrap_testing.h"
#include "virtual_device/printer/printer_host.h"

namespace kx72::wrap::device {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBuiltinNode = "builtin:printer";
// usblp's soft reset (its ioctl number 7 in the 'P' group, no argument).
constexpr unsigned long kUsblpSoftReset = _IOC(_IOC_NONE, 'P', 7, 0);
// Port status of a virtual printer that is there: selected, no error.
constexpr unsigned char kVirtualPortStatus = 0x18;
// How long kx72-virtual may take to hand out its printer's end of the cable.
constexpr int kHandOutWaitMs = 5000;

struct DiscoveryRoots {
    std::mutex mutex;
    std::string sysfs_class = "/sys/class/usbmisc";
    std::string dev_folder = "/dev/usb";
};

// Made on first use: discovery already runs while the library is being loaded.
DiscoveryRoots& roots() {
    static DiscoveryRoots instance;
    return instance;
}

std::string id_suffix(const std::string& vendor, const std::string& product) {
    return "#vid_" + vendor + "&pid_" + product;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

std::string virtual_suffix() {
    return id_suffix(hex4(kx72::usb_ids::kVendor), hex4(kx72::usb_ids::kPrinterIds[0]));
}

std::string read_word(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// lp0, lp1, ... in number order; the ids come from the USB device above the interface.
std::vector<std::string> discover_usblp() {
    std::string root, dev;
    {
        std::lock_guard lock(roots().mutex);
        root = roots().sysfs_class;
        dev = roots().dev_folder;
    }
    std::vector<std::pair<long, std::string>> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 3 || name.compare(0, 2, "lp") != 0 ||
            name.find_first_not_of("0123456789", 2) != std::string::npos) {
            continue;
        }
        std::string path = dev + "/" + name;
        std::error_code link_error;
        const fs::path interface = fs::canonical(entry.path() / "device", link_error);
        if (!link_error) {
            const std::string vendor = read_word(interface.parent_path() / "idVendor");
            const std::string product = read_word(interface.parent_path() / "idProduct");
            if (!vendor.empty() && !product.empty()) path += id_suffix(vendor, product);
        }
        found.emplace_back(std::strtol(name.c_str() + 2, nullptr, 10), path);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

// True when `why` (a reason of common/fileio/trusted_path.h) is empty; otherwise it goes
// to the debug output.
bool trusted(const std::string& why) {
    if (why.empty()) return true;
    log_trace("device_node", __LINE__, "device folder not used: %s", why.c_str());
    return false;
}

// The printer socket of a kx72-virtual folder, when neither the folder nor the socket
// can have been made or swapped by another user.
bool trusted_printer_socket(const std::string& node) {
    const std::string folder = node.substr(0, node.rfind('/'));
    return trusted(fileio::WhyUntrustedFolder(folder.empty() ? "/" : folder)) &&
           trusted(fileio::WhyUntrustedEntry(node));
}

bool is_socket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The builtin device module, loaded on first use; null (the reason in the debug output)
// when it cannot be.
kx72::device::BuiltinDevice* builtin_device() {
    std::string why;
    kx72::device::BuiltinDevice* device = kx72::device::LoadBuiltinDevice(&why);
    if (device == nullptr) log_trace("device_node", __LINE__, "%s", why.c_str());
    return device;
}

bool make_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool is_character_device(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
}

// A virtual printer is there while its end of the socket is open.
bool socket_alive(int fd) {
    pollfd probe{fd, POLLOUT, 0};
    return ::poll(&probe, 1, 0) >= 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace

std::vector<std::string> discover() {
    const kx72::device::Choice choice = kx72::device::ChosenDevice();
    switch (choice.kind) {
        case kx72::device::Kind::kHardware:
            return discover_usblp();
        case kx72::device::Kind::kBuiltin: {
            kx72::device::BuiltinDevice* device = builtin_device();
            if (device == nullptr || !device->PrinterPresent()) return {};
            return {kBuiltinNode + virtual_suffix()};
        }
        case kx72::device::Kind::kFolder:
            break;
    }
    const std::string node = choice.folder + "/" + kx72::vprinter::kPrinterNodeName;
    if (!is_socket(node) || !trusted_printer_socket(node)) return {};
    return {node + virtual_suffix()};
}

int open_node(const std::string& listed_path) {
    const std::string node = listed_path.substr(0, listed_path.rfind('#'));
    int fd;
    if (node == kBuiltinNode) {
        kx72::device::BuiltinDevice* device = builtin_device();
        fd = device != nullptr ? device->ConnectPrinter() : -1;
    } else if (is_socket(node)) {
        // kx72-virtual hands out its printer's end of the cable over the connection; only
        // a daemon of this user or root is asked.
        const int connection = trusted_printer_socket(node) ? platform::ConnectUnix(node) : -1;
        fd = connection >= 0 && trusted(fileio::WhyUntrustedPeer(connection, node))
                 ? platform::ReceiveDescriptor(connection, kHandOutWaitMs)
                 : -1;
        if (connection >= 0) ::close(connection);
    } else {
        fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    }
    if (fd >= 0 && !make_non_blocking(fd)) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

void stop_builtin() {
    if (kx72::device::BuiltinDevice* device = kx72::device::LoadedBuiltinDevice())
        device->StopPrinter();
}

bool soft_reset(int fd) {
    if (is_character_device(fd)) return ::ioctl(fd, kUsblpSoftReset) == 0;
    return socket_alive(fd);
}

bool port_status(int fd, unsigned char* status) {
    if (is_character_device(fd)) {
        int value = 0;
        if (::ioctl(fd, LPGETSTATUS, &value) != 0) return false;
        *status = static_cast<unsigned char>(value);
        return true;
    }
    if (!socket_alive(fd)) return false;
    *status = kVirtualPortStatus;
    return true;
}

}  // namespace kx72::wrap::device

namespace kx72::wrap::testing {
void SetDiscoveryRoots(const std::string& sysfs_class, const std::string& dev_folder) {
    std::lock_guard lock(device::roots().mutex);
    device::roots().sysfs_class = sysfs_class;
    device::roots().dev_folder = dev_folder;
}

vprinter::PrinterHost& BuiltinPrinter() {
    std::string why;
    kx72::device::BuiltinDevice* device = kx72::device::LoadBuiltinDevice(&why);
    if (device == nullptr) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::abort();
    }
    return device->Printer();
}
}  // namespace kx72::wrap::testing
