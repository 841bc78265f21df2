/*
 * Turns the setting into a device choice; "builtin" must match exactly, so "Builtin" is taken as
 * the name of a device folder.
 */
#include "common/device_seam/device_choice.h"

#include <cstdlib>

namespace kx72::device {

std::string EnvironmentSetting() {
    const char* setting = std::getenv("KX72_VIRTUAL_DEVICE");
    return setting != nullptr ? setting : "";
}

Choice ChoiceOf(const std::string& setting) {
    if (setting.empty()) return {Kind::kHardware, {}};
    if (setting == "builtin") return {Kind::kBuiltin, {}};
    return {Kind::kFolder, setting};
}

}  // namespace kx72::device
