// The numbers kx72lib.h names for hosts are the numbers the library works with: each
// internal value is checked against its public name here, at compile time.
#include <type_traits>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/engine/doc_queue.h"
#include "scanner_lib/files/image_files.h"
#include "scanner_lib/frame/error_table.h"
#include "scanner_lib/frame/param_codes.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/imaging/side_image.h"

namespace kx72 {
namespace {

// Pairs each number used inside the library with the one published to hosts and compares them
// while compiling, so a mismatch stops the build and nothing runs in the finished library. Tables
// of pairs go through AllEqual, the computed adjust codes through a loop of their own, and single
// values, buffer sizes and the callback type through direct assertions. Only what is listed is
// compared, so a new public constant needs its own row or assertion here.
struct CodePair {
    int internal;
    int published;
};

// Stops at the first unequal pair. The answer covers the whole table, so a failed assertion names
// the table but not the row. A count of 0 would give true.
constexpr bool AllEqual(const CodePair* pairs, int count) {
    for (int i = 0; i < count; ++i) {
        if (pairs[i].internal != pairs[i].published) return false;
    }
    return true;
}

// Exports return the internal codes untranslated; GuardedExport, for example, returns
// KX_ERR_MEMORY directly. Both columns must therefore hold the same number, or a host would read
// one failure as another.
constexpr CodePair kResultCodes[] = {
    {KX_OK, KXLIB_OK},
    {KX_ERR_DEVICE_NOT_FOUND, KXLIB_ERR_DEVICE_NOT_FOUND},
    {KX_ERR_FILE_NOT_FOUND, KXLIB_ERR_FILE_NOT_FOUND},
    {KX_ERR_FILE_WRITE, KXLIB_ERR_FILE_WRITE},
    {KX_ERR_FILE_READ, KXLIB_ERR_FILE_READ},
    {KX_ERR_FILE_OPEN, KXLIB_ERR_FILE_OPEN},
    {KX_ERR_FONT, KXLIB_ERR_FONT},
    {KX_ERR_DECODE, KXLIB_ERR_DECODE},
    {KX_ERR_NOT_IMPLEMENTED, KXLIB_ERR_NOT_IMPLEMENTED},
    {KX_ERR_UNSUPPORTED_COMPRESSION, KXLIB_ERR_UNSUPPORTED_COMPRESSION},
    {KX_ERR_GENERIC, KXLIB_ERR_GENERIC},
    {KX_ERR_DEVICE_NOT_AVAILABLE, KXLIB_ERR_DEVICE_NOT_AVAILABLE},
    {KX_ERR_NOT_SUPPORTED, KXLIB_ERR_NOT_SUPPORTED},
    {KX_ERR_IMAGE_NOT_AVAILABLE, KXLIB_ERR_IMAGE_NOT_AVAILABLE},
    {KX_ERR_CODELINE_NOT_AVAILABLE, KXLIB_ERR_CODELINE_NOT_AVAILABLE},
    {KX_ERR_TRACKING, KXLIB_ERR_TRACKING},
    {KX_ERR_TIMEOUT, KXLIB_ERR_TIMEOUT},
    {KX_ERR_DOCUMENT_IN_TRACK, KXLIB_ERR_DOCUMENT_IN_TRACK},
    {KX_ERR_FEEDER_EMPTY, KXLIB_ERR_FEEDER_EMPTY},
    {KX_ERR_FEEDER_ENABLED, KXLIB_ERR_FEEDER_ENABLED},
    {KX_ERR_LOG_FILE, KXLIB_ERR_LOG_FILE},
    {KX_ERR_DOC_NOT_FOUND, KXLIB_ERR_DOC_NOT_FOUND},
    {KX_ERR_MEMORY, KXLIB_ERR_MEMORY},
    {KX_ERR_DOC_POSITION, KXLIB_ERR_DOC_POSITION},
    {KX_ERR_BAD_CONFIGURATION, KXLIB_ERR_BAD_CONFIGURATION},
    {KX_ERR_NOT_INITTED, KXLIB_ERR_NOT_INITTED},
    {KX_ERR_NOT_EXECUTABLE, KXLIB_ERR_NOT_EXECUTABLE},
    {KX_ERR_ARG1, KXLIB_ERR_ARG1},
    {KX_ERR_ARG2, KXLIB_ERR_ARG2},
    {KX_ERR_ARG3, KXLIB_ERR_ARG3},
    {KX_ERR_ARG4, KXLIB_ERR_ARG4},
    {KX_ERR_ARG5, KXLIB_ERR_ARG5},
    {KX_ERR_ARG6, KXLIB_ERR_ARG6},
    {KX_ERR_ARG7, KXLIB_ERR_ARG7},
    {KX_ERR_ARG8, KXLIB_ERR_ARG8},
    {KX_ERR_WRITE, KXLIB_ERR_WRITE},
    {KX_ERR_READ, KXLIB_ERR_READ},
    {KX_ERR_USB_WRITE, KXLIB_ERR_USB_WRITE},
    {KX_ERR_USB_READ, KXLIB_ERR_USB_READ},
    {KX_ERR_USB_OPEN, KXLIB_ERR_USB_OPEN},
    {KX_ERR_USB_CLOSE, KXLIB_ERR_USB_CLOSE},
    {KX_ERR_ACK, KXLIB_ERR_ACK},
};
// The row count is the table's size divided by that of one row, so an added row is checked without
// touching this line.
static_assert(AllEqual(kResultCodes, sizeof kResultCodes / sizeof kResultCodes[0]));

// These are the codes a host hands to kxSetParam. Programs already built carry the published
// number, so changing both columns together would pass this check and still break them.
constexpr CodePair kParamCodes[] = {
    {PARAM_COUNTER, KXLIB_PARAM_COUNTER},
    {PARAM_CUT, KXLIB_PARAM_CUT},
    {PARAM_FRONT_NAME_FORMAT, KXLIB_PARAM_FRONT_NAME_FORMAT},
    {PARAM_REAR_NAME_FORMAT, KXLIB_PARAM_REAR_NAME_FORMAT},
    {PARAM_FAST_EJECT, KXLIB_PARAM_FAST_EJECT},
    {PARAM_RESOLUTION, KXLIB_PARAM_RESOLUTION},
    {PARAM_FRONT_FORMAT, KXLIB_PARAM_FRONT_FORMAT},
    {PARAM_REAR_FORMAT, KXLIB_PARAM_REAR_FORMAT},
    {PARAM_SPEED, KXLIB_PARAM_SPEED},
    {PARAM_COLOURS, KXLIB_PARAM_COLOURS},
    {PARAM_DIRECTORY, KXLIB_PARAM_DIRECTORY},
    {PARAM_FRONT_SUBFORMAT, KXLIB_PARAM_FRONT_SUBFORMAT},
    {PARAM_REAR_SUBFORMAT, KXLIB_PARAM_REAR_SUBFORMAT},
    {PARAM_BRIGHTNESS, KXLIB_PARAM_BRIGHTNESS},
    {PARAM_JPEG_OPTIMIZE, KXLIB_PARAM_JPEG_OPTIMIZE},
    {PARAM_WINDOW_ALIGNMENT, KXLIB_PARAM_WINDOW_ALIGNMENT},
    {PARAM_WINDOW_X_START, KXLIB_PARAM_WINDOW_X_START},
    {PARAM_WINDOW_Y_START, KXLIB_PARAM_WINDOW_Y_START},
    {PARAM_WINDOW_X_LEN, KXLIB_PARAM_WINDOW_X_LEN},
    {PARAM_WINDOW_Y_LEN, KXLIB_PARAM_WINDOW_Y_LEN},
    {PARAM_CUT_STEP_X, KXLIB_PARAM_CUT_STEP_X},
    {PARAM_CUT_STEP_Y, KXLIB_PARAM_CUT_STEP_Y},
    {PARAM_CUT_THRESHOLD, KXLIB_PARAM_CUT_THRESHOLD},
    {PARAM_CUT_COLOUR_COMPONENT, KXLIB_PARAM_CUT_COLOUR_COMPONENT},
    {PARAM_WAIT_DOCUMENT_DONE, KXLIB_PARAM_WAIT_DOCUMENT_DONE},
    {PARAM_MICR_SPACES, KXLIB_PARAM_MICR_SPACES},
    {PARAM_MICR_RETRY, KXLIB_PARAM_MICR_RETRY},
    {PARAM_MICR_FASTHEIGH, KXLIB_PARAM_MICR_FASTHEIGH},
    {PARAM_ROTATION, KXLIB_PARAM_ROTATION},
    {PARAM_ROTATION_MIN_WIDTH, KXLIB_PARAM_ROTATION_MIN_WIDTH},
    {PARAM_ROTATION_MIN_HEIGHT, KXLIB_PARAM_ROTATION_MIN_HEIGHT},
    {PARAM_ADJUST_FILE, KXLIB_PARAM_ADJUST_FILE},
};
static_assert(AllEqual(kParamCodes, sizeof kParamCodes / sizeof kParamCodes[0]));

// The adjust codes of every record, each field and the first and last table entries.
constexpr bool AdjustCodesMatch() {
    // The published record numbers bound the loop, and the same k goes to both sides. This relies
    // on the records being numbered without gaps from KXLIB_ADJUST_ALL up to
    // KXLIB_ADJUST_REAR_BLUE; kAdjustRecords below ties those numbers to the internal ones.
    for (int k = KXLIB_ADJUST_ALL; k <= KXLIB_ADJUST_REAR_BLUE; ++k) {
        // For the table only entries 0 and 255 are compared, which is enough as long as both sides
        // number the entries evenly in between.
        if (ParamAdjustMode(k) != KXLIB_PARAM_ADJUST_MODE(k) ||
            ParamAdjustY1(k) != KXLIB_PARAM_ADJUST_Y1(k) ||
            ParamAdjustY2(k) != KXLIB_PARAM_ADJUST_Y2(k) ||
            ParamAdjustK1(k) != KXLIB_PARAM_ADJUST_K1(k) ||
            ParamAdjustK2(k) != KXLIB_PARAM_ADJUST_K2(k) ||
            ParamAdjustK3(k) != KXLIB_PARAM_ADJUST_K3(k) ||
            ParamAdjustTable(k, 0) != KXLIB_PARAM_ADJUST_TABLE(k, 0) ||
            ParamAdjustTable(k, 255) != KXLIB_PARAM_ADJUST_TABLE(k, 255)) {
            return false;
        }
    }
    return true;
}
static_assert(AdjustCodesMatch());

constexpr CodePair kFormats[] = {
    {FMT_NONE, KXLIB_FORMAT_NONE},
    {FMT_RAW, KXLIB_FORMAT_RAW},
    {FMT_BMP, KXLIB_FORMAT_BMP},
    {FMT_TIFF_G4, KXLIB_FORMAT_TIFF_G4},
    {FMT_JPEG, KXLIB_FORMAT_JPEG},
    {FMT_BMP16, KXLIB_FORMAT_BMP16},
    {FMT_TIFF, KXLIB_FORMAT_TIFF},
    {FMT_TIFF16, KXLIB_FORMAT_TIFF16},
    {FMT_TIFF_JPEG, KXLIB_FORMAT_TIFF_JPEG},
    {FMT_NO_FILE, KXLIB_FORMAT_NO_FILE},
};
static_assert(AllEqual(kFormats, sizeof kFormats / sizeof kFormats[0]));

// The names differ in the first row: what hosts know as plain grey is the internal red grey type,
// and both must stay the same number.
constexpr CodePair kImageTypes[] = {
    {IMAGE_GREY_RED, KXLIB_IMAGE_GREY},
    {IMAGE_GREY_GREEN, KXLIB_IMAGE_GREY_GREEN},
    {IMAGE_GREY_BLUE, KXLIB_IMAGE_GREY_BLUE},
    {IMAGE_COLOUR, KXLIB_IMAGE_RGB},
};
static_assert(AllEqual(kImageTypes, sizeof kImageTypes / sizeof kImageTypes[0]));

constexpr CodePair kAdjustRecords[] = {
    {ADJ_ALL, KXLIB_ADJUST_ALL},        {ADJ_FR, KXLIB_ADJUST_FRONT_RED},
    {ADJ_FG, KXLIB_ADJUST_FRONT_GREEN}, {ADJ_FB, KXLIB_ADJUST_FRONT_BLUE},
    {ADJ_BR, KXLIB_ADJUST_REAR_RED},    {ADJ_BG, KXLIB_ADJUST_REAR_GREEN},
    {ADJ_BB, KXLIB_ADJUST_REAR_BLUE},
};
static_assert(AllEqual(kAdjustRecords, sizeof kAdjustRecords / sizeof kAdjustRecords[0]));
// The loop above only proves that both sides agree. These two literals also fix the actual numbers
// for the last record, so a shift made on both sides at once still fails.
static_assert(KXLIB_PARAM_ADJUST_MODE(KXLIB_ADJUST_REAR_BLUE) == 0x1C01);
// Entry 255 is 0xFF, which fills the low byte of 0x1DFF; a different table start or spacing for
// this record would show here.
static_assert(KXLIB_PARAM_ADJUST_TABLE(KXLIB_ADJUST_REAR_BLUE, 255) == 0x1DFF);

static_assert(EVENT_CODELINE == KXLIB_EVENT_CODELINE);
// The internal and public callback types must be identical, so a change to the arguments or the
// return type on one side alone fails here.
static_assert(std::is_same_v<EventCallback, kxEventCallback>);

static_assert(FRONTIMAGE == KXLIB_SIDE_FRONT && REARIMAGE == KXLIB_SIDE_REAR);
// No record is created, because sizeof only looks at the type of its operand. The member has to
// remain an array: as a pointer it would yield the pointer's size and not the room for the name.
static_assert(sizeof(QU_Record{}.frontfile) == KXLIB_NAME_SIZE);
static_assert(sizeof(QU_Record{}.rearfile) == KXLIB_NAME_SIZE);
// kxGetErrorDescription takes no buffer size, so hosts can rely only on the published one; raising
// the internal size alone would let a text outgrow their buffers.
static_assert(kErrorDescriptionSize == KXLIB_DESCRIPTION_SIZE);
static_assert(kImagePathSize == KXLIB_SAVE_PATH_SIZE, "the size kxSaveFormat's callers provide");

}  // namespace
}  // namespace kx72
