// The printer command bytes, the configuration message and the reply parsers.
#include "printer_protocol/printer_commands.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kx72::printer {
namespace {

// Reads one pair at a time; %n stores the characters consumed, so p moves on by exactly that much,
// and it does not add to the result of sscanf, which stays 1. A character that is not a hex digit
// ends the parse without an error: "14 1G" gives 14 01. An empty string gives no bytes.
Bytes from_hex(const std::string& hex) {
    Bytes bytes;
    unsigned value;
    int used;
    for (const char* p = hex.c_str(); std::sscanf(p, "%2x%n", &value, &used) == 1;) {
        bytes += static_cast<char>(value);
        p += used;
        while (*p == ' ') ++p;
    }
    return bytes;
}

// The command functions run while the case table is built, so the test body only compares their
// result with the hex text written by hand.
struct CommandCase {
    const char* name;
    Bytes bytes;
    const char* hex;
};

class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, BytesAsSent) {
    EXPECT_EQ(GetParam().bytes, from_hex(GetParam().hex));
}

// A frame is 14 14 1B 14, the payload length in two bytes with the low one first, then the
// payload. The 300 letters of long_frame show the order: 300 is 012C hex and goes out as 2C 01.
// Some commands add bytes that the length does not count: stripe_write has length 2 for 3C 57,
// while the digits and the closing 21 follow outside the frame, and the 0C of eject does too.
INSTANTIATE_TEST_SUITE_P(
    Operations, Commands,
    ::testing::Values(CommandCase{"eject", eject_command(), "14 14 1B 14 02 00 07 00 0C"},
                      CommandCase{"usb_id", usb_id_command(), "14 14 1B 14 03 00 1D 00 02"},
                      CommandCase{"cheque", cheque_command(), "14 14 1B 14 02 00 35 52"},
                      CommandCase{"stripe_read", stripe_read_command(), "14 14 1B 14 02 00 3C 52"},
                      CommandCase{"stripe_write", stripe_write_command("1234567890"),
                                  "14 14 1B 14 02 00 3C 57 31 32 33 34 35 36 37 38 39 30 21"},
                      CommandCase{"stripe_write_empty", stripe_write_command(""),
                                  "14 14 1B 14 02 00 3C 57 21"},
                      CommandCase{"long_frame", frame(std::string(300, 'a')).substr(0, 7),
                                  "14 14 1B 14 2C 01 61"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Configuration, DefaultMessageIsTheNinetyTwoBytes) {
    const Bytes expected = from_hex(
        "14 14 1B 14 02 00 37 00 14 14 1B 14 02 00 34 01 14 14 1B 14 02 00 3A 01 14 14 1B 14 02 00 "
        "38 00 "
        "14 14 1B 14 02 00 3B 00 14 14 1B 14 02 00 33 01 14 14 1B 14 02 00 31 01 14 14 1B 14 02 00 "
        "32 00 "
        "1B 78 00 14 14 1B 14 02 00 36 03 14 14 1B 14 02 00 39 00 14 14 1B 14 03 00 30 01 00");
    // Guards the hex text itself, since a typing error would silently shorten it. Eight frames of
    // 8 bytes, 3 bytes of print mode, two more frames of 8 and the last one of 9 make 64 + 3 + 16
    // + 9 = 92.
    ASSERT_EQ(expected.size(), 92u);
    EXPECT_EQ(configuration_message(PrinterChoices{}), expected);
}

struct ChoiceCase {
    const char* name;
    PrinterChoices choices;
    const char* contained;  // a part the message must hold
    const char* absent;     // a part it must not hold ("" for none)
};

// Starts from the default choices, so a case differs from the default message only in what its
// lambda changes.
PrinterChoices with(std::function<void(PrinterChoices&)> change) {
    PrinterChoices choices;
    change(choices);
    return choices;
}

class Choices : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choices, MessageParts) {
    const Bytes message = configuration_message(GetParam().choices);
    // The contained text must not be empty, because an empty string is found in any message and
    // the check would prove nothing.
    EXPECT_NE(message.find(from_hex(GetParam().contained)), Bytes::npos);
    // For the same reason an empty part cannot be searched for here: it would be found at 0 and
    // fail the case.
    if (*GetParam().absent) {
        EXPECT_EQ(message.find(from_hex(GetParam().absent)), Bytes::npos);
    }
}

// The parts begin with the length bytes, which ties a match to the start of a payload instead of a
// stray value. Displacements are a sign bit plus a magnitude: 99 is 63, minus 99 is 80 + 63 = E3,
// and minus zero remains 80. A retry text that is not exactly one digit is sent as 0. A choice
// that is reset leaves its part out of the message altogether.
INSTANTIATE_TEST_SUITE_P(
    Settings, Choices,
    ::testing::Values(
        ChoiceCase{"burr_as_ansi", with([](auto& c) { c.msrw_standard = MsrwStandard::kBurr; }),
                   "02 00 37 02", ""},
        ChoiceCase{"din_iso", with([](auto& c) { c.msrw_standard = MsrwStandard::kDinIso; }),
                   "02 00 37 01", ""},
        ChoiceCase{"density_161", with([](auto& c) { c.msrw_density = MsrwDensity::k161Bpi; }),
                   "02 00 34 00", "02 00 34 01"},
        ChoiceCase{"sentinel_f", with([](auto& c) { c.msrw_sentinel = MsrwSentinel::kF; }),
                   "02 00 3A 00", ""},
        ChoiceCase{"cmc7_num", with([](auto& c) { c.micr_standard = MicrStandard::kCmc7Num; }),
                   "02 00 33 02", ""},
        ChoiceCase{"cmc7_alfanum",
                   with([](auto& c) { c.micr_standard = MicrStandard::kCmc7AlfaNum; }),
                   "02 00 33 00", ""},
        ChoiceCase{"quality", with([](auto& c) { c.print_mode = PrintMode::kQuality; }), "1B 78 01",
                   "1B 78 00"},
        ChoiceCase{"no_print_mode", with([](auto& c) { c.print_mode.reset(); }), "02 00 36 03",
                   "1B 78"},
        ChoiceCase{"no_standard", with([](auto& c) { c.msrw_standard.reset(); }), "02 00 34 01",
                   "02 00 37"},
        ChoiceCase{"retry_seven", with([](auto& c) { c.msrw_retry_text = "7"; }), "02 00 36 07",
                   ""},
        ChoiceCase{"retry_not_a_digit", with([](auto& c) { c.msrw_retry_text = "x"; }),
                   "02 00 36 00", ""},
        ChoiceCase{"retry_two_digits", with([](auto& c) { c.msrw_retry_text = "12"; }),
                   "02 00 36 00", ""},
        ChoiceCase{"minus_zero", with([](auto& c) { c.msrw_sign = Sign::kMinus; }), "02 00 39 80",
                   ""},
        ChoiceCase{"minus_99",
                   with([](auto& c) { c.msrw_sign = Sign::kMinus, c.msrw_displacement = 99; }),
                   "02 00 39 E3", ""},
        ChoiceCase{"plus_99", with([](auto& c) { c.msrw_displacement = 99; }), "02 00 39 63", ""},
        ChoiceCase{"no_msrw_sign", with([](auto& c) { c.msrw_sign.reset(); }), "02 00 36 03",
                   "02 00 39"},
        ChoiceCase{"micr_minus", with([](auto& c) {
                       // Retry count and displacement share one frame here, 09 and then 80 + 05 =
                       // 85, so resetting the sign in the next case removes the retry count as
                       // well.
                       c.micr_sign = Sign::kMinus, c.micr_retry = 9, c.micr_displacement = 5;
                   }),
                   "14 14 1B 14 03 00 30 09 85", ""},
        ChoiceCase{"no_micr_sign", with([](auto& c) { c.micr_sign.reset(); }), "02 00 39 00",
                   "03 00 30"}),
    [](const auto& info) { return std::string(info.param.name); });

// Passes a pointer into the given bytes, so they must live as long as the reply is used. The
// received count is separate from the string size so that a test can claim fewer bytes, or more,
// than there are.
Reply reply_of(const Bytes& bytes, std::size_t received, std::size_t capacity = 100) {
    return {reinterpret_cast<const unsigned char*>(bytes.data()), received, capacity};
}

// Positions count from one. With 10 bytes received, 7 to 9 hold ABC and the last byte is dropped;
// with 7, position 7 is itself the last, so nothing is left.
TEST(Replies, UsbIdIsPositionsSevenToBeforeTheLast) {
    const Bytes reply = "123456ABC!";
    EXPECT_EQ(parse_usb_id(reply_of(reply, 10)), "ABC");
    EXPECT_EQ(parse_usb_id(reply_of(reply, 7)), "");
    EXPECT_EQ(parse_usb_id(reply_of(reply, 3)), "");
}

TEST(Replies, ChequeIsPositionsEightToBeforeTheLast) {
    const Bytes reply = "1234560<0012<\r";
    EXPECT_EQ(parse_cheque(reply_of(reply, reply.size())), "<0012<");
    EXPECT_EQ(parse_cheque(reply_of(reply, 8)), "");
}

// Of the 100 stored bytes, the 7 in front and the last one are not part of the code line, which
// leaves 92. Trusting the count of 511 would read past the buffer.
TEST(Replies, ACountBeyondTheBufferIsCutToIt) {
    const Bytes reply(100, 'a');
    // The wrapper reports all bytes the device sent; only 100 were stored.
    EXPECT_EQ(parse_cheque(reply_of(reply, 511)).size(), 92u);
}

struct StripeCase {
    const char* name;
    Bytes reply;
    char status;
    const char* data;
    const char* message;
};

class StripeReplies : public ::testing::TestWithParam<StripeCase> {};

TEST_P(StripeReplies, StatusLetterDecides) {
    const auto& c = GetParam();
    const StripeRead read = parse_stripe(reply_of(c.reply, c.reply.size()));
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.data, c.data);
    EXPECT_EQ(read.message, c.message);
}

// The seventh byte is the status, and data runs from the eighth to before the last:
// "1234560987654\r" has status 0 and data 987654. The letters p to w give a message and no data,
// even when bytes follow as in "p12". Their neighbours o and x count as data, which pins both ends
// of the range. Six bytes hold no status, so it is the zero character and not the digit '0'.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StripeReplies,
    ::testing::Values(StripeCase{"good", "1234560987654\r", '0', "987654", ""},
                      StripeCase{"exactly_eight", "1234560\r", '0', "", ""},
                      StripeCase{"p", "123456p12\r", 'p', "", "Length error : code -> p"},
                      StripeCase{"q", "123456q\r", 'q', "", "Data read error : code -> q"},
                      StripeCase{"r", "123456r\r", 'r', "", "Start Sentinel not found : code -> r"},
                      StripeCase{"s", "123456s\r", 's', "", "End Sentinel not found : code -> s"},
                      StripeCase{"t", "123456t\r", 't', "", "LRC error : code -> t"},
                      StripeCase{"u", "123456u\r", 'u', "", "Field separator error : code -> u"},
                      StripeCase{"v", "123456v\r", 'v', "", "Field separator : code -> v"},
                      StripeCase{"w", "123456w\r", 'w', "",
                                 "Field1 and Field2 are different! : code -> w"},
                      StripeCase{"x_is_data", "123456x55\r", 'x', "55", ""},
                      StripeCase{"o_is_data", "123456o55\r", 'o', "55", ""},
                      StripeCase{"too_short", "123456", 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx72::printer
