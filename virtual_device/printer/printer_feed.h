// What the virtual printer finds in front of it: the documents of the feed, taken in
// order, each with the cheque codeline it carries, the passbook's stripe contents and
// an optional fault.
#pragma once

#include <string>
#include <vector>

namespace kx72::vprinter {

struct FeedDocument {
    std::string codeline;  // CODELINE=
    std::string stripe;    // STRIPE=
    // FAULT=: "none", "silent" (the printer never answers), "unplug" (the device goes
    // away), or "stripe_p" to "stripe_w" (the stripe unit reports that status letter).
    std::string fault;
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

// The stripe status letter ('p'..'w') a fault name stands for, or 0.
char stripe_fault_letter(const std::string& fault);

}  // namespace kx72::vprinter
