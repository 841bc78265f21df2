/*
 * Turns a file name pattern into literal text around one counter, then uses that split to find the
 * highest number already present in a folder. ParseNamePattern checks the pattern in one pass and
 * reports the first problem it meets. LastCounter tests the stem of each folder entry against the
 * split patterns through CounterOf, where -1 means no match.
 */
#include "tools/scan_names.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kx72::cli {

namespace fs = std::filesystem;

// `why` must not be null: it is written on each refusal and left alone on success. For
// "scan%05d_a" the result is before "scan", after "_a", hex false.
std::optional<NamePattern> ParseNamePattern(const std::string& pattern, std::string* why) {
    NamePattern split;
    bool seen = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '/') {
            *why = "a name holds no '/' (use --out for the folder)";
            return std::nullopt;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            *why = "a name holds no control characters (such as a line feed or a tab)";
            return std::nullopt;
        }
        if (c != '%') {
            (seen ? split.after : split.before) += c;
            continue;
        }
        // Tested before `seen`, so a literal percent sign is allowed on both sides of the counter:
        // "5%%_%d" gives before "5%_".
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            (seen ? split.after : split.before) += '%';
            ++i;
            continue;
        }
        if (seen) {
            *why = "only one counter placeholder such as %05d";
            return std::nullopt;
        }
        std::size_t j = i + 1;
        while (j < pattern.size() && std::strchr("-+ #0", pattern[j]) != nullptr) ++j;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) ++j;
        // Flags come first, then the width. A precision or a length modifier ("%.5d", "%ld") stops
        // both scans early and is refused here.
        if (j >= pattern.size() || std::strchr("diuxX", pattern[j]) == nullptr) {
            *why =
                "the counter placeholder is %d, %i, %u, %x or %X with flags and a width, "
                "such as %05d";
            return std::nullopt;
        }
        split.hex = pattern[j] == 'x' || pattern[j] == 'X';
        seen = true;
        // Leaves i on the conversion letter; the loop's own ++i then steps past it.
        i = j;
    }
    if (!seen) {
        *why = "the name needs a counter placeholder such as %05d";
        return std::nullopt;
    }
    return split;
}

namespace {

// The counter in `stem` when it is before + number + after, else -1.
long CounterOf(const std::string& stem, const NamePattern& p) {
    // The stem must be longer than both literals together, which leaves at least one character for
    // the number and keeps the two from overlapping: with "scan" and "_a", the stem "scan_a" is no
    // match.
    if (stem.size() <= p.before.size() + p.after.size() || stem.rfind(p.before, 0) != 0 ||
        stem.compare(stem.size() - p.after.size(), p.after.size(), p.after) != 0)
        return -1;
    std::string digits =
        stem.substr(p.before.size(), stem.size() - p.before.size() - p.after.size());
    // Padding and sign that a width or flag may put before the number are dropped: "   +7" becomes
    // "7".
    const auto first = digits.find_first_not_of(" +");
    if (first == std::string::npos) return -1;
    digits.erase(0, first);
    for (char c : digits)
        if (!(p.hex ? std::isxdigit(static_cast<unsigned char>(c))
                    : std::isdigit(static_cast<unsigned char>(c))))
            return -1;
    // strtol reports overflow through errno and does not clear it on success, so an old value
    // would spoil the test below.
    errno = 0;
    const long value = std::strtol(digits.c_str(), nullptr, p.hex ? 16 : 10);
    // INT_MAX itself is excluded, so the number after the result still fits an int.
    return errno == 0 && value >= 0 && value < INT_MAX ? value : -1;
}

}  // namespace

long LastCounter(const std::string& folder, const std::vector<NamePattern>& patterns) {
    long last = 0;
    std::error_code error;
    // A folder that cannot be opened gives an empty iteration, and so 0, the same as a folder
    // without matching files.
    for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
        const std::string stem = entry.path().stem().string();
        for (const NamePattern& p : patterns) last = std::max(last, CounterOf(stem, p));
    }
    return last;
}

// Works on the text alone and does not look at the file system, so links are not resolved. An
// empty path comes back empty.
std::string CleanPath(const std::string& path) {
    std::string clean = fs::path(path).lexically_normal().string();
    return clean.empty() ? path : clean;
}

}  // namespace kx72::cli
