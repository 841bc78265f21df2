// kxSetParam's codes: one field of GBL_params per code.
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "name_format.h"
#include "params.h"
#include "profile/profile.h"
#include "result_codes.h"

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
    {17, &Params::CUT, 0, 15},
    {20, &Params::FASTEJECT, 0, 1},
    {32, &Params::DPI, kAny_min, kAny_max},
    {36, &Params::COLOURS, kAny_min, kAny_max},
    {40, &Params::BRIGHTNESS, 50, 150},
    {52, &Params::ALIGNMENT, kAny_min, kAny_max},
    {53, &Params::XSTART, kAny_min, kAny_max},
    {54, &Params::YSTART, kAny_min, kAny_max},
    {55, &Params::XLEN, kAny_min, kAny_max},
    {56, &Params::YLEN, kAny_min, kAny_max},
    {64, &Params::CUTSTEPX, 0, 80},
    {65, &Params::CUTSTEPY, 0, 80},
    {66, &Params::CUTTHRESHOLD, 0, 255},
    {67, &Params::CUTCOLORCOMPONENT, 0, 2},
    {80, &Params::WAITINGDOCUMENTDONE, kAny_min, kAny_max},
    {96, &Params::SPACES, kAny_min, kAny_max},
    {97, &Params::RETRY, kAny_min, kAny_max},
    {112, &Params::ROTATION, kAny_min, kAny_max},
    {113, &Params::WMIN_MM, kAny_min, kAny_max},
    {114, &Params::HMIN_MM, kAny_min, kAny_max},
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
    {33, [](Params& p) { return &p.Cameras[FRONTIMAGE]; }, CheckedFormatCode},
    {34, [](Params& p) { return &p.Cameras[REARIMAGE]; }, CheckedFormatCode},
    {35, [](Params& p) { return &p.SPEED; }, CheckedSpeed},
    {38, [](Params& p) { return &p.SUBFORMAT[FRONTIMAGE]; }, NoCheck},
    {39, [](Params& p) { return &p.SUBFORMAT[REARIMAGE]; }, NoCheck},
};

constexpr int kAdjustBase = 0x1000;
constexpr int kAdjustStride = 0x200;
constexpr int kAdjustTableOffset = 0x100;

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
    switch (within) {
        case 1:
            record.mode = number;
            return KXLIB_OK;
        case 2:
        case 3:
            // Break points index the 256-entry tables: others are refused.
            if (number < 0 || number > 255) return KX_ERR_ARG2;
            (within == 2 ? record.Y1 : record.Y2) = number;
            return KXLIB_OK;
        case 4:
            record.K1 = std::atof(value);
            return KXLIB_OK;
        case 5:
            record.K2 = std::atof(value);
            return KXLIB_OK;
        case 6:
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
        if (code == 32) GBL_params.DPI = CheckedDpi(GBL_params.DPI);
        return KXLIB_OK;
    }
    for (const ByteCode& c : kByteCodes) {
        if (c.code != code) continue;
        *c.field(GBL_params) =
            c.check(static_cast<uint8_t>(profile::ParseLeadingInt(value) & 0xFF));
        return KXLIB_OK;
    }
    switch (code) {
        case 16: {
            const int32_t number = profile::ParseLeadingInt(value);
            if (number < 0) return KX_ERR_ARG2;
            document_counter = number;
            return KXLIB_OK;
        }
        case 18:
            return SetFormatName(FRONTIMAGE, value);
        case 19:
            return SetFormatName(REARIMAGE, value);
        case 37:
            return SetDirectory(value);
        case 98:
            return SetFastHeigh(value);
        case 4096:
            ReadAdjustSections(value, GBL_params);
            return KXLIB_OK;
        default:
            return SetAdjust(code, value);
    }
}

}  // namespace kx72
