// File names of kx72 scan: the name pattern with its one counter placeholder, and the
// numbering that continues after the files already in the folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kx72::cli {

// A name pattern split at its counter placeholder: literal text, "%%", and exactly one
// integer conversion (d, i, u, x or X, with flags and a width): the library's rule for
// file name formats, without '/' (a name, not a path) and without control characters.
struct NamePattern {
    std::string before;  // literal text before the conversion ("%%" already made "%")
    std::string after;   // literal text after it
    bool hex = false;    // x or X
};

// The split pattern, or nothing with `why` set.
std::optional<NamePattern> ParseNamePattern(const std::string& pattern, std::string* why);

// The highest counter among the files of `folder` named by one of `patterns` (any
// extension), or 0.
long LastCounter(const std::string& folder, const std::vector<NamePattern>& patterns);

// `path` as a person writes it: "./a//b/../c.jpg" -> "a/c.jpg".
std::string CleanPath(const std::string& path);

}  // namespace kx72::cli
