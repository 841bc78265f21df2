// The transport's backend for a device setting: the words of
// common/device_seam/device_choice.h, which the printer wrapper reads the same way.
#include "common/device_seam/device_choice.h"
#include "scanner_lib/link/transport_backend.h"

namespace kx72::link {

std::unique_ptr<Backend> MakeBackend(const std::string& setting) {
    const device::Choice choice = device::ChoiceOf(setting);
    switch (choice.kind) {
        case device::Kind::kHardware:
            return MakeLibusbBackend();
        case device::Kind::kBuiltin:
            return MakeBuiltinBackend();
        case device::Kind::kFolder:
            break;
    }
    return MakeFolderBackend(choice.folder);
}

}  // namespace kx72::link
