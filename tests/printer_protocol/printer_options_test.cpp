// The setup flags: defaults, what OK builds from the dialog's state, and the MSRW data
// box rule.
#include "printer_protocol/printer_options.h"

#include <gtest/gtest.h>

namespace kx72::printer {
namespace {

// The dialog as it looks before anyone changes it. The captions 3 and 1 are the MSRW and MICR
// retry counts, which come back as the recorded retry texts.
SetupSelection defaults_shown() {
    return {default_printer_options(), "3", "0", "1", "0"};
}

TEST(SetupOptions, DefaultsAreTheElevenFlagsAndBuildTheDefaultMessage) {
    const PrinterOptions options = default_printer_options();
    std::vector<int> set;
    for (int i = 0; i < kPrinterOptionCount; ++i)
        if (options[i]) set.push_back(i);
    EXPECT_EQ(set, (std::vector<int>{0, 2, 3, 9, 11, 12, 15, 16, 19, 21, 24}));
    const SetupOutcome out = build_setup(defaults_shown());
    // The untouched dialog and default-constructed choices are two separate sources of the
    // defaults. Comparing the finished messages keeps them in step.
    EXPECT_EQ(configuration_message(out.choices), configuration_message(PrinterChoices{}));
    EXPECT_EQ(out.recorded, options);
    EXPECT_EQ(out.msrw_retry_text, "3");
    EXPECT_EQ(out.micr_retry_text, "1");
}

struct SelectionCase {
    const char* name;
    void (*change)(SetupSelection&);
    const char* tail_hex;  // the expected end of the message
    std::size_t size;
};

// The count must not exceed the number of bytes, because the unsigned subtraction would wrap. Four
// characters hold a space, two digits and the terminator. The cast keeps a byte such as E3 from
// being widened as a negative number and printed with leading Fs.
std::string hex_tail(const Bytes& bytes, std::size_t count) {
    std::string text;
    char part[4];
    for (std::size_t i = bytes.size() - count; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, text.empty() ? "%02X" : " %02X",
                      static_cast<unsigned char>(bytes[i]));
        text += part;
    }
    return text;
}

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, MessageEnd) {
    SetupSelection s = defaults_shown();
    GetParam().change(s);
    const Bytes message = configuration_message(build_setup(s).choices);
    EXPECT_EQ(message.size(), GetParam().size);
    const std::string tail = GetParam().tail_hex;
    // A dump of n bytes has 3n - 1 characters, so 26 characters give (26 + 1) / 3 = 9 bytes to
    // compare.
    EXPECT_EQ(hex_tail(message, (tail.size() + 1) / 3), tail);
}

// Plus and minus are separate flags, so a case that selects minus also clears plus. A minus
// position carries the high bit: 5 becomes 85, and 99, which is 63 in hex, becomes E3. Without
// signs the last two frames, 8 and 9 bytes, are left out, and 92 - 17 = 75. The caption x has no
// leading digit and is sent as 00.
INSTANTIATE_TEST_SUITE_P(
    Setup, Selection,
    ::testing::Values(
        SelectionCase{"MsrwMinusFive",
                      [](SetupSelection& s) {
                          s.selected[kOptMsrwPlus] = false;
                          s.selected[kOptMsrwMinus] = true;
                          s.msrw_position_caption = "5";
                      },
                      "14 14 1B 14 02 00 39 85 14 14 1B 14 03 00 30 01 00", 92},
        SelectionCase{"MicrMinusRetryNineNinetyNine",
                      [](SetupSelection& s) {
                          s.selected[kOptMicrPlus] = false;
                          s.selected[kOptMicrMinus] = true;
                          s.micr_retry_caption = "9";
                          s.micr_position_caption = "99";
                      },
                      "14 14 1B 14 03 00 30 09 E3", 92},
        SelectionCase{"NoSignsSendRetryOnly",
                      [](SetupSelection& s) {
                          s.selected[kOptMsrwPlus] = false;
                          s.selected[kOptMicrPlus] = false;
                          s.msrw_retry_caption = "x";
                      },
                      "1B 78 00 14 14 1B 14 02 00 36 00", 75}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupOptions, BurrIsRecordedAndSendsAnsisByte) {
    SetupSelection s = defaults_shown();
    s.selected[kOptIbm3604] = false;
    s.selected[kOptBurr] = true;
    const SetupOutcome out = build_setup(s);
    EXPECT_TRUE(out.recorded[kOptBurr]);
    EXPECT_FALSE(out.recorded[kOptIbm3604]);
    // A frame with a payload of two bytes is 8 bytes long: four lead bytes, a length of 02 00 and
    // the payload.
    EXPECT_EQ(configuration_message(out.choices).substr(0, 8), frame("7\x02"));
    ASSERT_TRUE(msrw_data_rule(out.recorded));
    // The limit follows the recorded flag and not the byte sent: BURR shares ANSI's byte but
    // allows 36 characters where ANSI allows 45.
    EXPECT_EQ(msrw_data_rule(out.recorded)->max_length, 36);
}

TEST(MsrwDataRule, ByStandard) {
    struct Row {
        int index;
        int max;
        std::string heading;
    };
    for (const Row& row : {Row{kOptIbm3604, 36, "MSRW Data String - Std = IBM 3605 -  Max char = 36"},
                           Row{kOptDinIso, 45, "MSRW Data String - Std = DIN ISO -  Max char = 45"},
                           Row{kOptAnsi, 45, "MSRW Data String - Std = ANSI -  Max char = 45"},
                           Row{kOptBurr, 36, "MSRW Data String - Std = BURR -  Max char = 36"}}) {
        // Starting from cleared flags leaves one standard selected, so no other flag can decide
        // the rule.
        PrinterOptions options{};
        options[row.index] = true;
        const auto rule = msrw_data_rule(options);
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->max_length, row.max);
        EXPECT_EQ(rule->heading, row.heading);
    }
    // With no standard selected there is no rule, so callers have to test the result before using
    // it.
    EXPECT_FALSE(msrw_data_rule(PrinterOptions{}));
}

TEST(CaptionNumber, LeadingDigits) {
    EXPECT_EQ(caption_number("99"), 99);
    EXPECT_EQ(caption_number("7a"), 7);
    EXPECT_EQ(caption_number(""), 0);
    // A minus sign is not a digit, so reading stops at once and gives 0, not -3. The direction of
    // a position comes from the sign flags instead.
    EXPECT_EQ(caption_number("-3"), 0);
}

}  // namespace
}  // namespace kx72::printer
