/*
 * Parses a feed file into documents and hands them out one by one. Load collects everything in
 * local variables and stores it through Assign only once the whole text has been read and holds a
 * document, so a failed Load leaves the earlier feed in place. Next walks the stored list with a
 * cursor, and FeedDocument's getters interpret the raw text values only when asked.
 */
#include "virtual_device/core/feed.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "common/fileio/safe_file.h"

namespace kx72::virt {
namespace {

std::string Trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char can hold.
std::string Upper(std::string s) {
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

// Text after a leading number is ignored, so "175mm" gives 175; text with no number at its start,
// such as "wide", gives the fallback.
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
    // Lets a feed file use backslash separators: "img\front.jpg" becomes "img/front.jpg" under the
    // feed folder.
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
    std::istringstream in(text);
    std::vector<FeedDocument> documents;
    bool loop = true;
    bool in_feed_section = false;
    std::map<std::string, std::string> feed_keys;
    std::vector<std::string> warnings;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        // A comment must start its line; a ';' or '#' further along stays part of the value.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // Without a closing bracket the rest of the line is the name, and text after a bracket
            // is ignored.
            const std::string name =
                Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            in_feed_section = Upper(name) == "FEED";
            if (!in_feed_section) {
                // Sections are not merged by name: two [cheque1] sections are two documents.
                documents.push_back({});
                documents.back().name = name;
                documents.back().base_dir = path.parent_path();
            }
            continue;
        }
        // Splits at the first '=', so a value may contain more of them.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Upper(Trim(line.substr(0, eq)));
        const std::string value = Trim(line.substr(eq + 1));
        // Keys that come before any section header match neither branch and are dropped without a
        // warning.
        if (in_feed_section) {
            if (key != "LOOP")
                warnings.push_back(path.filename().string() + " [FEED]: unknown key " + key);
            // A repeated key overwrites the earlier one here, so the last LOOP counts, unlike in a
            // document section.
            feed_keys[key] = value;
        } else if (!documents.empty()) {
            if (!KnownKey(key))
                warnings.push_back(path.filename().string() + " [" + documents.back().name +
                                   "]: unknown key " + key);
            documents.back().keys.emplace(key, value);  // first occurrence wins
        }
    }
    if (const auto it = feed_keys.find("LOOP"); it != feed_keys.end())
        loop = std::atoi(it->second.c_str()) != 0;
    if (documents.empty()) {
        if (error) *error = "feed file " + path.string() + " holds no document section";
        return false;
    }
    // Assign does not touch the warnings, so they are replaced separately, and only on success.
    Assign(std::move(documents), loop);
    warnings_ = std::move(warnings);
    return true;
}

void Feed::Assign(std::vector<FeedDocument> documents, bool loop) {
    documents_ = std::move(documents);
    cursor_ = 0;
    loop_ = loop;
}

// The pointer refers into documents_ and is valid only until the next Load or Assign. With two
// looping documents the third call finds the cursor at 2, resets it to 0 and returns the first
// again; without looping it returns nullptr from then on.
const FeedDocument* Feed::Next() {
    if (documents_.empty()) return nullptr;
    if (cursor_ >= documents_.size()) {
        if (!loop_) return nullptr;
        cursor_ = 0;
    }
    return &documents_[cursor_++];
}

}  // namespace kx72::virt
