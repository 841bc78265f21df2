// The printer setup choices as the panel keeps them for the run of the application:
// 27 flags, one per option button of the setup dialog, and the two retry texts. Also
// the rules that read them: the dialog's defaults, the message that OK sends, and the
// maximum length and heading of the MSRW data box. No window toolkit here.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "printer_protocol/printer_commands.h"

namespace kx72::printer {

// Index of each option button in the flags (25 and 26 are not used).
enum PrinterOption : int {
    kOptDraft = 0,
    kOptQuality = 1,
    kOptIbm3604 = 2,
    kOptSentinelC = 3,
    kOptSentinelF = 4,
    kOptDinIso = 5,
    kOptAnsi = 6,
    kOptBurr = 7,
    kOpt161Bpi = 8,
    kOpt210Bpi = 9,
    kOptDuplicateYes = 10,
    kOptDuplicateNo = 11,
    kOptMsrwPlus = 12,
    kOptMsrwMinus = 13,
    kOptDoubleCheckYes = 14,
    kOptDoubleCheckNo = 15,
    kOptE13b = 16,
    kOptCmc7AlfaNum = 17,
    kOptCmc7Num = 18,
    kOptSpaceDetectionOn = 19,
    kOptSpaceDetectionOff = 20,
    kOptMicrPlus = 21,
    kOptMicrMinus = 22,
    kOptAutoEjectOn = 23,
    kOptAutoEjectOff = 24,
};
inline constexpr int kPrinterOptionCount = 27;
// The option buttons the dialog has (indexes 0 to 24).
inline constexpr int kPrinterOptionButtons = 25;
using PrinterOptions = std::array<bool, kPrinterOptionCount>;

// The defaults (DEFAULT, and the dialog's design state): Draft, IBM 3604, 210 bpi,
// sentinel C, Duplicate No, Double Field Check No, MSRW "+", E13B, Space Detection ON,
// Auto Eject OFF, MICR "+".
PrinterOptions default_printer_options();
inline constexpr const char* kDefaultMsrwRetry = "3";
inline constexpr const char* kDefaultMicrRetry = "1";

// The printer setup as the panel keeps it for the run: the flags (all false until the
// setup's DEFAULT runs at start-up) and the two retry counts as text.
struct PrinterSettings {
    PrinterOptions options{};
    std::string msrw_retry_text = kDefaultMsrwRetry;
    std::string micr_retry_text = kDefaultMicrRetry;
};

// What the setup dialog shows when OK is pressed.
struct SetupSelection {
    PrinterOptions selected{};          // option buttons selected, by index
    std::string msrw_retry_caption;     // lbl_msrw_retry
    std::string msrw_position_caption;  // lbl_msrw_posiz
    std::string micr_retry_caption;     // lbl_micr_retry
    std::string micr_position_caption;  // lbl_micr_posiz
};

// What OK sends and records.
struct SetupOutcome {
    PrinterOptions recorded{};  // the new flags: exactly the selected options
    PrinterChoices choices;     // for configuration_message()
    std::string msrw_retry_text;
    std::string micr_retry_text;
};
SetupOutcome build_setup(const SetupSelection& selection);

// The number a caption stands for: its leading decimal digits (0 when there are none).
int caption_number(const std::string& caption);

// The MSRW data box's maximum length and heading for the standard in the flags: indexes
// 2, 5, 6 and 7 are looked at in that order and the last one set decides; null when
// none is set (the box keeps what it had).
struct MsrwDataRule {
    int max_length;
    const char* heading;
};
std::optional<MsrwDataRule> msrw_data_rule(const PrinterOptions& options);

}  // namespace kx72::printer
