// kxSetParam's codes: one field of GBL_params per code.
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/profile/profile.h"
#include "scanner_lib/frame/name_format.h"
#include "scanner_lib/frame/param_codes.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/frame/result_codes.h"

namespace kx72 {
namespace {

// Integer codes that store a number into an int field, accepted within [min, max].
struct IntCode {
    int code;
    // A pointer to member lets one loop in SetParam write whichever int field the row names.
    int32_t Params::*field;
    int32_t min;
    int32_t max;
};

// With these two bounds the range test in SetParam lets every int32_t value through.
constexpr int32_t kAny_min = INT32_MIN;
constexpr int32_t kAny_max = INT32_MAX;

constexpr IntCode kIntCodes[] = {
    {PARAM_CUT, &Params::CUT, 0, 15},
    {PARAM_FAST_EJECT, &Params::FASTEJECT, 0, 1},
    {PARAM_RESOLUTION, &Params::DPI, kAny_min, kAny_max},
    {PARAM_COLOURS, &Params::COLOURS, kAny_min, kAny_max},
    {PARAM_BRIGHTNESS, &Params::BRIGHTNESS, 50, 150},
    {PARAM_JPEG_OPTIMIZE, &Params::JPEGOPTIMIZE, 0, 1},
    {PARAM_WINDOW_ALIGNMENT, &Params::ALIGNMENT, kAny_min, kAny_max},
    {PARAM_WINDOW_X_START, &Params::XSTART, kAny_min, kAny_max},
    {PARAM_WINDOW_Y_START, &Params::YSTART, kAny_min, kAny_max},
    {PARAM_WINDOW_X_LEN, &Params::XLEN, kAny_min, kAny_max},
    {PARAM_WINDOW_Y_LEN, &Params::YLEN, kAny_min, kAny_max},
    {PARAM_CUT_STEP_X, &Params::CUTSTEPX, 0, 80},
    {PARAM_CUT_STEP_Y, &Params::CUTSTEPY, 0, 80},
    {PARAM_CUT_THRESHOLD, &Params::CUTTHRESHOLD, 0, 255},
    {PARAM_CUT_COLOUR_COMPONENT, &Params::CUTCOLORCOMPONENT, 0, 2},
    {PARAM_WAIT_DOCUMENT_DONE, &Params::WAITINGDOCUMENTDONE, kAny_min, kAny_max},
    {PARAM_MICR_SPACES, &Params::SPACES, kAny_min, kAny_max},
    {PARAM_MICR_RETRY, &Params::RETRY, kAny_min, kAny_max},
    {PARAM_ROTATION, &Params::ROTATION, kAny_min, kAny_max},
    {PARAM_ROTATION_MIN_WIDTH, &Params::WMIN_MM, kAny_min, kAny_max},
    {PARAM_ROTATION_MIN_HEIGHT, &Params::HMIN_MM, kAny_min, kAny_max},
};

// Byte codes: the low 8 bits of the number, then the field's check.
struct ByteCode {
    int code;
    // Yields an address instead of a member pointer, because a member pointer cannot name one
    // element of an array such as Cameras[FRONTIMAGE].
    uint8_t* (*field)(Params&);
    // Returns the byte to store. It has no way to refuse, so byte codes end in KX_OK whatever
    // number was given.
    uint8_t (*check)(uint8_t);
};

uint8_t NoCheck(uint8_t value) {
    return value;
}

constexpr ByteCode kByteCodes[] = {
    {PARAM_FRONT_FORMAT, [](Params& p) { return &p.Cameras[FRONTIMAGE]; }, CheckedFormatCode},
    {PARAM_REAR_FORMAT, [](Params& p) { return &p.Cameras[REARIMAGE]; }, CheckedFormatCode},
    {PARAM_SPEED, [](Params& p) { return &p.SPEED; }, CheckedSpeed},
    {PARAM_FRONT_SUBFORMAT, [](Params& p) { return &p.SUBFORMAT[FRONTIMAGE]; }, NoCheck},
    {PARAM_REAR_SUBFORMAT, [](Params& p) { return &p.SUBFORMAT[REARIMAGE]; }, NoCheck},
};

// The adjust codes of record k: ParamAdjustMode(k) .. ParamAdjustK3(k) and
// ParamAdjustTable(k, 0..255), every record 0x200 above the one before.
constexpr int kAdjustBase = ParamAdjustMode(0) - 1;
constexpr int kAdjustStride = ParamAdjustMode(1) - ParamAdjustMode(0);
// Distance from a record's base to its first table entry: with the base at 0x1000 and the table at
// 0x1100 this is 0x100.
constexpr int kAdjustTableOffset = ParamAdjustTable(0, 0) - kAdjustBase;

// The length is checked before the copy, so at most 79 characters plus the NUL, 80 bytes, are
// written. A refused format leaves the former one in place.
int SetFormatName(int side, const char* value) {
    const size_t length = std::strlen(value);
    if (length < 1 || length > 79 || !IsSafeNameFormat(value)) return KX_ERR_ARG2;
    std::memcpy(GBL_params.FORMATNAME[side], value, length + 1);
    return KX_OK;
}

int SetDirectory(const char* value) {
    const size_t length = std::strlen(value);
    // The test is >= because the NUL needs a byte too. An empty directory is accepted.
    if (length >= sizeof GBL_params.DIRECTORY) return KX_ERR_ARG2;
    std::memcpy(GBL_params.DIRECTORY, value, length + 1);
    return KX_OK;
}

// Never refuses. The field is first reset to "XXXXX", so a value that is not five characters long
// or does not parse to a positive number drops the earlier setting instead of keeping it: "12345"
// is stored, "1234" leaves "XXXXX".
int SetFastHeigh(const char* value) {
    std::memcpy(GBL_params.FASTHEIGH, "XXXXX", 6);
    if (std::strlen(value) == 5 && profile::ParseLeadingInt(value) > 0) {
        std::memcpy(GBL_params.FASTHEIGH, value, 6);
    }
    return KX_OK;
}

// Codes 0x1001..0x1006 and 0x1100..0x11FF, repeated every 0x200 for the seven records.
// Returns 0 when `code` is not an adjust code.
int SetAdjust(int code, const char* value) {
    // Splits the code into a record and a place within it. For 0x1305 the offset is 0x305, which
    // gives record 1 and place 0x105, so table[5] of that record is written.
    const int offset = code - kAdjustBase;
    // Must come before the division, which truncates towards zero: an offset of -1 would give k =
    // 0 and pass for record 0.
    if (offset < 0) return 0;
    const int k = offset / kAdjustStride;
    const int within = offset % kAdjustStride;
    // Keeps the index inside the adjust array; with seven records, 0x1E00 gives k = 7 and is
    // turned away.
    if (k >= ADJ_COUNT) return 0;
    AdjustRecord& record = GBL_params.adjust[k];
    if (within >= kAdjustTableOffset && within < kAdjustTableOffset + 256) {
        record.table[within - kAdjustTableOffset] =
            static_cast<uint8_t>(profile::ParseLeadingInt(value) & 0xFF);
        return KX_OK;
    }
    const int32_t number = profile::ParseLeadingInt(value);
    // Adding the base back maps the place to the matching code of record 0, so one set of labels
    // serves all records: 0x1401 is record 2, place 1, and lands on ParamAdjustMode(0).
    switch (within + kAdjustBase) {
        case ParamAdjustMode(0):
            record.mode = number;
            return KX_OK;
        case ParamAdjustY1(0):
        case ParamAdjustY2(0):
            // Break points index the 256-entry tables: others are refused.
            if (number < 0 || number > 255) return KX_ERR_ARG2;
            (within + kAdjustBase == ParamAdjustY1(0) ? record.Y1 : record.Y2) = number;
            return KX_OK;
        // The K factors are read from the text again with atof, as number holds only an integer.
        // Text without a number gives 0.0, and the decimal point follows the process's locale.
        case ParamAdjustK1(0):
            record.K1 = std::atof(value);
            return KX_OK;
        case ParamAdjustK2(0):
            record.K2 = std::atof(value);
            return KX_OK;
        case ParamAdjustK3(0):
            record.K3 = std::atof(value);
            return KX_OK;
        default:
            // Codes in the gap between the single fields and the table, such as 0x1007, belong to
            // no field and count as unknown.
            return 0;
    }
}

}  // namespace

// Looks the code up in kIntCodes, then in kByteCodes, then among the single cases, and leaves the
// rest to SetAdjust, whose 0 becomes the answer for an unknown code. GBL_params is written without
// a lock here, so the caller must keep other calls away, as the device claim does for kxSetParam.
int SetParam(int code, const char* value) {
    // Checked once for all branches, since the helpers below pass value straight to strlen and
    // atof.
    if (value == nullptr) return KX_ERR_ARG2;
    for (const IntCode& c : kIntCodes) {
        if (c.code != code) continue;
        const int32_t number = profile::ParseLeadingInt(value);
        // Tested before the store, so a refused number, such as 16 for PARAM_CUT, leaves the field
        // as it was.
        if (number < c.min || number > c.max) return KX_ERR_ARG2;
        GBL_params.*c.field = number;
        // The resolution row has open bounds, so the number just stored is replaced here by what
        // CheckedDpi makes of it.
        if (code == PARAM_RESOLUTION) GBL_params.DPI = CheckedDpi(GBL_params.DPI);
        return KX_OK;
    }
    // A number too big for a byte is wrapped, not refused: 258 reaches the check as 2, and -1 as
    // 255.
    for (const ByteCode& c : kByteCodes) {
        if (c.code != code) continue;
        *c.field(GBL_params) =
            c.check(static_cast<uint8_t>(profile::ParseLeadingInt(value) & 0xFF));
        return KX_OK;
    }
    switch (code) {
        case PARAM_COUNTER: {
            const int32_t number = profile::ParseLeadingInt(value);
            // Zero is a valid counter; a negative number is refused and document_counter keeps its
            // value.
            if (number < 0) return KX_ERR_ARG2;
            document_counter = number;
            return KX_OK;
        }
        case PARAM_FRONT_NAME_FORMAT:
            return SetFormatName(FRONTIMAGE, value);
        case PARAM_REAR_NAME_FORMAT:
            return SetFormatName(REARIMAGE, value);
        case PARAM_DIRECTORY:
            return SetDirectory(value);
        case PARAM_MICR_FASTHEIGH:
            return SetFastHeigh(value);
        case PARAM_ADJUST_FILE:
            ReadAdjustSections(value, GBL_params);
            return KX_OK;
        default:
            return SetAdjust(code, value);
    }
}

}  // namespace kx72
