/*
 * Holds the default limits and the names of the checks, and lays settings over them. A new Limits
 * copies the defaults into its map; Set can then change an entry but not add one, so the table
 * fixes which keys exist. The OFF key goes to a separate set of switched-off checks. Set reports
 * two things apart: its return value says whether the key is known, and `*number_ok` whether the
 * value was accepted.
 */
#include "document_checks/check_limits.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kx72::checks {

// Sizes: from the smallest personal cheque (152 x 70 mm) to business cheques and the
// largest item exchanges carry (9 x 4.25 in), with room for the measurement.
// Tone limits: measured on the built-in sample cheques and the test designs (grey
// and colour, 200 and 300 dpi), with a wide margin (docs/image-checks.md).
const LimitKey kLimitKeys[] = {
    {"UNDERSIZE_WIDTH_MM", 140},
    {"UNDERSIZE_HEIGHT_MM", 63},
    {"OVERSIZE_WIDTH_MM", 229},
    {"OVERSIZE_HEIGHT_MM", 108},
    {"FRONT_REAR_MISMATCH_MM", 5},
    {"SKEW_DEG", 0.8},
    {"FOLDED_CORNER_MM", 10},
    {"TORN_EDGE_MM", 6},
    {"PIGGYBACK_MM", 2},
    {"TOO_DARK_PERCENT", 40},
    {"TOO_LIGHT_LEVEL", 238},
    {"TOO_LIGHT_DARK_PERCENT", 0.5},
    {"STREAKS", 0},
    {"BLANK_INK_PERCENT", 0.3},
    {"BLANK_REAR", 0},
    {"OUT_OF_FOCUS_MM", 0.3},
    {"G4_MIN_BYTES_PER_SQIN", 150},
    {"G4_MAX_BYTES_PER_SQIN", 8000},
    {"JPEG_MIN_BYTES_PER_SQIN", 600},
    {"JPEG_MAX_BYTES_PER_SQIN", 60000},
};
// Counted here because the header declares the arrays without a size, so other files can't work it
// out.
const int kLimitKeyCount = static_cast<int>(std::size(kLimitKeys));

// These are also the words OFF accepts, compared in lower case, so each must be spelled as the
// code that runs the check spells it.
const char* const kCheckNames[] = {
    "undersize",       "oversize", "front_rear_mismatch", "skew",  "folded_corner", "torn_edge",
    "piggyback",       "too_dark", "too_light",           "blank", "streak",        "out_of_focus",
    "compressed_size",
};
const int kCheckCount = static_cast<int>(std::size(kCheckNames));

namespace {

// The cast is needed because toupper is undefined for negative char values.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

Limits::Limits() {
    for (const LimitKey& k : kLimitKeys) values_[k.key] = k.default_value;
}

bool Limits::Set(const std::string& key, const std::string& value, bool* number_ok) {
    *number_ok = true;
    const std::string name = Upper(key);
    if (name == "OFF") {
        std::set<std::string> off;
        std::string word;
        // Runs one step past the end and sees a comma there, which closes the last word. In "skew,
        // blank" the space after the comma finds an empty word and is skipped.
        for (std::size_t i = 0; i <= value.size(); ++i) {
            const char c = i < value.size() ? value[i] : ',';
            if (c != ',' && c != ' ' && c != '\t') {
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                continue;
            }
            if (word.empty()) continue;
            if (std::find(kCheckNames, kCheckNames + kCheckCount, word) ==
                kCheckNames + kCheckCount) {
                *number_ok = false;
                // One unknown name rejects the whole list and leaves the earlier set as it was;
                // true is returned because the key itself is known.
                return true;
            }
            off.insert(word);
            word.clear();
        }
        // Replaces the earlier list rather than adding to it, so an empty value switches every
        // check on again.
        off_ = std::move(off);
        return true;
    }
    const auto it = values_.find(name);
    if (it == values_.end()) return false;
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
    // Written as !(number >= 0) so that NaN is refused too; the upper bound also refuses infinity.
    // The old limit stays in force after a refusal.
    if (value.empty() || end == nullptr || *end != '\0' || !(number >= 0) || number > 1e9) {
        *number_ok = false;
        return true;
    }
    it->second = number;
    return true;
}

}  // namespace kx72::checks
