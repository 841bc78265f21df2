/*
 * Turns a feed file into a list of documents and hands them out one by one. Load parses the
 * sections into local lists and, once they prove usable, gives them to Assign, which also rewinds
 * the cursor that Next moves. The FeedDocument getters interpret the stored text only when asked,
 * so a bad value shows up as a fallback at the reader and not as a failed load.
 */
#include "virtual_device/core/feed.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/fileio/safe_file.h"
#include "common/profile/profile.h"

namespace kx72::virt {
namespace {

std::string Upper(std::string s) {
    // toupper is undefined for negative values, so each byte is passed as unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Every key a device of the kit reads from a document's section.
constexpr const char* kKnownKeys[] = {
    "FRONT",    "REAR",     "WIDTH_MM", "HEIGHT_MM", "REAR_WIDTH_MM", "REAR_HEIGHT_MM", "SKEW",
    "CODELINE", "MICRFONT", "STRIPE",   "FAULT",     "FEEDER",        "SAMPLE"};

bool KnownKey(const std::string& key) {
    for (const char* known : kKnownKeys)
        if (key == known) return true;
    return false;
}

}  // namespace

std::string FeedDocument::Get(const std::string& key, const std::string& fallback) const {
    const auto it = keys.find(key);
    return it == keys.end() ? fallback : it->second;
}

// Reads the leading number and ignores what follows: "175 mm" gives 175, while "wide" or an empty
// value gives the fallback.
double FeedDocument::GetNumber(const std::string& key, double fallback) const {
    const std::string text = Get(key);
    if (text.empty()) return fallback;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? fallback : value;
}

std::filesystem::path FeedDocument::ImagePath(const std::string& key) const {
    std::string value = Get(key);
    if (value.empty()) return {};
    // Lets a feed written with Windows separators work: "img\front.jpg" becomes "img/front.jpg",
    // then is joined to the feed's folder.
    std::replace(value.begin(), value.end(), '\\', '/');
    const std::filesystem::path p(value);
    return p.is_absolute() ? p : base_dir / p;
}

std::string FeedDocument::Fault() const {
    const std::string fault = Lower(Get("FAULT"));
    return fault.empty() ? "none" : fault;  // "FAULT=" names no fault
}

bool Feed::Load(const std::filesystem::path& path, std::string* error) {
    std::string text;
    const fileio::ReadStatus read =
        fileio::ReadRegularFile(path.string(), fileio::kMaxSettingsFileSize, &text);
    if (read != fileio::ReadStatus::kRead) {
        if (error)
            *error = "cannot read feed file " + path.string() + ": " + fileio::Describe(read);
        return false;
    }
    // Everything is collected in locals first, so a load that fails leaves the documents, cursor
    // and warnings of the feed as they were.
    std::vector<FeedDocument> documents;
    bool loop = true;
    std::map<std::string, std::string> feed_keys;
    std::vector<std::string> warnings;
    for (const profile::Section& section : profile::SectionsInOrder(text)) {
        const bool feed_section = Upper(section.name) == "FEED";
        if (!feed_section) {
            // The section itself makes the document, so one without entries still counts and takes
            // its turn.
            documents.push_back({});
            documents.back().name = section.name;
            documents.back().base_dir = path.parent_path();
        }
        for (const profile::Entry& entry : section.entries) {
            const std::string key = Upper(entry.key);
            if (feed_section) {
                if (key != "LOOP")
                    warnings.push_back(path.filename().string() + " [FEED]: unknown key " + key);
                // Here a repeated key overwrites the earlier value, unlike in a document section,
                // where emplace keeps the first.
                feed_keys[key] = entry.value;
            } else {
                if (!KnownKey(key))
                    warnings.push_back(path.filename().string() + " [" + section.name +
                                       "]: unknown key " + key);
                documents.back().keys.emplace(key, entry.value);  // first occurrence wins
            }
        }
    }
    // Looked up after all sections are read, so [FEED] may stand anywhere in the file. atoi gives
    // 0 for text without a leading number, so an empty LOOP= turns looping off too.
    if (const auto it = feed_keys.find("LOOP"); it != feed_keys.end())
        loop = std::atoi(it->second.c_str()) != 0;
    if (documents.empty()) {
        if (error) *error = "feed file " + path.string() + " holds no document section";
        return false;
    }
    // Assign does not touch the warnings, so they are stored separately.
    Assign(std::move(documents), loop);
    warnings_ = std::move(warnings);
    return true;
}

void Feed::Assign(std::vector<FeedDocument> documents, bool loop) {
    documents_ = std::move(documents);
    cursor_ = 0;
    loop_ = loop;
}

// The pointer refers into documents_, so it holds only until the next Load or Assign replaces the
// list.
const FeedDocument* Feed::Next() {
    if (documents_.empty()) return nullptr;
    // The wrap waits for the call after the last document: two documents give 0, 1, 0 when
    // looping; otherwise the cursor stays at 2 and each further call returns nullptr.
    if (cursor_ >= documents_.size()) {
        if (!loop_) return nullptr;
        cursor_ = 0;
    }
    return &documents_[cursor_++];
}

}  // namespace kx72::virt
