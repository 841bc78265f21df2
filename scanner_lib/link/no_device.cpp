// A device link without any transport backend: initialising it always works and no
// scanner is ever found, so kxInit returns -1 and the library stays "ready, no device".
#include "link/device_link.h"
#include "result_codes.h"
#include "session.h"

namespace kx72 {

int LoadSetupApi(int /*mode*/) {
    return 1;
}
int KXLIB_Open() {
    return KX_ERR_DEVICE_NOT_FOUND;
}
int KXLIB_Close() {
    isCmdExecutable = 1;
    return 1;
}
int FindKXDevice(const char* /*ini_path*/) {
    return KX_ERR_USB_OPEN;
}

// Never reached: every command runs between a successful KXLIB_Open and KXLIB_Close.
int CMD_Reset() {
    return KX_ERR_DEVICE_NOT_FOUND;
}
int CMD_GetStatus(char*, int) {
    return KX_ERR_DEVICE_NOT_FOUND;
}
int CMD_Inquiry(char*, int) {
    return KX_ERR_DEVICE_NOT_FOUND;
}
int CMD_Eject(int) {
    return KX_ERR_DEVICE_NOT_FOUND;
}
int CMD_GenWrite(const void*, unsigned) {
    return KX_ERR_DEVICE_NOT_FOUND;
}
int CMD_GenRead(void*, unsigned) {
    return KX_ERR_DEVICE_NOT_FOUND;
}
int CMD_GenImage(int, void*, unsigned) {
    return KX_ERR_DEVICE_NOT_FOUND;
}

}  // namespace kx72
