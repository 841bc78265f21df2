// Any bytes as a printer's reply to the USB id, cheque and stripe reads: the parsers
// stay inside the stored part of the buffer whatever count the wrapper reported.
//
// Input: bytes 0-1 the count the wrapper reported (little-endian), byte 2 the room the
// buffer had; the rest is the buffer.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "printer_protocol/printer_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kx72::printer;
    if (size < 3) return 0;
    const std::size_t stored = size - 3;
    const std::size_t received = data[0] | (std::size_t{data[1]} << 8);
    const std::size_t capacity = std::min<std::size_t>(data[2], stored);
    const Reply reply{data + 3, received, capacity};
    const std::size_t n = reply.size();
    const std::string id = parse_usb_id(reply);
    if (id.size() > (n > 7 ? n - 7 : 0)) std::abort();
    const std::string cheque = parse_cheque(reply);
    if (cheque.size() > (n > 8 ? n - 8 : 0)) std::abort();
    const StripeRead stripe = parse_stripe(reply);
    if (stripe.data.size() > (n > 8 ? n - 8 : 0)) std::abort();
    if (n < 7 && stripe.status != 0) std::abort();  // the status is position 7
    (void)stripe_status_message(stripe.status);
    return 0;
}
