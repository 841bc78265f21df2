// Private-profile (ini) files with the Windows rules:
//  - "[SECTION]" lines open a section, "KEY=value" lines hold values; section and key
//    names match without regard to (ASCII) case; the first matching section and the
//    first matching key in it win;
//  - names and values are trimmed of blanks; a value enclosed in matching single or
//    double quotes loses them; lines starting with ';' are comments;
//  - integers are read as a leading decimal number (blanks and a sign allowed, reading
//    stops at the first other character, no number gives 0), saturated to 32 bits;
//  - a text is cut to its buffer, the last byte holding the terminating NUL;
//  - a missing file, section or key gives the default.
// Only regular files (or links to them) of at most kMaxFileSize bytes are read: anything
// else (a device such as /dev/zero, a FIFO, a folder, a larger file) counts as an
// unreadable file, and is never waited for.
// The reader tolerates CRLF, a UTF-8 byte order mark, a missing final newline, lines of
// any length and non-text bytes. Reading and writing are not synchronised between
// threads or processes: callers serialise access to one file themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fileio/safe_file.h"

namespace kx72::profile {

// The largest file read or written (1 MiB).
inline constexpr size_t kMaxFileSize = fileio::kMaxSettingsFileSize;

// `s` without the blanks (space, tab, CR, VT, FF) at either end.
std::string_view Trim(std::string_view s);

// One section of an ini text with its entries in file order, names and values trimmed and
// otherwise as written (no case folded, no quotes removed), for readers to whom order and
// repeats matter (the virtual device's document feeds). Lines starting with '#' are
// comments too; lines before the first section and lines without '=' are skipped.
struct Entry {
    std::string key;
    std::string value;
};
struct Section {
    std::string name;
    std::vector<Entry> entries;
};
std::vector<Section> SectionsInOrder(std::string_view text);

// atoi-like conversion of a leading decimal number, saturated to the int32 range.
int32_t ParseLeadingInt(std::string_view text);

// One ini file read into memory; cheap lookups for many keys.
class IniFile {
  public:
    // Reads `path`; a missing or unreadable file gives an empty profile (see above).
    static IniFile Load(const std::string& path);
    // Parses ini text held in memory.
    static IniFile Parse(std::string_view text);

    // The trimmed value of `key` in `section`, or nothing when either is missing.
    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

    // The key's integer value, or `default_value` when the key is missing.
    int32_t GetInt(std::string_view section, std::string_view key, int32_t default_value) const;

    // Copies the key's value (or `default_value`, or "" when that is null) into `buffer`
    // of `size` bytes, cut to size - 1 characters and NUL-terminated. Returns the number
    // of characters copied. Nothing is written when `size` is 0.
    size_t GetString(std::string_view section, std::string_view key, const char* default_value,
                     char* buffer, size_t size) const;

    // The key's value, or `default_value`.
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view default_value) const;

  private:
    // lower-case section -> lower-case key -> value
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

// One-shot helper that reads the file on each call.
size_t ReadString(const std::string& path, std::string_view section, std::string_view key,
                  const char* default_value, char* buffer, size_t size);

// Sets `key` in `section` to `value`, creating the file, the section or the key as
// needed and keeping every other line as it was (line endings follow the file's first
// line). A null `value` removes the key. A new file gets mode 0644 less the umask.
// Returns false when the file cannot be written, when an existing one can't be read
// whole (it is then left as it is: not a regular file, larger than kMaxFileSize,
// unreadable), or when a name or the value would break the file's structure (a line
// break in any of them, or '=' in the key, or a ']' in the section name, or an empty
// name).
bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                 const char* value);

}  // namespace kx72::profile
