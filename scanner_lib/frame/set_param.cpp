// kxSetParam's codes: one field of GBL_params per code.
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/profile/profile.h"
#include "scanner_lib/api/kx72lib.h"
#include "scanner_lib/frame/name_format.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/frame/result_codes.h"

namespace kx72 {
namespace {

// Integer codes that store a number into an int field, accepted within [min, max].
struct IntCode {
    int code;
    int32_t Params::*field;
    int32_t min;
    int32_t max;
};

constexpr int32_t kAny_min = INT32_MIN;
constexpr int32_t kAny_max = INT32_MAX;

constexpr IntCode kIntCodes[] = {
    {KXLIB_PARAM_CUT, &Params::CUT, 0, 15},
    {KXLIB_PARAM_FAST_EJECT, &Params::FASTEJECT, 0, 1},
    {KXLIB_PARAM_RESOLUTION, &Params::DPI, kAny_min, kAny_max},
    {KXLIB_PARAM_COLOURS, &Params::COLOURS, kAny_min, kAny_max},
    {KXLIB_PARAM_BRIGHTNESS, &Params::BRIGHTNESS, 50, 150},
    {KXLIB_PARAM_WINDOW_ALIGNMENT, &Params::ALIGNMENT, kAny_min, kAny_max},
    {KXLIB_PARAM_WINDOW_X_START, &Params::XSTART, kAny_min, kAny_max},
    {KXLIB_PARAM_WINDOW_Y_START, &Params::YSTART, kAny_min, kAny_max},
    {KXLIB_PARAM_WINDOW_X_LEN, &Params::XLEN, kAny_min, kAny_max},
    {KXLIB_PARAM_WINDOW_Y_LEN, &Params::YLEN, kAny_min, kAny_max},
    {KXLIB_PARAM_CUT_STEP_X, &Params::CUTSTEPX, 0, 80},
    {KXLIB_PARAM_CUT_STEP_Y, &Params::CUTSTEPY, 0, 80},
    {KXLIB_PARAM_CUT_THRESHOLD, &Params::CUTTHRESHOLD, 0, 255},
    {KXLIB_PARAM_CUT_COLOUR_COMPONENT, &Params::CUTCOLORCOMPONENT, 0, 2},
    {KXLIB_PARAM_WAIT_DOCUMENT_DONE, &Params::WAITINGDOCUMENTDONE, kAny_min, kAny_max},
    {KXLIB_PARAM_MICR_SPACES, &Params::SPACES, kAny_min, kAny_max},
    {KXLIB_PARAM_MICR_RETRY, &Params::RETRY, kAny_min, kAny_max},
    {KXLIB_PARAM_ROTATION, &Params::ROTATION, kAny_min, kAny_max},
    {KXLIB_PARAM_ROTATION_MIN_WIDTH, &Params::WMIN_MM, kAny_min, kAny_max},
    {KXLIB_PARAM_ROTATION_MIN_HEIGHT, &Params::HMIN_MM, kAny_min, kAny_max},
};

// Byte codes: the low 8 bits of the number, then the field's check.
struct ByteCode {
    int code;
    uint8_t* (*field)(Params&);
    uint8_t (*check)(uint8_t);
};

uint8_t NoCheck(uint8_t value) {
    return value;
}

constexpr ByteCode kByteCodes[] = {
    {KXLIB_PARAM_FRONT_FORMAT, [](Params& p) { return &p.Cameras[FRONTIMAGE]; }, CheckedFormatCode},
    {KXLIB_PARAM_REAR_FORMAT, [](Params& p) { return &p.Cameras[REARIMAGE]; }, CheckedFormatCode},
    {KXLIB_PARAM_SPEED, [](Params& p) { return &p.SPEED; }, CheckedSpeed},
    {KXLIB_PARAM_FRONT_SUBFORMAT, [](Params& p) { return &p.SUBFORMAT[FRONTIMAGE]; }, NoCheck},
    {KXLIB_PARAM_REAR_SUBFORMAT, [](Params& p) { return &p.SUBFORMAT[REARIMAGE]; }, NoCheck},
};

// The adjust codes of record k: KXLIB_PARAM_ADJUST_MODE(k) .. _K3(k) and
// KXLIB_PARAM_ADJUST_TABLE(k, 0..255), every record 0x200 above the one before.
constexpr int kAdjustBase = KXLIB_PARAM_ADJUST_MODE(0) - 1;
constexpr int kAdjustStride = KXLIB_PARAM_ADJUST_MODE(1) - KXLIB_PARAM_ADJUST_MODE(0);
constexpr int kAdjustTableOffset = KXLIB_PARAM_ADJUST_TABLE(0, 0) - kAdjustBase;

int SetFormatName(int side, const char* value) {
    const size_t length = std::strlen(value);
    if (length < 1 || length > 79 || !IsSafeNameFormat(value)) return KX_ERR_ARG2;
    std::memcpy(GBL_params.FORMATNAME[side], value, length + 1);
    return KXLIB_OK;
}

int SetDirectory(const char* value) {
    const size_t length = std::strlen(value);
    if (length >= sizeof GBL_params.DIRECTORY) return KX_ERR_ARG2;
    std::memcpy(GBL_params.DIRECTORY, value, length + 1);
    return KXLIB_OK;
}

int SetFastHeigh(const char* value) {
    std::memcpy(GBL_params.FASTHEIGH, "XXXXX", 6);
    if (std::strlen(value) == 5 && profile::ParseLeadingInt(value) > 0) {
        std::memcpy(GBL_params.FASTHEIGH, value, 6);
    }
    return KXLIB_OK;
}

// Codes 0x1001..0x1006 and 0x1100..0x11FF, repeated every 0x200 for the seven records.
// Returns 0 when `code` is not an adjust code.
int SetAdjust(int code, const char* value) {
    const int offset = code - kAdjustBase;
    if (offset < 0) return 0;
    const int k = offset / kAdjustStride;
    const int within = offset % kAdjustStride;
    if (k >= ADJ_COUNT) return 0;
    AdjustRecord& record = GBL_params.adjust[k];
    if (within >= kAdjustTableOffset && within < kAdjustTableOffset + 256) {
        record.table[within - kAdjustTableOffset] =
            static_cast<uint8_t>(profile::ParseLeadingInt(value) & 0xFF);
        return KXLIB_OK;
    }
    const int32_t number = profile::ParseLeadingInt(value);
    switch (within + kAdjustBase) {
        case KXLIB_PARAM_ADJUST_MODE(0):
            record.mode = number;
            return KXLIB_OK;
        case KXLIB_PARAM_ADJUST_Y1(0):
        case KXLIB_PARAM_ADJUST_Y2(0):
            // Break points index the 256-entry tables: others are refused.
            if (number < 0 || number > 255) return KX_ERR_ARG2;
            (within + kAdjustBase == KXLIB_PARAM_ADJUST_Y1(0) ? record.Y1 : record.Y2) = number;
            return KXLIB_OK;
        case KXLIB_PARAM_ADJUST_K1(0):
            record.K1 = std::atof(value);
            return KXLIB_OK;
        case KXLIB_PARAM_ADJUST_K2(0):
            record.K2 = std::atof(value);
            return KXLIB_OK;
        case KXLIB_PARAM_ADJUST_K3(0):
            record.K3 = std::atof(value);
            return KXLIB_OK;
        default:
            return 0;
    }
}

}  // namespace

int SetParam(int code, const char* value) {
    if (value == nullptr) return KX_ERR_ARG2;
    for (const IntCode& c : kIntCodes) {
        if (c.code != code) continue;
        const int32_t number = profile::ParseLeadingInt(value);
        if (number < c.min || number > c.max) return KX_ERR_ARG2;
        GBL_params.*c.field = number;
        if (code == KXLIB_PARAM_RESOLUTION) GBL_params.DPI = CheckedDpi(GBL_params.DPI);
        return KXLIB_OK;
    }
    for (const ByteCode& c : kByteCodes) {
        if (c.code != code) continue;
        *c.field(GBL_params) =
            c.check(static_cast<uint8_t>(profile::ParseLeadingInt(value) & 0xFF));
        return KXLIB_OK;
    }
    switch (code) {
        case KXLIB_PARAM_COUNTER: {
            const int32_t number = profile::ParseLeadingInt(value);
            if (number < 0) return KX_ERR_ARG2;
            document_counter = number;
            return KXLIB_OK;
        }
        case KXLIB_PARAM_FRONT_NAME_FORMAT:
            return SetFormatName(FRONTIMAGE, value);
        case KXLIB_PARAM_REAR_NAME_FORMAT:
            return SetFormatName(REARIMAGE, value);
        case KXLIB_PARAM_DIRECTORY:
            return SetDirectory(value);
        case KXLIB_PARAM_MICR_FASTHEIGH:
            return SetFastHeigh(value);
        case KXLIB_PARAM_ADJUST_FILE:
            ReadAdjustSections(value, GBL_params);
            return KXLIB_OK;
        default:
            return SetAdjust(code, value);
    }
}

}  // namespace kx72
