// Where the panel looks for a library it loads with dlopen: next to the executable, then
// in the build tree's folder of that library (uninstalled use), then by the loader (the
// executable's RUNPATH, the system's library path). A sanitizer's dlopen does not see the
// executable's RUNPATH, hence the explicit folders.
#pragma once

#include <string>
#include <vector>

namespace kx72::panel {

// The paths to hand to dlopen, in order, for `file`. A name with a folder is taken as it
// is; the folders are listed only where `file` is there. `build_dir` may be null.
std::vector<std::string> LibraryCandidates(const std::string& file, const char* build_dir);

}  // namespace kx72::panel
