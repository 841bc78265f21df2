// Which device the libraries talk to. The scanner library and the printer wrapper both
// ask here, so that one setting chooses the device for both sides:
//   KX72_VIRTUAL_DEVICE unset or empty  the hardware (libusb for the scanner, usblp for the
//                                        printer)
//   KX72_VIRTUAL_DEVICE=builtin         the virtual device inside this process (the module
//                                        of builtin_module.h)
//   KX72_VIRTUAL_DEVICE=<folder>        the device folder of a running kx72-virtual
// The scanner library also takes the same words from its ini file's VIRTUAL key, which the
// environment overrides. Read at every call: a host (or a test) may change the variable
// between two loads of a library.
#pragma once

#include <string>

namespace kx72::device {

enum class Kind { kHardware, kBuiltin, kFolder };

struct Choice {
    Kind kind = Kind::kHardware;
    std::string folder;  // kFolder only
};

// The setting the environment gives (KX72_VIRTUAL_DEVICE), or "" when it gives none.
std::string EnvironmentSetting();

// The device `setting` names: "" the hardware, "builtin", else a device folder.
Choice ChoiceOf(const std::string& setting);

// The device the environment chooses.
inline Choice ChosenDevice() {
    return ChoiceOf(EnvironmentSetting());
}

}  // namespace kx72::device
