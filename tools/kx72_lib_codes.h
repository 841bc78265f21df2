// The scanner library's numbers that its public header kx72lib.h does not name and the
// command line needs. Everything else comes from kx72lib.h (KXLIB_PARAM_*, KXLIB_FORMAT_*,
// KXLIB_ERR_*, ...), so that no command file repeats a bare number.
#pragma once

#include "include/kx72/kx72lib.h"

namespace kx72::cli::lib {

// COLOURS values 0, 1, 2, 3 and 5 scan one light into a grey image; any other is colour.
inline constexpr bool IsColour(int colours) {
    return colours < KXLIB_COLOUR_WHITE || colours == 4 || colours > KXLIB_COLOUR_GREY5;
}

// Bits of byte 1 of the identity reply (kxGetStatus KXLIB_STATUS_IDENTITY).
inline constexpr int kFrontCameraBit = 0x01;
inline constexpr int kRearCameraBit = 0x02;

// Pockets of kxEject: 1, and 0 for the other one (any value other than 1).
inline constexpr int kPocketMain = 1;
inline constexpr int kPocketOther = 0;

// The multi-page document's page limit (kxMultiPageAppend refuses page 1001 with
// KXLIB_ERR_DOC_POSITION).
inline constexpr int kMaxPdfPages = 1000;

// Byte 1 of the status record (kxGetStatus KXLIB_STATUS_RECORD) in words.
inline constexpr const char* StateText(int state) {
    switch (state) {
        case 0:
            return "idle";
        case 1:
            return "scan started";
        case 2:
            return "scanning, image data coming";
        case 3:
            return "busy";
        case 4:
        case 5:
            return "device status error";
        case 6:
            return "document done";
        case 7:
            return "document position error (jam)";
        default:
            return "device specific";
    }
}

}  // namespace kx72::cli::lib
