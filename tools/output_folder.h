// Whether the folders kx72 scan writes to can take files: checked before anything is
// fed, and again after a file could not be written, so that a full or read-only file
// system stops the batch instead of filing documents without their images.
#pragma once

#include <cstdint>
#include <string>

namespace kx72::cli {

// Creates a hidden file in `folder`, reserves `bytes` for it and removes it again.
// 0 when that worked, else the errno that refused it (EROFS, ENOSPC, EDQUOT, EACCES,
// EFBIG, ENOENT, ...).
int FolderRefuses(const std::string& folder, std::uintmax_t bytes);

// The folder a file path names its file in: "." for a bare name.
std::string FolderOf(const std::string& path);

// True when something stands at `path` (a link is not followed).
bool PathExists(const std::string& path);

// `text` for a line of text on a terminal: control bytes and the backslash written as
// escapes (\t, \n, \r, \\, \xHH), so that nothing in a codeline or a file name can move
// the columns or reach the terminal as a command.
std::string Printable(const std::string& text);

}  // namespace kx72::cli
