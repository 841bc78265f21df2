/*
 * Lists the paths where a library may be and opens the first that loads, collecting the loader's
 * messages on the way.
 */
#include "operator_app/binding/library_candidates.h"

#include <filesystem>

namespace kx72::panel {

std::vector<std::string> LibraryCandidates(const std::string& file, const char* build_dir) {
    namespace fs = std::filesystem;
    if (file.find('/') != std::string::npos) return {file};
    std::vector<std::string> paths;
    std::error_code error;
    // The link names the running executable on Linux. With an error code nothing is thrown; a
    // failure only drops this candidate.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && fs::exists(exe.parent_path() / file, error)) {
        paths.push_back((exe.parent_path() / file).string());
    }
    if (build_dir != nullptr) {
        const fs::path built = fs::path(build_dir) / file;
        if (fs::exists(built, error)) paths.push_back(built.string());
    }
    paths.push_back(file);
    return paths;
}

OpenedLibrary OpenLibrary(const std::string& file, const char* build_dir) {
    OpenedLibrary opened;
    for (const std::string& path : LibraryCandidates(file, build_dir)) {
        // RTLD_NOW makes unresolved symbols fail here, where the next candidate can still be
        // tried.
        opened.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (opened.handle != nullptr) break;
        if (const char* text = ::dlerror()) opened.failures.emplace_back(text);
    }
    return opened;
}

}  // namespace kx72::panel
