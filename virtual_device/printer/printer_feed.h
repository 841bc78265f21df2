// What the virtual printer finds in front of it: the documents of the feed, taken in
// order, each with the cheque codeline it carries, the passbook's stripe contents and
// an optional fault.
#pragma once

#include <string>
#include <vector>

namespace kx72::vprinter {

// The faults a printer document can carry (FAULT= in the feed).
enum class FeedFault {
    kNone,
    kSilent,  // "silent": the printer never answers
    kUnplug,  // "unplug": the device goes away
    // "stripe_p" to "stripe_w": the stripe unit reports that status letter
    kStripeP,
    kStripeQ,
    kStripeR,
    kStripeS,
    kStripeT,
    kStripeU,
    kStripeV,
    kStripeW,
};
// The fault of a FAULT= value as the feed writes it ("silent", "unplug", "stripe_t", ...);
// kNone for "none", for the scanner side's faults and for any other name.
FeedFault feed_fault_named(const std::string& name);
// The name of a fault ("none" for kNone).
const char* feed_fault_name(FeedFault fault);

struct FeedDocument {
    std::string codeline;                // CODELINE=
    std::string stripe;                  // STRIPE=
    FeedFault fault = FeedFault::kNone;  // FAULT=
};

struct Feed {
    std::vector<FeedDocument> documents;
    bool loop = true;  // [FEED] LOOP=0: no document after the last one
};

// The documents the printer cycles through when no feed file is given.
Feed sample_feed();

// Reads a feed file (one section per document, in file order; [FEED] holds LOOP).
// Keys and sections are matched without regard to case, values are trimmed; faults meant
// for the scanner side count as none here. False with `error` set when the file cannot be read;
// only a regular file of at most 1 MiB is read (a device, a FIFO or more is refused at once).
bool load_feed(const std::string& path, Feed& feed, std::string& error);

// The stripe status letter ('p'..'w') of a stripe fault, or 0 for the other faults.
char stripe_fault_letter(FeedFault fault);

}  // namespace kx72::vprinter
