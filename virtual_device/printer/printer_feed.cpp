#include "virtual_device/printer/printer_feed.h"

#include <algorithm>
#include <cctype>

#include "common/fileio/safe_file.h"
#include "common/profile/profile.h"

namespace kx72::vprinter {
namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

struct FaultName {
    FeedFault fault;
    const char* name;
    char stripe_letter;  // the stripe unit's status letter, 0 when the fault is not a stripe one
};
constexpr FaultName kFaultNames[] = {
    {FeedFault::kNone, "none", 0},
    {FeedFault::kSilent, "silent", 0},
    {FeedFault::kUnplug, "unplug", 0},
    {FeedFault::kStripeP, "stripe_p", 'p'},
    {FeedFault::kStripeQ, "stripe_q", 'q'},
    {FeedFault::kStripeR, "stripe_r", 'r'},
    {FeedFault::kStripeS, "stripe_s", 's'},
    {FeedFault::kStripeT, "stripe_t", 't'},
    {FeedFault::kStripeU, "stripe_u", 'u'},
    {FeedFault::kStripeV, "stripe_v", 'v'},
    {FeedFault::kStripeW, "stripe_w", 'w'},
};

const FaultName* find_fault(FeedFault fault) {
    for (const FaultName& entry : kFaultNames) {
        if (entry.fault == fault) return &entry;
    }
    return nullptr;
}

}  // namespace

FeedFault feed_fault_named(const std::string& name) {
    for (const FaultName& entry : kFaultNames) {
        if (name == entry.name) return entry.fault;
    }
    return FeedFault::kNone;
}

const char* feed_fault_name(FeedFault fault) {
    const FaultName* entry = find_fault(fault);
    return entry == nullptr ? "none" : entry->name;
}

char stripe_fault_letter(FeedFault fault) {
    const FaultName* entry = find_fault(fault);
    return entry == nullptr ? 0 : entry->stripe_letter;
}

Feed sample_feed() {
    Feed feed;
    feed.documents = {
        {"<0012345678<000123456789<01<", "1234567890", FeedFault::kNone},
        {"<0098765432<000987654321<02<", "5550001112223334", FeedFault::kNone},
        {"<0055555555<000555555555<03<", "0000000000", FeedFault::kNone},
    };
    return feed;
}

bool load_feed(const std::string& path, Feed& feed, std::string& error) {
    std::string text;
    const fileio::ReadStatus read =
        fileio::ReadRegularFile(path, fileio::kMaxSettingsFileSize, &text);
    if (read != fileio::ReadStatus::kRead) {
        error = "cannot read feed file " + path + ": " + fileio::Describe(read);
        return false;
    }
    Feed result;
    for (const profile::Section& section : profile::SectionsInOrder(text)) {
        const bool feed_section = upper(section.name) == "FEED";
        FeedDocument* document = feed_section ? nullptr : &result.documents.emplace_back();
        for (const profile::Entry& entry : section.entries) {
            const std::string key = upper(entry.key);
            if (document == nullptr) {
                if (key == "LOOP") result.loop = entry.value != "0";
                continue;
            }
            if (key == "CODELINE") document->codeline = entry.value;
            if (key == "STRIPE") document->stripe = entry.value;
            if (key == "FAULT") document->fault = feed_fault_named(entry.value);
        }
    }
    feed = std::move(result);
    return true;
}

}  // namespace kx72::vprinter
