#include "printer_protocol/printer_options.h"

namespace kx72::printer {

PrinterOptions default_printer_options() {
    PrinterOptions options{};
    for (int index :
         {kOptDraft, kOptIbm3604, kOptSentinelC, kOpt210Bpi, kOptDuplicateNo, kOptDoubleCheckNo,
          kOptMsrwPlus, kOptE13b, kOptSpaceDetectionOn, kOptAutoEjectOff, kOptMicrPlus}) {
        options[index] = true;
    }
    return options;
}

// Stops at the first character that is not a digit: "12a" gives 12 and "-5" gives 0. The size test
// comes before each new digit, so "1234567" stops at 123456 and no input can exceed 1000009, well
// within int.
int caption_number(const std::string& caption) {
    int value = 0;
    for (char c : caption) {
        if (c < '0' || c > '9' || value > 100000) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

SetupOutcome build_setup(const SetupSelection& selection) {
    const PrinterOptions& on = selection.selected;
    // The flags in recorded start out false, so indexes 25 and 26, which the copy loop below does
    // not reach, stay false.
    SetupOutcome out;
    PrinterChoices& c = out.choices;
    // A group with no selected option sends nothing.
    c.msrw_standard.reset();
    // Each group is reset and then tested in a fixed order. If two flags of a group are set, the
    // later test overwrites the earlier: IBM 3604 together with BURR gives BURR.
    if (on[kOptIbm3604]) c.msrw_standard = MsrwStandard::kIbm3604;
    if (on[kOptDinIso]) c.msrw_standard = MsrwStandard::kDinIso;
    if (on[kOptAnsi]) c.msrw_standard = MsrwStandard::kAnsi;
    if (on[kOptBurr]) c.msrw_standard = MsrwStandard::kBurr;
    c.msrw_density.reset();
    if (on[kOpt161Bpi]) c.msrw_density = MsrwDensity::k161Bpi;
    if (on[kOpt210Bpi]) c.msrw_density = MsrwDensity::k210Bpi;
    c.msrw_sentinel.reset();
    if (on[kOptSentinelC]) c.msrw_sentinel = MsrwSentinel::kC;
    if (on[kOptSentinelF]) c.msrw_sentinel = MsrwSentinel::kF;
    c.msrw_duplicate.reset();
    // False here is a definite "No", which is different from the empty optional left when neither
    // button is selected.
    if (on[kOptDuplicateNo]) c.msrw_duplicate = false;
    if (on[kOptDuplicateYes]) c.msrw_duplicate = true;
    c.msrw_double_field_check.reset();
    if (on[kOptDoubleCheckNo]) c.msrw_double_field_check = false;
    if (on[kOptDoubleCheckYes]) c.msrw_double_field_check = true;
    c.micr_standard.reset();
    if (on[kOptE13b]) c.micr_standard = MicrStandard::kE13b;
    if (on[kOptCmc7AlfaNum]) c.micr_standard = MicrStandard::kCmc7AlfaNum;
    if (on[kOptCmc7Num]) c.micr_standard = MicrStandard::kCmc7Num;
    c.micr_space_detection.reset();
    if (on[kOptSpaceDetectionOn]) c.micr_space_detection = true;
    if (on[kOptSpaceDetectionOff]) c.micr_space_detection = false;
    c.micr_auto_eject.reset();
    if (on[kOptAutoEjectOn]) c.micr_auto_eject = true;
    if (on[kOptAutoEjectOff]) c.micr_auto_eject = false;
    c.print_mode.reset();
    if (on[kOptDraft]) c.print_mode = PrintMode::kDraft;
    if (on[kOptQuality]) c.print_mode = PrintMode::kQuality;

    c.msrw_retry_text = selection.msrw_retry_caption;
    c.msrw_sign.reset();
    if (on[kOptMsrwPlus]) c.msrw_sign = Sign::kPlus;
    if (on[kOptMsrwMinus]) c.msrw_sign = Sign::kMinus;
    // Only the size of the displacement comes from the caption; its direction is held in
    // msrw_sign, as caption_number would stop at a sign.
    c.msrw_displacement = caption_number(selection.msrw_position_caption);
    c.micr_sign.reset();
    if (on[kOptMicrPlus]) c.micr_sign = Sign::kPlus;
    if (on[kOptMicrMinus]) c.micr_sign = Sign::kMinus;
    c.micr_retry = caption_number(selection.micr_retry_caption);
    c.micr_displacement = caption_number(selection.micr_position_caption);

    // Every flag is cleared, then set again for each selected option button.
    for (int i = 0; i < kPrinterOptionButtons; ++i) out.recorded[i] = on[i];
    out.msrw_retry_text = selection.msrw_retry_caption;
    out.micr_retry_text = selection.micr_retry_caption;
    return out;
}

std::optional<MsrwDataRule> msrw_data_rule(const PrinterOptions& options) {
    struct Row {
        int index;
        MsrwDataRule rule;
    };
    static constexpr Row kRows[] = {
        {kOptIbm3604, {36, "MSRW Data String - Std = IBM 3605 -  Max char = 36"}},
        {kOptDinIso, {45, "MSRW Data String - Std = DIN ISO -  Max char = 45"}},
        {kOptAnsi, {45, "MSRW Data String - Std = ANSI -  Max char = 45"}},
        {kOptBurr, {36, "MSRW Data String - Std = BURR -  Max char = 36"}},
    };
    std::optional<MsrwDataRule> rule;
    // The loop runs on after a match on purpose. With DIN ISO and BURR both set, the limit is 36,
    // matching the standard that build_setup picks.
    for (const Row& row : kRows) {
        if (options[row.index]) rule = row.rule;
    }
    return rule;
}

}  // namespace kx72::printer
