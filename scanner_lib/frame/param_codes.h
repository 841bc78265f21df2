// The codes of kxSetParam as the library names them inside; api/public_constants.cpp
// checks each one against its public KXLIB_PARAM_* name at compile time.
#pragma once

namespace kx72 {

enum ParamCode : int {
    PARAM_COUNTER = 16,
    PARAM_CUT = 17,
    PARAM_FRONT_NAME_FORMAT = 18,
    PARAM_REAR_NAME_FORMAT = 19,
    PARAM_FAST_EJECT = 20,
    PARAM_RESOLUTION = 32,
    PARAM_FRONT_FORMAT = 33,
    PARAM_REAR_FORMAT = 34,
    PARAM_SPEED = 35,
    PARAM_COLOURS = 36,
    PARAM_DIRECTORY = 37,
    PARAM_FRONT_SUBFORMAT = 38,
    PARAM_REAR_SUBFORMAT = 39,
    PARAM_BRIGHTNESS = 40,
    PARAM_JPEG_OPTIMIZE = 41,
    PARAM_WINDOW_ALIGNMENT = 52,
    PARAM_WINDOW_X_START = 53,
    PARAM_WINDOW_Y_START = 54,
    PARAM_WINDOW_X_LEN = 55,
    PARAM_WINDOW_Y_LEN = 56,
    PARAM_CUT_STEP_X = 64,
    PARAM_CUT_STEP_Y = 65,
    PARAM_CUT_THRESHOLD = 66,
    PARAM_CUT_COLOUR_COMPONENT = 67,
    PARAM_WAIT_DOCUMENT_DONE = 80,
    PARAM_MICR_SPACES = 96,
    PARAM_MICR_RETRY = 97,
    PARAM_MICR_FASTHEIGH = 98,
    PARAM_ROTATION = 112,
    PARAM_ROTATION_MIN_WIDTH = 113,
    PARAM_ROTATION_MIN_HEIGHT = 114,
    PARAM_ADJUST_FILE = 4096,
};

// The codes of the fields of adjust record `k` (0..6): mode, Y1, Y2, K1..K3, and entry
// `i` (0..255) of its table; every record 0x200 above the one before.
constexpr int ParamAdjustMode(int k) {
    return 0x1001 + 0x200 * k;
}
constexpr int ParamAdjustY1(int k) {
    return 0x1002 + 0x200 * k;
}
constexpr int ParamAdjustY2(int k) {
    return 0x1003 + 0x200 * k;
}
constexpr int ParamAdjustK1(int k) {
    return 0x1004 + 0x200 * k;
}
constexpr int ParamAdjustK2(int k) {
    return 0x1005 + 0x200 * k;
}
constexpr int ParamAdjustK3(int k) {
    return 0x1006 + 0x200 * k;
}
constexpr int ParamAdjustTable(int k, int i) {
    return 0x1100 + 0x200 * k + i;
}

}  // namespace kx72
