/*
 * Converts between a USB location and the one-line text that names a scanner interface, and tests
 * such a text for a product id. The maker lays out ids, interface number, bus and port chain in a
 * fixed order; the parser walks the same order from "&mi_" onwards, so a change to one needs the
 * same change in the other. None of the functions keeps state or touches a device.
 */
#include "scanner_lib/link/interface_path.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/platform/usb_ids.h"

namespace kx72::link {

bool InterfaceMatchesProduct(const std::string& path, int product_id) {
    const std::string name =
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const auto pid = name.find("&pid_");
    const auto vid = name.find("#vid_");
    if (pid == std::string::npos || vid == std::string::npos) return false;
    // Each marker is 5 characters and needs 4 more behind it, hence 9; this also keeps the digit
    // loop inside the string.
    if (name.size() < pid + 9 || name.size() < vid + 9) return false;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "%04x", static_cast<unsigned>(product_id) & 0xFFFFu);
    for (int i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(name[pid + 5 + static_cast<std::size_t>(i)])) !=
            wanted[i])
            return false;
    return true;
}

std::string MakeUsbInterfacePath(uint16_t vendor_id, uint16_t product_id,
                                 const UsbLocation& location) {
    char head[64];
    std::snprintf(head, sizeof head, "usb#vid_%04x&pid_%04x&mi_%02x#%u-", vendor_id, product_id,
                  location.interface_number, location.bus);
    std::string path = head;
    for (std::size_t i = 0; i < location.ports.size(); ++i) {
        if (i) path += '.';
        path += std::to_string(location.ports[i]);
    }
    return path + usb_ids::kScannerClassSuffix;
}

bool ParseUsbInterfacePath(const std::string& path, UsbLocation* location) {
    const auto mi = path.find("&mi_");
    if (mi == std::string::npos) return false;
    const auto hash = path.find('#', mi);
    if (hash == std::string::npos) return false;
    char* end = nullptr;
    const char* text = path.c_str();
    const long interface_number = std::strtol(text + mi + 4, &end, 16);
    // strtol must stop exactly at the '#': "&mi_00#" gives 0, while "&mi_0g#" stops early and is
    // refused.
    if (end != text + hash || interface_number < 0 || interface_number > 255) return false;
    const long bus = std::strtol(text + hash + 1, &end, 10);
    if (*end != '-' || bus < 0 || bus > 255) return false;
    UsbLocation parsed;
    parsed.bus = static_cast<uint8_t>(bus);
    parsed.interface_number = static_cast<uint8_t>(interface_number);
    const char* p = end + 1;
    while (true) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        const long port = std::strtol(p, &end, 10);
        // At most 7 ports are taken; an eighth refuses the path.
        if (port < 0 || port > 255 || parsed.ports.size() >= 7) return false;
        parsed.ports.push_back(static_cast<uint8_t>(port));
        if (*end != '.') break;
        p = end + 1;
    }
    // Only the suffix's own length is compared, which is how a pipe name after it goes unnoticed.
    if (std::strncmp(end, usb_ids::kScannerClassSuffix,
                     std::strlen(usb_ids::kScannerClassSuffix)) != 0)
        return false;
    *location = parsed;
    return true;
}

}  // namespace kx72::link
