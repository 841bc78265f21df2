/*
 * Holds what the frontend can set and read, and turns it into the settings of a scan. The
 * constructor fills a descriptor table indexed by OptionIndex, and Control uses that table to
 * check each request before it reads or changes a value. Settings converts the stored strings and
 * fixed-point corners into ScanSettings, and Estimate works out the frame size from those.
 * SetCodeline and SetImageChecks store results of the last document, which the frontend can read
 * but not set. There is no locking here, so callers have to keep calls on one object from
 * overlapping.
 */
#include "sane_backend/options.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kx72::sane {
namespace {

// The order matters: Settings compares with entries 1 and 2 by position, and entry 0 is both the
// default and the fallback. The same holds for kModes and kFonts, and the closing nullptr ends the
// loops over each list.
constexpr SANE_String_Const kSources[] = {"ADF Front", "ADF Back", "ADF Duplex", nullptr};
constexpr SANE_String_Const kModes[] = {"Gray", "Color", nullptr};
constexpr SANE_String_Const kFonts[] = {"None", "CMC7", "E13B", nullptr};
// The library's resolutions, as a word list (its first word is the count).
constexpr SANE_Word kResolutions[] = {6, 100, 200, 300, 400, 500, 600};
// The final 0 is the step, meaning that any value between the ends is allowed.
const SANE_Range kXRange = {0, SANE_FIX(kAreaWidthMm), 0};
const SANE_Range kYRange = {0, SANE_FIX(kAreaHeightMm), 0};

// SOFT_SELECT lets the frontend set the option, SOFT_DETECT lets it read the value; the options
// that are just read carry the second alone.
constexpr SANE_Int kSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;

// Counts the closing NUL, as the size of a string option must: for kSources the longest is "ADF
// Duplex", 10 characters, so 11.
std::size_t ListSize(const SANE_String_Const* list) {
    std::size_t longest = 0;
    for (; *list; ++list) longest = std::max(longest, std::strlen(*list) + 1);
    return longest;
}

// The match is exact, including case: "gray" is not found in kModes.
bool InList(const SANE_String_Const* list, const char* value) {
    for (; *list; ++list)
        if (std::strcmp(*list, value) == 0) return true;
    return false;
}

SANE_Fixed Clamp(SANE_Fixed v, const SANE_Range& r) {
    return std::clamp(v, r.min, r.max);
}

// The listed value nearest to `v`; halfway between two, the larger.
SANE_Word Nearest(SANE_Word v, const SANE_Word* list) {
    // Entry 0 is the count, so the values start at 1 and the list needs at least one. For 250 the
    // entries 200 and 300 are both 50 away, and the tie goes to 300.
    SANE_Word best = list[1];
    for (SANE_Word i = 1; i <= list[0]; ++i) {
        // Widened first, because the frontend may ask for any word and the difference could
        // overflow 32 bits.
        const long long gap = std::llabs(static_cast<long long>(list[i]) - v);
        const long long best_gap = std::llabs(static_cast<long long>(best) - v);
        if (gap < best_gap || (gap == best_gap && list[i] > best)) best = list[i];
    }
    return best;
}

// The value taken goes back to the caller, as the standard asks of a value that was
// corrected: SANE_INFO_INEXACT when it differs from what was asked.
SANE_Int WriteBack(SANE_Word taken, SANE_Word* asked) {
    if (taken == *asked) return 0;
    *asked = taken;
    return SANE_INFO_INEXACT;
}

// Rounds to the nearest whole millimetre, as the library's window parameters are pushed as
// integers: 10.4 gives 10 and 10.6 gives 11.
int Millimetres(SANE_Fixed v) {
    return static_cast<int>(std::lround(SANE_UNFIX(v)));
}

}  // namespace

// Starts with the first entry of each list and with the corners spanning the whole area. The
// descriptors point at static tables and literals, not into this object.
Options::Options()
    : source_(kSources[0]),
      mode_(kModes[0]),
      micr_font_(kFonts[0]),
      br_x_(kXRange.max),
      br_y_(kYRange.max) {
    // A group is a heading without a value: the capability of 0 and the type are what make Control
    // refuse it. Size and unit stay zero from the initialiser of `desc_`.
    auto group = [&](OptionIndex i, SANE_String_Const title) {
        desc_[i].name = "";
        desc_[i].title = title;
        desc_[i].desc = "";
        desc_[i].type = SANE_TYPE_GROUP;
        desc_[i].cap = 0;
        desc_[i].constraint_type = SANE_CONSTRAINT_NONE;
    };
    desc_[kOptCount] = {SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS,
                        SANE_TYPE_INT,         SANE_UNIT_NONE,         sizeof(SANE_Word),
                        SANE_CAP_SOFT_DETECT,  SANE_CONSTRAINT_NONE,   {nullptr}};
    group(kOptModeGroup, SANE_TITLE_SCAN_MODE);
    desc_[kOptSource] = {SANE_NAME_SCAN_SOURCE,
                         SANE_TITLE_SCAN_SOURCE,
                         SANE_DESC_SCAN_SOURCE,
                         SANE_TYPE_STRING,
                         SANE_UNIT_NONE,
                         static_cast<SANE_Int>(ListSize(kSources)),
                         kSettable,
                         SANE_CONSTRAINT_STRING_LIST,
                         {nullptr}};
    desc_[kOptSource].constraint.string_list = kSources;
    desc_[kOptMode] = {SANE_NAME_SCAN_MODE,
                       SANE_TITLE_SCAN_MODE,
                       SANE_DESC_SCAN_MODE,
                       SANE_TYPE_STRING,
                       SANE_UNIT_NONE,
                       static_cast<SANE_Int>(ListSize(kModes)),
                       kSettable,
                       SANE_CONSTRAINT_STRING_LIST,
                       {nullptr}};
    desc_[kOptMode].constraint.string_list = kModes;
    desc_[kOptResolution] = {SANE_NAME_SCAN_RESOLUTION,
                             SANE_TITLE_SCAN_RESOLUTION,
                             SANE_DESC_SCAN_RESOLUTION,
                             SANE_TYPE_INT,
                             SANE_UNIT_DPI,
                             sizeof(SANE_Word),
                             kSettable,
                             SANE_CONSTRAINT_WORD_LIST,
                             {nullptr}};
    // The constraint is a union whose first member is the string list, so the braces can only null
    // it; the word list has to be assigned by name afterwards.
    desc_[kOptResolution].constraint.word_list = kResolutions;
    group(kOptGeometryGroup, SANE_TITLE_GEOMETRY);
    const struct {
        OptionIndex index;
        SANE_String_Const name, title, desc;
        const SANE_Range* range;
    } geometry[] = {
        {kOptTlX, SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X, &kXRange},
        {kOptTlY, SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y, &kYRange},
        {kOptBrX, SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X, &kXRange},
        {kOptBrY, SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y, &kYRange},
    };
    // The four corners differ in their texts and range alone. Control clamps to the range set
    // here, so a corner without one would make it follow a null pointer.
    for (const auto& g : geometry) {
        desc_[g.index] = {g.name,       g.title,           g.desc,    SANE_TYPE_FIXED,
                          SANE_UNIT_MM, sizeof(SANE_Word), kSettable, SANE_CONSTRAINT_RANGE,
                          {nullptr}};
        desc_[g.index].constraint.range = g.range;
    }
    group(kOptDocumentGroup, "Document");
    desc_[kOptCut] = {"cut",
                      "Crop to the document",
                      "Cut the image to the document's edges, dropping the track around it",
                      SANE_TYPE_BOOL,
                      SANE_UNIT_NONE,
                      sizeof(SANE_Word),
                      kSettable,
                      SANE_CONSTRAINT_NONE,
                      {nullptr}};
    desc_[kOptMicrFont] = {"micr-font",
                           "MICR font",
                           "Read the document's magnetic codeline in this font before scanning",
                           SANE_TYPE_STRING,
                           SANE_UNIT_NONE,
                           static_cast<SANE_Int>(ListSize(kFonts)),
                           kSettable,
                           SANE_CONSTRAINT_STRING_LIST,
                           {nullptr}};
    desc_[kOptMicrFont].constraint.string_list = kFonts;
    // Without SOFT_SELECT the frontend cannot set it; the text comes in through SetCodeline. The
    // size matches the `codeline_` array, which put_string relies on.
    desc_[kOptCodeline] = {
        "codeline",
        "Codeline",
        "The codeline read from the last document (after a scan with a MICR font)",
        SANE_TYPE_STRING,
        SANE_UNIT_NONE,
        kCodelineSize,
        SANE_CAP_SOFT_DETECT,
        SANE_CONSTRAINT_NONE,
        {nullptr}};
    desc_[kOptImageChecks] = {
        "image-checks",
        "Image checks",
        "Whether the last document's images are usable: \"pass\", or \"fail:\" and each failed "
        "check with its value and limit (size, skew, corners, edges, tones, streaks, focus)",
        SANE_TYPE_STRING,
        SANE_UNIT_NONE,
        kImageChecksSize,
        SANE_CAP_SOFT_DETECT,
        SANE_CONSTRAINT_NONE,
        {nullptr}};
}

// The pointer leads into this object and lasts as long as it does. Index 0 gives the option count,
// and an index outside the table gives null.
const SANE_Option_Descriptor* Options::Descriptor(SANE_Int index) const {
    if (index < 0 || index >= kOptionCount) return nullptr;
    return &desc_[index];
}

// Index and group are checked for every action. GET then returns early, and what follows deals
// with SET: it refuses read-only options, checks or corrects the value, stores it and reports in
// `info` what changed. A refused request leaves the stored values as they were.
SANE_Status Options::Control(SANE_Int index, SANE_Action action, void* value, SANE_Int* info) {
    // Cleared first, so a refused request reports no flags.
    if (info) *info = 0;
    if (index < 0 || index >= kOptionCount) return SANE_STATUS_INVAL;
    const SANE_Option_Descriptor& d = desc_[index];
    if (d.type == SANE_TYPE_GROUP) return SANE_STATUS_INVAL;
    if (action == SANE_ACTION_GET_VALUE) {
        if (value == nullptr) return SANE_STATUS_INVAL;
        // The caller's buffer must hold `d.size` bytes, since strncpy fills the rest with zeros. A
        // longer text is cut, and the last byte is set to NUL by hand because strncpy leaves it
        // out then.
        auto put_string = [&](const std::string& s) {
            std::strncpy(static_cast<char*>(value), s.c_str(), d.size - 1);
            static_cast<char*>(value)[d.size - 1] = '\0';
        };
        switch (index) {
            case kOptCount:
                *static_cast<SANE_Word*>(value) = kOptionCount;
                break;
            case kOptSource:
                put_string(source_);
                break;
            case kOptMode:
                put_string(mode_);
                break;
            case kOptResolution:
                *static_cast<SANE_Word*>(value) = resolution_;
                break;
            case kOptTlX:
                *static_cast<SANE_Word*>(value) = tl_x_;
                break;
            case kOptTlY:
                *static_cast<SANE_Word*>(value) = tl_y_;
                break;
            case kOptBrX:
                *static_cast<SANE_Word*>(value) = br_x_;
                break;
            case kOptBrY:
                *static_cast<SANE_Word*>(value) = br_y_;
                break;
            case kOptCut:
                *static_cast<SANE_Word*>(value) = cut_;
                break;
            case kOptMicrFont:
                put_string(micr_font_);
                break;
            case kOptCodeline:
                put_string(codeline_.data());
                break;
            case kOptImageChecks:
                put_string(image_checks_.data());
                break;
            default:
                return SANE_STATUS_INVAL;
        }
        return SANE_STATUS_GOOD;
    }
    // Turns away the option count, the codeline and the image checks.
    if (!SANE_OPTION_IS_SETTABLE(d.cap)) return SANE_STATUS_INVAL;
    if (action == SANE_ACTION_SET_AUTO) return SANE_STATUS_INVAL;
    if (action != SANE_ACTION_SET_VALUE || value == nullptr) return SANE_STATUS_INVAL;

    SANE_Int changed = 0;
    if (d.type == SANE_TYPE_STRING) {
        // Never read past the option's size, whatever the frontend passed.
        const char* text = static_cast<const char*>(value);
        const std::string s(text, strnlen(text, d.size));
        // Checked before storing, so Settings can compare with the lists and meet no unknown text.
        if (!InList(d.constraint.string_list, s.c_str())) return SANE_STATUS_INVAL;
        // Source and font do not enter into Estimate, so unlike the mode they ask for no reload of
        // the parameters.
        if (index == kOptSource) source_ = s;
        if (index == kOptMode) mode_ = s, changed = SANE_INFO_RELOAD_PARAMS;
        if (index == kOptMicrFont) micr_font_ = s;
    } else if (index == kOptResolution) {
        SANE_Word* asked = static_cast<SANE_Word*>(value);
        // Asking for 250 stores 300, writes 300 back and adds SANE_INFO_INEXACT to the reload
        // flag.
        resolution_ = Nearest(*asked, kResolutions);
        changed = SANE_INFO_RELOAD_PARAMS | WriteBack(resolution_, asked);
    } else if (index == kOptCut) {
        const SANE_Word b = *static_cast<SANE_Word*>(value);
        if (b != SANE_TRUE && b != SANE_FALSE) return SANE_STATUS_INVAL;
        cut_ = b;
        changed = SANE_INFO_RELOAD_PARAMS;
    } else {
        SANE_Word* asked = static_cast<SANE_Word*>(value);
        // Just the four corners get this far, as other settable options are handled above. A new
        // settable option needs its own branch, or it would end up in `br_y_`.
        SANE_Fixed* target = index == kOptTlX   ? &tl_x_
                             : index == kOptTlY ? &tl_y_
                             : index == kOptBrX ? &br_x_
                                                : &br_y_;
        *target = Clamp(*asked, *d.constraint.range);
        changed = SANE_INFO_RELOAD_PARAMS | WriteBack(*target, asked);
    }
    if (info) *info = changed;
    return SANE_STATUS_GOOD;
}

ScanSettings Options::Settings() const {
    ScanSettings s;
    // Compares text with the list entries; what matches neither entry 1 nor 2 is the front.
    s.source = source_ == kSources[1]   ? Source::kBack
               : source_ == kSources[2] ? Source::kDuplex
                                        : Source::kFront;
    s.color = mode_ == kModes[1];
    s.dpi = resolution_;
    // A frontend may set the corners in any order: the area lies between them.
    const int x0 = Millimetres(std::min(tl_x_, br_x_)), x1 = Millimetres(std::max(tl_x_, br_x_));
    const int y0 = Millimetres(std::min(tl_y_, br_y_)), y1 = Millimetres(std::max(tl_y_, br_y_));
    // Compared after rounding, so corners at 0.3 and 218.7 mm still count as the full width. The
    // window then stays all zeros, which stands for the whole area.
    const bool whole = x0 == 0 && y0 == 0 && x1 == static_cast<int>(kAreaWidthMm) &&
                       y1 == static_cast<int>(kAreaHeightMm);
    // Corners at 10 and 110 mm across give a start of 10 and a width of 100, whichever corner was
    // set first.
    if (!whole) s.x_mm = x0, s.y_mm = y0, s.width_mm = x1 - x0, s.height_mm = y1 - y0;
    // Needed as a flag of its own, because a width or height of 0 already means the whole area.
    // Corners at 10.1 and 10.4 mm both round to 10 and so count as empty.
    s.empty_area = x1 == x0 || y1 == y0;
    s.cut = cut_ == SANE_TRUE;
    s.font = micr_font_ == kFonts[1]   ? MicrFont::kCmc7
             : micr_font_ == kFonts[2] ? MicrFont::kE13b
                                       : MicrFont::kNone;
    return s;
}

// Works from the settings and not from an image, so a scan cropped to the document can come out
// with other sizes.
SANE_Parameters Options::Estimate() const {
    const ScanSettings s = Settings();
    const double w_mm = s.width_mm ? s.width_mm : kAreaWidthMm;
    const double h_mm = s.height_mm ? s.height_mm : kAreaHeightMm;
    SANE_Parameters p{};
    p.format = s.color ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    p.last_frame = SANE_TRUE;
    p.depth = 8;
    // Dots are millimetres times dpi over 25.4, cut to a whole number: 219 mm at 300 dpi gives
    // 2586 pixels, or 7758 bytes a line in colour.
    p.pixels_per_line = std::max(1, static_cast<int>(w_mm * s.dpi / 25.4));
    p.lines = std::max(1, static_cast<int>(h_mm * s.dpi / 25.4));
    p.bytes_per_line = p.pixels_per_line * (s.color ? 3 : 1);
    return p;
}

// The fill removes a longer earlier text and supplies the closing NUL, which std::string::copy
// does not write. Text beyond 1023 characters is cut.
void Options::SetImageChecks(const std::string& text) {
    image_checks_.fill('\0');
    text.copy(image_checks_.data(), image_checks_.size() - 1);
}

// Works like SetImageChecks, keeping up to 128 characters; an empty codeline clears the previous
// document's.
void Options::SetCodeline(const std::string& codeline) {
    codeline_.fill('\0');
    codeline.copy(codeline_.data(), codeline_.size() - 1);
}

}  // namespace kx72::sane
