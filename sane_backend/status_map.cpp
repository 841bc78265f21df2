#include "sane_backend/status_map.h"

namespace kx72::sane {

SANE_Status StatusFromResult(int result) {
    if (result > 0) return SANE_STATUS_GOOD;
    switch (result) {
        case -18:  // "Feeder is empty": nothing came to the input in time
            return SANE_STATUS_NO_DOCS;
        case -23:  // "Document position error": the device reported a jam
            return SANE_STATUS_JAMMED;
        case -11:  // another process kept the device
        case -99:  // another call owns the device
            return SANE_STATUS_DEVICE_BUSY;
        case -22:  // queue full, no memory for an image
            return SANE_STATUS_NO_MEM;
        case -12:   // "Feature not supported"
        case -24:   // "Bad Configuration"
        case -101:  // a setting's value refused
            return SANE_STATUS_INVAL;
        default:  // -7 unreadable codeline, -10 device state, -16 timeout, -1 gone, ...
            return SANE_STATUS_IO_ERROR;
    }
}

}  // namespace kx72::sane
