// The parameter block: built-in defaults and the configuration file reader.
#include "scanner_lib/frame/params.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/profile/profile.h"
#include "scanner_lib/frame/name_format.h"
#include "scanner_lib/frame/trace.h"

namespace kx72 {

Params GBL_params;
std::atomic<int32_t> document_counter{0};

namespace {

// Same order as AdjustIndex: ReadAdjustSections uses one `k` for both the section name and the
// record, so the two must change together.
constexpr const char* kAdjustSections[ADJ_COUNT] = {
    "ADJUST", "ADJUST_FR", "ADJUST_FG", "ADJUST_FB", "ADJUST_BR", "ADJUST_BG", "ADJUST_BB"};
constexpr const char* kDefaultFormatName[2] = {"F%05d", "R%05d"};
constexpr const char* kDefaultDirectory = "./";
constexpr const char* kDefaultFastHeigh = "XXXXX";

// N comes from the array itself, so text that does not fit is cut and still terminated. The text
// goes in through "%s" because name formats such as "F%05d" hold conversions that must be copied,
// not carried out.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

// Integer keys: where they go and their default when the key is missing.
struct IntKey {
    const char* section;
    const char* key;
    int32_t default_value;
    int32_t Params::*field;
};

constexpr IntKey kIntKeys[] = {
    {"IMAGE", "COLOURS", 2, &Params::COLOURS},
    {"IMAGE", "DPI", 300, &Params::DPI},
    {"TIMEOUTS", "WAITINGDOCUMENTDONE", 60000, &Params::WAITINGDOCUMENTDONE},
    {"IMAGE", "BRIGHTNESS", 100, &Params::BRIGHTNESS},
    {"TRACK", "FASTEJECT", 0, &Params::FASTEJECT},
    {"IMAGE", "CUT", 3, &Params::CUT},
    {"IMAGE", "CUTSTEPX", 20, &Params::CUTSTEPX},
    {"IMAGE", "CUTSTEPY", 20, &Params::CUTSTEPY},
    {"IMAGE", "CUTTHRESHOLD", 40, &Params::CUTTHRESHOLD},
    {"IMAGE", "CUTCOLORCOMPONENT", 0, &Params::CUTCOLORCOMPONENT},
    {"WINDOWING", "XSTART", 0, &Params::XSTART},
    {"WINDOWING", "YSTART", 0, &Params::YSTART},
    {"WINDOWING", "XLEN", 0, &Params::XLEN},
    {"WINDOWING", "YLEN", 0, &Params::YLEN},
    {"WINDOWING", "ALIGNMENT", 1, &Params::ALIGNMENT},
    {"IMAGE", "REALVERTICALDPI", 0, &Params::REALVERTICALDPI},
    {"IMAGE", "TIFFPHOTOMETRIC", 2, &Params::TIFFPHOTOMETRIC},
    {"IMAGE", "JPEGOPTIMIZE", 0, &Params::JPEGOPTIMIZE},
    {"MICR", "SPACES", 0, &Params::SPACES},
    {"MICR", "RETRY", 0, &Params::RETRY},
    {"ROTATION", "ROTATION", 0, &Params::ROTATION},
    {"ROTATION", "WMIN_MM", 0, &Params::WMIN_MM},
    {"ROTATION", "HMIN_MM", 0, &Params::HMIN_MM},
    {"TRACK", "CMC7ONLYREAD", 0, &Params::Cmc7OnlyRead},
};

// An all-zero block (a named copy: assigning a temporary of this large aggregate trips
// g++ 12).
const Params kZeroParams{};

// Wraps instead of clamping: 258 becomes 2 and -1 becomes 255. The format code and SPEED checks
// therefore see the wrapped byte, not the number in the file.
uint8_t Low8(int32_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}

int32_t ClampByte(int32_t value) {
    return std::clamp(value, 0, 255);
}

// The check runs on the text in `value`, the same text that is then stored, so FORMATNAME never
// holds a format that was not checked. `value` has the 80 bytes of the field.
void ReadFormatName(const profile::IniFile& ini, int side, const char* key) {
    char value[80];
    ini.GetString("IMAGE", key, kDefaultFormatName[side], value, sizeof value);
    if (IsSafeNameFormat(value)) {
        CopyText(GBL_params.FORMATNAME[side], value);
        return;
    }
    TraceStr(TL_ERROR, "KX72_InitParameters: unsafe file name format replaced by default: ", value);
    CopyText(GBL_params.FORMATNAME[side], kDefaultFormatName[side]);
}

void ReadDirectory(const profile::IniFile& ini) {
    ini.GetString("IMAGE", "DIRECTORY", kDefaultDirectory, GBL_params.DIRECTORY,
                  sizeof GBL_params.DIRECTORY);
    // The field alone cannot show whether text was lost, so the full value is looked up again. 511
    // characters still fit beside the terminator; from 512 on the trace reports the length that
    // was kept.
    auto full = ini.Find("IMAGE", "DIRECTORY");
    if (full && full->size() >= sizeof GBL_params.DIRECTORY) {
        TraceInt(TL_ERROR, "KX72_InitParameters: DIRECTORY too long, cut to ",
                 static_cast<int>(std::strlen(GBL_params.DIRECTORY)));
    }
}

// The mode is cleared first and set again only for 1 or 2, so a record read earlier does not stay
// active when its section is gone.
void ReadAdjustSection(const profile::IniFile& ini, const char* section, AdjustRecord& record) {
    record.mode = 0;
    const int32_t mode = ini.GetInt(section, "MODE", 0);
    if (mode == 1) {
        record.mode = 1;
        // A missing VALnnn defaults to its own index, so an incomplete table leaves those levels
        // unchanged: without VAL007, entry 7 is 7. Numbers outside the byte range are clamped, 300
        // to 255.
        for (int i = 0; i < 256; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "VAL%03d", i);
            record.table[i] = static_cast<uint8_t>(ClampByte(ini.GetInt(section, key, i)));
        }
    } else if (mode == 2) {
        record.mode = 2;
        auto text = [&](const char* key, const char* def) {
            char value[80];
            ini.GetString(section, key, def, value, sizeof value);
            return std::string(value);
        };
        const int32_t y1 = profile::ParseLeadingInt(text("Y1", "80"));
        const int32_t y2 = profile::ParseLeadingInt(text("Y2", "80"));
        record.Y1 = ClampByte(y1);
        record.Y2 = ClampByte(y2);
        // The numbers before and after clamping are compared: Y1=300 is stored as 255 and traced,
        // while 80 passes silently.
        if (y1 != record.Y1 || y2 != record.Y2) {
            TraceStr(TL_ERROR, "KX72_InitParameters: Y1/Y2 clamped to 0..255 in ", section);
        }
        // atof gives 0 for text that does not begin with a number, and its decimal point follows
        // the current C locale.
        record.K1 = std::atof(text("K1", "1.50").c_str());
        record.K2 = std::atof(text("K2", "1.50").c_str());
        record.K3 = std::atof(text("K3", "1.50").c_str());
    }
}

void ReadAdjustSections(const profile::IniFile& ini, Params& params) {
    for (int k = 0; k < ADJ_COUNT; ++k)
        ReadAdjustSection(ini, kAdjustSections[k], params.adjust[k]);
}

}  // namespace

uint8_t CheckedFormatCode(uint8_t code) {
    return code > 10 ? 2 : code;
}

uint8_t CheckedSpeed(uint8_t speed) {
    return speed > 1 ? 0 : speed;
}

// Exact matches only, with no rounding to a neighbour: 200 stays 200, but 250 becomes 300.
int32_t CheckedDpi(int32_t dpi) {
    constexpr int32_t kSupported[] = {100, 200, 300, 400, 500, 600, 900, 1200, 1800};
    return std::find(std::begin(kSupported), std::end(kSupported), dpi) != std::end(kSupported)
               ? dpi
               : 300;
}

// The zero block goes in first, so a field added to Params starts at 0 here unless it gets a line
// below.
void LoadBuiltinDefaults(Params& p) {
    p = kZeroParams;
    p.Cameras[FRONTIMAGE] = 2;
    p.Cameras[REARIMAGE] = 0;
    p.COLOURS = 2;
    p.DPI = 300;
    p.SPEED = 1;
    CopyText(p.FORMATNAME[FRONTIMAGE], kDefaultFormatName[FRONTIMAGE]);
    CopyText(p.FORMATNAME[REARIMAGE], kDefaultFormatName[REARIMAGE]);
    CopyText(p.DIRECTORY, kDefaultDirectory);
    p.WAITINGDOCUMENTDONE = 60000;
    p.CUTSTEPX = 20;
    p.CUTSTEPY = 20;
    p.CUTTHRESHOLD = 70;
    p.ALIGNMENT = 1;
    CopyText(p.FASTHEIGH, kDefaultFastHeigh);
    // BRIGHTNESS, CUT, TIFFPHOTOMETRIC, JPEGOPTIMIZE and the rest stay 0; the adjust records are
    // mode 0.
}

// Works in place on GBL_params: the block is cleared, the integer table fills its fields, then
// come the fields that need narrowing, a check or text handling. A null path is loaded as an empty
// one. The document counter lies outside the block and keeps its value.
int KX72_InitParameters(const char* path) {
    const auto ini = profile::IniFile::Load(path ? path : "");
    GBL_params = kZeroParams;
    for (const IntKey& key : kIntKeys) {
        GBL_params.*key.field = ini.GetInt(key.section, key.key, key.default_value);
    }
    // Must follow the loop, which has just stored the DPI as read.
    GBL_params.DPI = CheckedDpi(GBL_params.DPI);
    GBL_params.Cameras[FRONTIMAGE] = CheckedFormatCode(Low8(ini.GetInt("IMAGE", "FRONT", 2)));
    GBL_params.Cameras[REARIMAGE] = CheckedFormatCode(Low8(ini.GetInt("IMAGE", "REAR", 0)));
    GBL_params.SPEED = CheckedSpeed(Low8(ini.GetInt("IMAGE", "SPEED", 1)));
    GBL_params.SUBFORMAT[FRONTIMAGE] = Low8(ini.GetInt("IMAGE", "SUBFORMATFRONT", 0));
    GBL_params.SUBFORMAT[REARIMAGE] = Low8(ini.GetInt("IMAGE", "SUBFORMATREAR", 0));
    ReadFormatName(ini, FRONTIMAGE, "FORMATNAMEFRONT");
    ReadFormatName(ini, REARIMAGE, "FORMATNAMEREAR");
    ReadDirectory(ini);
    ini.GetString("MICR", "FASTHEIGH", kDefaultFastHeigh, GBL_params.FASTHEIGH,
                  sizeof GBL_params.FASTHEIGH);
    ReadAdjustSections(ini, GBL_params);
    return 1;
}

// Loads the file afresh and passes it to the overload above; only the adjust records of `params`
// can change. SetParam uses it for PARAM_ADJUST_FILE.
void ReadAdjustSections(const char* path, Params& params) {
    ReadAdjustSections(profile::IniFile::Load(path ? path : ""), params);
}

}  // namespace kx72
