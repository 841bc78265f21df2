// Result codes shared by every module of the scanner library.
#pragma once

namespace kx72 {

// Success is positive and every failure negative. 0 is not a member: SetParam returns it for an
// unknown code, so compare with KX_OK instead of testing for non-zero.
enum ResultCode : int {
    KX_OK = 1,  // success
    KX_ERR_DEVICE_NOT_FOUND = -1,
    KX_ERR_FILE_NOT_FOUND = -2,
    KX_ERR_FILE_WRITE = -3,
    KX_ERR_FILE_READ = -4,
    KX_ERR_FILE_OPEN = -5,
    KX_ERR_FONT = -6,
    KX_ERR_DECODE = -7,
    KX_ERR_NOT_IMPLEMENTED = -8,
    KX_ERR_UNSUPPORTED_COMPRESSION = -9,
    KX_ERR_GENERIC = -10,
    KX_ERR_DEVICE_NOT_AVAILABLE = -11,
    KX_ERR_NOT_SUPPORTED = -12,
    KX_ERR_IMAGE_NOT_AVAILABLE = -13,
    KX_ERR_CODELINE_NOT_AVAILABLE = -14,
    KX_ERR_TRACKING = -15,
    KX_ERR_TIMEOUT = -16,
    KX_ERR_DOCUMENT_IN_TRACK = -17,
    KX_ERR_FEEDER_EMPTY = -18,
    KX_ERR_FEEDER_ENABLED = -19,
    KX_ERR_LOG_FILE = -20,
    KX_ERR_DOC_NOT_FOUND = -21,
    KX_ERR_MEMORY = -22,  // queue full, no memory, buffer missing or too small
    KX_ERR_DOC_POSITION = -23,
    KX_ERR_BAD_CONFIGURATION = -24,
    KX_ERR_NOT_INITTED = -98,
    // Also the answer when another call holds the device claim, since both cases fail the same
    // gate.
    KX_ERR_NOT_EXECUTABLE = -99,
    // Argument n gives -(99 + n): ARG2, which SetParam returns for a refused value, is -101.
    KX_ERR_ARG1 = -100,
    KX_ERR_ARG2 = -101,
    KX_ERR_ARG3 = -102,
    KX_ERR_ARG4 = -103,
    KX_ERR_ARG5 = -104,
    KX_ERR_ARG6 = -105,
    KX_ERR_ARG7 = -106,
    KX_ERR_ARG8 = -107,
    KX_ERR_WRITE = -108,
    KX_ERR_READ = -109,
    KX_ERR_USB_WRITE = -110,
    KX_ERR_USB_READ = -111,
    KX_ERR_USB_OPEN = -112,
    KX_ERR_USB_CLOSE = -113,
    KX_ERR_ACK = -116,
};

}  // namespace kx72
