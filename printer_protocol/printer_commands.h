// The printer's command language: framed commands, the operation commands, the
// configuration message built from the setup choices, and the reply parsers.
// Bytes travel in std::string (any byte value; no encoding, filler or checksum added).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kx72::printer {

using Bytes = std::string;

// 14 14 1B 14, the count (16-bit little-endian) of `command`, then `command`.
Bytes frame(std::string_view command);

// Operation commands.
Bytes eject_command();        // the eject frame followed by the form feed, 9 bytes
Bytes usb_id_command();       // 14 14 1B 14 03 00 1D 00 02
Bytes cheque_command();       // '5' 'R'
Bytes stripe_read_command();  // '<' 'R'
// '<' 'W' (count 2), the data as typed, then '!'.
Bytes stripe_write_command(std::string_view data);
inline constexpr char kFormFeed = 0x0C;

// The printer setup choices; an unset group sends nothing.
enum class MsrwStandard { kIbm3604, kDinIso, kAnsi, kBurr };
enum class MsrwDensity { k161Bpi, k210Bpi };
enum class MsrwSentinel { kC, kF };
enum class MicrStandard { kE13b, kCmc7AlfaNum, kCmc7Num };
enum class PrintMode { kDraft, kQuality };
enum class Sign { kPlus, kMinus };

struct PrinterChoices {
    std::optional<MsrwStandard> msrw_standard = MsrwStandard::kIbm3604;
    std::optional<MsrwDensity> msrw_density = MsrwDensity::k210Bpi;
    std::optional<MsrwSentinel> msrw_sentinel = MsrwSentinel::kC;
    std::optional<bool> msrw_duplicate = false;
    std::optional<bool> msrw_double_field_check = false;
    std::optional<MicrStandard> micr_standard = MicrStandard::kE13b;
    std::optional<bool> micr_space_detection = true;
    std::optional<bool> micr_auto_eject = false;
    std::optional<PrintMode> print_mode = PrintMode::kDraft;
    std::string msrw_retry_text = "3";  // the retry label: "0".."9", anything else counts as 0
    std::optional<Sign> msrw_sign = Sign::kPlus;
    int msrw_displacement = 0;  // 0..99
    int micr_retry = 1;         // 0..9
    std::optional<Sign> micr_sign = Sign::kPlus;
    int micr_displacement = 0;  // 0..99
};

// The whole configuration message, sent with one write (92 bytes for the defaults).
Bytes configuration_message(const PrinterChoices& choices);

// The magnetic stripe status message for 'p'..'w' (the letter is appended when shown),
// or null for any other byte.
const char* stripe_status_message(char status);

// Reply parsers. `reply` holds `received` bytes as the wrapper reported them; only the
// first `capacity` bytes were stored, so a larger count is cut to the buffer.
struct Reply {
    const unsigned char* bytes;
    std::size_t received;
    std::size_t capacity;
    std::size_t size() const { return received < capacity ? received : capacity; }
};

// Positions 7 to n-1 (empty for a reply of 7 bytes or fewer).
std::string parse_usb_id(const Reply& reply);
// Positions 8 to n-1 (empty for a reply of 8 bytes or fewer).
std::string parse_cheque(const Reply& reply);

struct StripeRead {
    char status = 0;      // position 7 (0 when the reply is too short to hold it)
    std::string data;     // positions 8 to n-1; empty for a status 'p'..'w'
    std::string message;  // the status message with its letter, empty when the read succeeded
};
StripeRead parse_stripe(const Reply& reply);

}  // namespace kx72::printer
