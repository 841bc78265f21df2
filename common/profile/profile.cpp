/*
 * Reads ini text into lookups and rewrites single keys in ini files. The line helpers (split,
 * section name, key and value) serve both readers and the writer, so a change to one of them
 * changes what is found and what is replaced alike. IniFile keeps its own copies of the text under
 * lower-case names and removes quotes when a value is fetched, not when it is parsed. WriteString
 * works on the file's text instead and copies the other lines through; an IniFile loaded earlier
 * does not see its changes.
 */
#include "common/profile/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "common/fileio/safe_file.h"

namespace kx72::profile {
namespace {
// CR counts as a blank, which is how the lines of a CRLF file lose it; LF is already gone after
// SplitLines.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

namespace {

// Folds ASCII letters whatever the locale; the bytes of UTF-8 characters pass unchanged.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool SameName(std::string_view a, std::string_view b) {
    return Lower(a) == Lower(b);
}

// Takes off one matching pair: "a" in double quotes gives a, while a lone quote or a mixed pair
// stays. Blanks inside the quotes survive, because trimming happened before.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// Splits text into lines without their '\n'; a trailing '\r' stays (callers trim it).
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // A final newline adds no empty line: "a\n\nb\n" gives a, an empty line and b.
        start = end + 1;
    }
    return lines;
}

std::string_view SkipBom(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        text.remove_prefix(3);
    }
    return text;
}

// The section name of a "[name]" line, or nothing for other lines.
std::optional<std::string_view> SectionName(std::string_view line) {
    // "[ Main ] x" gives Main, and without a closing bracket the rest of the line is the name.
    // "[]" gives an empty name, which still counts as a section line.
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    size_t close = line.find(']');
    if (close != std::string_view::npos) line = line.substr(0, close);
    return Trim(line);
}

// Splits a "key=value" line; nothing for comments and lines without '='.
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() == ';') return std::nullopt;
    // The first '=' splits, so "a=b=c" is key a with value b=c.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::make_pair(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
}

fileio::ReadStatus ReadWholeFile(const std::string& path, std::string& out) {
    return fileio::ReadRegularFile(path, kMaxFileSize, &out);
}

// Replaces the content of the regular file `path` (created with mode 0644 less the
// umask when missing); anything else, a FIFO included, is refused without waiting.
bool ReplaceContent(const std::string& path, const std::string& text) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return false;
    struct stat info {};
    // The type is checked before the file is emptied, which is why the open does not ask for
    // O_TRUNC.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // close stands first so that the descriptor is released after a failed write too; an error it
    // reports counts as a failed write.
    return ::close(fd) == 0 && ok;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::vector<Section> SectionsInOrder(std::string_view text) {
    std::vector<Section> sections;
    for (std::string_view line : SplitLines(SkipBom(text))) {
        // IniFile::Parse has no such test: there "# a=b" is an entry named "# a".
        if (!Trim(line).empty() && Trim(line).front() == '#') continue;
        if (const auto name = SectionName(line)) {
            // A repeated section gets an element of its own here, whereas IniFile::Parse drops the
            // repeat.
            sections.push_back({std::string(*name), {}});
        } else if (const auto entry = KeyValue(line); entry && !sections.empty()) {
            sections.back().entries.push_back(
                {std::string(entry->first), std::string(entry->second)});
        }
    }
    return sections;
}

int32_t ParseLeadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // One sign is taken; in "+-5" the second is not a digit, so the result is 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // One above the int32 maximum, so that "-2147483648" comes out exact. Capping at each digit
    // also keeps the int64 product from overflowing however long the number is; "99999999999"
    // stops at 2147483648 and is clamped to 2147483647 below.
    constexpr int64_t kMax = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), kMax);
    }
    if (negative) value = -value;
    value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(value);
}

IniFile IniFile::Load(const std::string& path) {
    std::string text;
    if (ReadWholeFile(path, text) != fileio::ReadStatus::kRead) return IniFile{};
    return Parse(text);
}

IniFile IniFile::Parse(std::string_view text) {
    IniFile ini;
    // Null before the first section and inside a repeated one, whose entries are skipped. The
    // pointer stays good as sections are added, since std::map does not move its elements.
    std::map<std::string, std::string>* current = nullptr;
    std::vector<std::string> seen;  // sections already met: a repeated one is not searched
    for (std::string_view line : SplitLines(SkipBom(text))) {
        if (auto name = SectionName(line)) {
            std::string key = Lower(*name);
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
                current = nullptr;
            } else {
                seen.push_back(key);
                current = &ini.sections_[key];
            }
            continue;
        }
        if (current == nullptr) continue;
        // emplace leaves an existing key alone, so the first of two equal keys wins.
        if (auto kv = KeyValue(line)) current->emplace(Lower(kv->first), std::string(kv->second));
    }
    return ini;
}

// The view points into this object's map and must not outlive it. Quotes are still on the value;
// the getters remove them.
std::optional<std::string_view> IniFile::Find(std::string_view section,
                                              std::string_view key) const {
    auto s = sections_.find(Lower(Trim(section)));
    if (s == sections_.end()) return std::nullopt;
    auto k = s->second.find(Lower(Trim(key)));
    if (k == s->second.end()) return std::nullopt;
    return std::string_view(k->second);
}

int32_t IniFile::GetInt(std::string_view section, std::string_view key,
                        int32_t default_value) const {
    auto value = Find(section, key);
    // A key that is present but empty gives 0, not the default.
    return value ? ParseLeadingInt(Unquote(*value)) : default_value;
}

size_t IniFile::GetString(std::string_view section, std::string_view key, const char* default_value,
                          char* buffer, size_t size) const {
    if (buffer == nullptr || size == 0) return 0;
    auto value = Find(section, key);
    std::string_view text =
        value ? Unquote(*value) : std::string_view(default_value ? default_value : "");
    // Without a NUL in the text, find gives npos and the buffer sets the limit: "abcdef" with size
    // 4 becomes "abc" and 3 is returned. A size of 0 has returned above, so size - 1 cannot wrap.
    text = text.substr(0, std::min(text.find('\0'), size - 1));
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return text.size();
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view default_value) const {
    auto value = Find(section, key);
    return std::string(value ? Unquote(*value) : default_value);
}

size_t ReadString(const std::string& path, std::string_view section, std::string_view key,
                  const char* default_value, char* buffer, size_t size) {
    return IniFile::Load(path).GetString(section, key, default_value, buffer, size);
}

bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                 const char* value) {
    section = Trim(section);
    key = Trim(key);
    // Refuses names that would read back as something else: a key starting with '[' would open a
    // section, one starting with ';' would be a comment. Blanks around a value are accepted, but
    // the reader trims them.
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        key.front() == '[' || key.front() == ';' || (value && HasLineBreak(value))) {
        return false;
    }
    std::string text;
    // A missing file starts empty; one that can't be read whole is never overwritten.
    const fileio::ReadStatus read = ReadWholeFile(path, text);
    if (read != fileio::ReadStatus::kRead && read != fileio::ReadStatus::kMissing) return false;
    std::vector<std::string_view> lines = SplitLines(text);
    const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
    const std::string eol = crlf ? "\r\n" : "\n";
    // Empty when the key is to be removed, so that replacing its line with this text deletes the
    // line.
    const std::string new_line = value ? std::string(key) + "=" + value + eol : std::string();

    // Locate the section, its key and the line after its last non-blank line.
    std::optional<size_t> section_line, key_line, insert_at;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The byte order mark is skipped for matching, as it would hide a '[' behind it; lines[0]
        // itself keeps it and is copied out with it.
        auto name = SectionName(i == 0 ? SkipBom(lines[i]) : lines[i]);
        if (name) {
            if (section_line) break;
            if (SameName(*name, section)) {
                section_line = i;
                insert_at = i + 1;
            }
            continue;
        }
        if (!section_line) continue;
        // For "[A]", "x=1", a blank line and "[B]" this ends at 2, so a new key goes in before the
        // blank line that separates the sections.
        if (!Trim(lines[i]).empty()) insert_at = i + 1;
        auto kv = KeyValue(lines[i]);
        if (kv && !key_line && SameName(kv->first, key)) key_line = i;
    }
    if (!value && !key_line) return true;  // nothing to remove

    std::string out;
    auto append_line = [&](size_t i) {
        out.append(lines[i]);
        // In a CRLF file the line still carries its CR, so adding LF restores the full break.
        if (i + 1 < lines.size() || (!text.empty() && text.back() == '\n'))
            out.push_back('\n');
        else
            out.append(eol);  // the last line gains the break it lacked
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (key_line && i == *key_line) {
            out.append(new_line);
            continue;
        }
        if (!key_line && insert_at && i == *insert_at) out.append(new_line);
        append_line(i);
    }
    // The loop above stops before this index, so a key added at the very end of the file is
    // written here.
    if (!key_line && insert_at && *insert_at == lines.size()) out.append(new_line);
    // Reached with a value in hand, since a removal that found no key has already returned.
    if (!section_line) {
        out.append("[").append(section).append("]").append(eol).append(new_line);
    }
    // The size is checked before the file is opened for writing, so a result too large to be read
    // back leaves the old content in place.
    return out.size() <= kMaxFileSize && ReplaceContent(path, out);
}

}  // namespace kx72::profile
