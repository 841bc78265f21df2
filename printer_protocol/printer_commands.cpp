/*
 * Turns printer operations and setup choices into the bytes to write, and cuts the wanted fields
 * out of replies. Commands get their prefix and count from frame(), and configuration_message()
 * strings many small frames together in a fixed order, with the print mode unframed among them.
 * The parsers share positions(), which counts bytes from 1 and leaves out the last one. Nothing
 * here keeps state between calls or talks to the printer.
 */
#include "printer_protocol/printer_commands.h"

#include <algorithm>

namespace kx72::printer {
namespace {

constexpr char kPrefix[] = {0x14, 0x14, 0x1B, 0x14};

struct StatusMessage {
    char status;
    const char* text;
};

constexpr StatusMessage kStripeMessages[] = {
    {'p', "Length error : code -> "},
    {'q', "Data read error : code -> "},
    {'r', "Start Sentinel not found : code -> "},
    {'s', "End Sentinel not found : code -> "},
    {'t', "LRC error : code -> "},
    {'u', "Field separator error : code -> "},
    {'v', "Field separator : code -> "},
    {'w', "Field1 and Field2 are different! : code -> "},
};

// Gives 8 bytes: '8' with value 1 becomes 14 14 1B 14 02 00 38 01.
Bytes setting(char command, unsigned char value) {
    return frame(Bytes{command, static_cast<char>(value)});
}

// The sign travels in the top bit: plus 5 gives 5, minus 5 gives 133, and 120 is cut to 99 first.
unsigned char displacement_byte(Sign sign, int displacement) {
    const int value = std::clamp(displacement, 0, 99);
    return static_cast<unsigned char>(sign == Sign::kMinus ? value + 128 : value);
}

unsigned char retry_from_text(const std::string& text) {
    return text.size() == 1 && text[0] >= '0' && text[0] <= '9'
               ? static_cast<unsigned char>(text[0] - '0')
               : 0;
}

// The reply's bytes from 1-based position `first` to n-1.
std::string positions(const Reply& reply, std::size_t first) {
    const std::size_t n = reply.size();
    // A 12-byte reply with `first` 7 yields 5 bytes, positions 7 to 11. The test also keeps n -
    // first from wrapping below zero.
    if (n <= first) return {};
    return std::string(reinterpret_cast<const char*>(reply.bytes) + first - 1, n - first);
}

}  // namespace

Bytes frame(std::string_view command) {
    Bytes bytes(kPrefix, sizeof kPrefix);
    bytes += static_cast<char>(command.size() & 0xFF);
    bytes += static_cast<char>((command.size() >> 8) & 0xFF);
    bytes += command;
    return bytes;
}

Bytes eject_command() {
    // The explicit length keeps the 00 byte, which would end a plain literal. The form feed is
    // added after framing, so the count leaves it out.
    return frame(std::string_view("\x07\x00", 2)) + kFormFeed;
}
Bytes usb_id_command() {
    return frame(std::string_view("\x1D\x00\x02", 3));
}
Bytes cheque_command() {
    return frame("5R");
}
Bytes stripe_read_command() {
    return frame("<R");
}

Bytes stripe_write_command(std::string_view data) {
    // Only "<W" is counted: the data AB gives 14 14 1B 14 02 00 3C 57 41 42 21.
    Bytes bytes = frame("<W");
    bytes += data;
    bytes += '!';
    return bytes;
}

Bytes configuration_message(const PrinterChoices& c) {
    Bytes message;
    if (c.msrw_standard) {
        // Indexed by the enumerator's value, so the table must keep the order of MsrwStandard.
        static constexpr unsigned char kValues[] = {0x00, 0x01, 0x02,
                                                    0x02};  // BURR sends ANSI's 02
        message += setting('7', kValues[static_cast<int>(*c.msrw_standard)]);
    }
    if (c.msrw_density) message += setting('4', *c.msrw_density == MsrwDensity::k210Bpi ? 1 : 0);
    if (c.msrw_sentinel) message += setting(':', *c.msrw_sentinel == MsrwSentinel::kC ? 1 : 0);
    if (c.msrw_duplicate) message += setting('8', *c.msrw_duplicate ? 1 : 0);
    if (c.msrw_double_field_check) message += setting(';', *c.msrw_double_field_check ? 1 : 0);
    if (c.micr_standard) {
        static constexpr unsigned char kValues[] = {0x01, 0x00, 0x02};
        message += setting('3', kValues[static_cast<int>(*c.micr_standard)]);
    }
    if (c.micr_space_detection) message += setting('1', *c.micr_space_detection ? 1 : 0);
    if (c.micr_auto_eject) message += setting('2', *c.micr_auto_eject ? 1 : 0);
    if (c.print_mode)
        message +=
            Bytes{0x1B, 'x', static_cast<char>(*c.print_mode == PrintMode::kQuality ? 1 : 0)};
    // Sent on every call, since the retry text has no unset state; "12" or an empty text sends 0.
    message += setting('6', retry_from_text(c.msrw_retry_text));
    if (c.msrw_sign) message += setting('9', displacement_byte(*c.msrw_sign, c.msrw_displacement));
    // An unset sign also drops the retry count, as both share one frame.
    if (c.micr_sign) {
        message +=
            frame(Bytes{'0', static_cast<char>(std::clamp(c.micr_retry, 0, 9)),
                        static_cast<char>(displacement_byte(*c.micr_sign, c.micr_displacement))});
    }
    return message;
}

const char* stripe_status_message(char status) {
    for (const auto& row : kStripeMessages) {
        if (row.status == status) return row.text;
    }
    return nullptr;
}

std::string parse_usb_id(const Reply& reply) {
    return positions(reply, 7);
}

std::string parse_cheque(const Reply& reply) {
    return positions(reply, 8);
}

StripeRead parse_stripe(const Reply& reply) {
    StripeRead result;
    if (reply.size() < 7) return result;
    result.status = static_cast<char>(reply.bytes[6]);
    // Any status outside 'p' to 'w' counts as a good read: `message` stays empty and the data is
    // taken.
    if (const char* message = stripe_status_message(result.status)) {
        result.message = std::string(message) + result.status;
        return result;
    }
    result.data = positions(reply, 8);
    return result;
}

}  // namespace kx72::printer
