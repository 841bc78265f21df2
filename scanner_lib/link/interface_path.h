// Device interface paths: the text that names one scanner interface, shaped like
// the paths of the device-setup service ("...#vid_xxxx&pid_yyyy#...#{class}").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx72::link {

// True when `path` names an interface of `product_id`: both "#vid_" and "&pid_"
// must be present, and the four characters after "&pid_" must equal the id as
// four hexadecimal digits, without regard to case. The vendor id is not compared.
// Only the last path component counts (the folder a device folder lives in may
// contain anything).
bool InterfaceMatchesProduct(const std::string& path, int product_id);

// Where a USB interface sits: bus, port chain from the root hub, interface number.
struct UsbLocation {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    uint8_t interface_number = 0;
    bool operator==(const UsbLocation&) const = default;
};

// The interface path the libusb backend makes for a device:
// "usb#vid_2f72&pid_0072&mi_00#3-1.4#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}".
std::string MakeUsbInterfacePath(uint16_t vendor_id, uint16_t product_id,
                                 const UsbLocation& location);
// Reads the location back from such a path (a trailing "/PIPE0n" is ignored).
bool ParseUsbInterfacePath(const std::string& path, UsbLocation* location);

}  // namespace kx72::link
