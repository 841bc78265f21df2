// The folder of the scanner library's log when its file name is relative:
// ${XDG_STATE_HOME:-$HOME/.local/state}/kx72, never the current folder, where the
// scans may land. Plain C calls only: it also runs before the C++ runtime is up.
#pragma once

#include <cstddef>

namespace kx72::cli {

// Writes the folder into `out` (`size` bytes). False when neither XDG_STATE_HOME nor
// HOME gives an absolute path, or the path does not fit.
bool LogFolderPath(char* out, std::size_t size);

// Makes the folder and its missing parents (mode 0700). True when it is a folder now.
bool MakeLogFolder(const char* path);

}  // namespace kx72::cli
