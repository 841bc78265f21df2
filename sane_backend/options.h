// The backend's options: descriptors, current values, and the rules of
// sane_control_option. No device access here.
#pragma once

#include <sane/sane.h>

#include <array>
#include <string>

namespace kx72::sane {

enum OptionIndex {
    kOptCount = 0,
    kOptModeGroup,
    kOptSource,
    kOptMode,
    kOptResolution,
    kOptGeometryGroup,
    kOptTlX,
    kOptTlY,
    kOptBrX,
    kOptBrY,
    kOptDocumentGroup,
    kOptCut,
    kOptMicrFont,
    kOptCodeline,
    kOptImageChecks,
    kOptionCount
};

enum class Source { kFront, kBack, kDuplex };
enum class MicrFont { kNone, kCmc7, kE13b };

// The scan area the device takes: 219 mm across, 360 mm along the track.
constexpr double kAreaWidthMm = 219.0;
constexpr double kAreaHeightMm = 360.0;
// The codeline option's size: the library keeps up to 128 bytes with the NUL.
constexpr int kCodelineSize = 129;
// The image checks option's size: every finding that failed, in words.
constexpr int kImageChecksSize = 1024;

// What one scan asks for, in the library's units.
struct ScanSettings {
    Source source = Source::kFront;
    bool color = false;
    int dpi = 300;
    // Millimetres, top-left corner and size; a size of 0 covers the whole area.
    int x_mm = 0, y_mm = 0, width_mm = 0, height_mm = 0;
    bool empty_area = false;  // the corners enclose no area: nothing to scan
    bool cut = true;
    MicrFont font = MicrFont::kNone;
};

class Options {
  public:
    Options();

    const SANE_Option_Descriptor* Descriptor(SANE_Int index) const;
    // sane_control_option for one option (GET, SET and SET_AUTO).
    SANE_Status Control(SANE_Int index, SANE_Action action, void* value, SANE_Int* info);

    ScanSettings Settings() const;
    // Estimated frame parameters before a scan: the whole chosen area.
    SANE_Parameters Estimate() const;
    void SetCodeline(const std::string& codeline);
    // The last document's image checks: "pass", or "fail: " and the failed findings.
    void SetImageChecks(const std::string& text);

  private:
    std::array<SANE_Option_Descriptor, kOptionCount> desc_{};
    std::string source_, mode_, micr_font_;
    SANE_Int resolution_ = 300;
    SANE_Fixed tl_x_ = 0, tl_y_ = 0, br_x_, br_y_;
    SANE_Bool cut_ = SANE_TRUE;
    std::array<char, kCodelineSize> codeline_{};
    std::array<char, kImageChecksSize> image_checks_{};
};

}  // namespace kx72::sane
