#include "virtual_device/printer/printer_feed.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "common/fileio/safe_file.h"

namespace kx72::vprinter {
namespace {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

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
    std::istringstream in(text);
    Feed result;
    FeedDocument* current = nullptr;
    bool in_feed_section = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            in_feed_section = upper(trim(line.substr(1, line.size() - 2))) == "FEED";
            current = nullptr;
            if (!in_feed_section) current = &result.documents.emplace_back();
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = upper(trim(line.substr(0, equals)));
        const std::string value = trim(line.substr(equals + 1));
        if (in_feed_section) {
            if (key == "LOOP") result.loop = value != "0";
        } else if (current != nullptr) {
            if (key == "CODELINE") current->codeline = value;
            if (key == "STRIPE") current->stripe = value;
            if (key == "FAULT") current->fault = feed_fault_named(value);
        }
    }
    feed = std::move(result);
    return true;
}

}  // namespace kx72::vprinter
