// The process-wide parameter block: every setting that shapes a scan.
// Filled by kxInit from kx72lib.ini, changed by kxSetParam; the scan loop takes a
// per-document copy. No lock: kxSetParam is refused while a scan runs.
#pragma once

#include <atomic>
#include <cstdint>

namespace kx72 {

inline constexpr int FRONTIMAGE = 0;
inline constexpr int REARIMAGE = 1;

// Index of the seven tone adjustment records.
enum AdjustIndex : int {
    ADJ_ALL = 0,  // ADJUST
    ADJ_FR = 1,
    ADJ_FG = 2,
    ADJ_FB = 3,
    ADJ_BR = 4,
    ADJ_BG = 5,
    ADJ_BB = 6,
    ADJ_COUNT = 7,
};

struct AdjustRecord {
    int32_t mode = 0;  // 0 none, 1 explicit table, 2 curve
    uint8_t table[256] = {};
    int32_t Y1 = 0, Y2 = 0;         // curve break points, 0..255
    double K1 = 0, K2 = 0, K3 = 0;  // curve exponents
};

struct Params {
    int32_t DPI = 0;
    uint8_t Cameras[2] = {};  // file format code per side; 0 = side not captured
    uint8_t SPEED = 0;
    int32_t COLOURS = 0;  // 0,1,2,3,5: one light colour, grey image; other: colour
    int32_t CUT = 0;
    int32_t FASTEJECT = 0;
    uint8_t SUBFORMAT[2] = {};
    int32_t WAITINGDOCUMENTDONE = 0;  // ms
    int32_t CUTSTEPX = 0;
    int32_t CUTSTEPY = 0;
    int32_t CUTTHRESHOLD = 0;
    int32_t CUTCOLORCOMPONENT = 0;
    int32_t REALVERTICALDPI = 0;
    int32_t TIFFPHOTOMETRIC = 0;
    int32_t JPEGOPTIMIZE = 0;  // 1: JPEG files get Huffman tables made for the picture
    int32_t XSTART = 0, YSTART = 0, XLEN = 0, YLEN = 0;  // mm
    int32_t ALIGNMENT = 0;
    char FORMATNAME[2][80] = {};  // file name pattern per side
    char DIRECTORY[512] = {};
    int32_t SPACES = 0;
    int32_t RETRY = 0;
    char FASTHEIGH[6] = {};
    int32_t BRIGHTNESS = 0;  // percent
    int32_t ROTATION = 0;    // degrees
    int32_t WMIN_MM = 0, HMIN_MM = 0;
    int32_t Cmc7OnlyRead = 0;
    AdjustRecord adjust[ADJ_COUNT] = {};
};

// True for the COLOURS values that give an 8-bit grey image.
constexpr bool IsGreyColours(int colours) {
    return colours == 0 || colours == 1 || colours == 2 || colours == 3 || colours == 5;
}

extern Params GBL_params;

// Built-in defaults: kxInit clears the block and loads these before it looks for the
// device.
void LoadBuiltinDefaults(Params& params);

// The checks applied after reading a value (file or kxSetParam): a format code above 10
// becomes 2, SPEED above 1 becomes 0, a DPI not in the supported list becomes 300.
uint8_t CheckedFormatCode(uint8_t code);
uint8_t CheckedSpeed(uint8_t speed);
int32_t CheckedDpi(int32_t dpi);

// Clears `GBL_params` and reads every key of `path` into it (missing keys take their
// defaults), then the seven adjust sections. Always returns 1. Unsafe file name formats
// fall back to the defaults, an over-long DIRECTORY is cut and Y1/Y2 are clamped to
// 0..255, each with a level 1 trace.
int KX72_InitParameters(const char* path);

// Reads the seven adjust sections (ADJUST, ADJUST_FR ... ADJUST_BB) of `path` into
// `params.adjust`. A section whose MODE is not 1 or 2 leaves its record at mode 0 with
// its other fields untouched.
void ReadAdjustSections(const char* path, Params& params);

// The document counter: the next scanned document gets this value plus 1. Set by
// kxSetParam code 16, advanced by the scan engine; 0 at load, not reset by kxInit.
extern std::atomic<int32_t> document_counter;

// Changes one field of `GBL_params` (the body of kxSetParam after its gate check).
// 1 accepted, -101 value refused or null (nothing changed), 0 unknown code.
int SetParam(int code, const char* value);

}  // namespace kx72
