/*
 * Turns kx72.conf into a BackendConfig: ConfigFolders builds the ordered search list, and
 * LoadBackendConfig passes the text of the first usable file to ParseBackendConfig. Settings from
 * several folders are never merged. A bad line or file is skipped with the defaults kept, so
 * callers get a complete config either way.
 */
#include "sane_backend/backend_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/profile/profile.h"
#include "sane_backend/debug_log.h"

namespace kx72::sane {
namespace {

constexpr off_t kMaxConfigBytes = 64 * 1024;

// A whole decimal number within [low, high], else false.
bool ParseNumber(const std::string& text, long low, long high, int* out) {
    if (text.empty()) return false;
    // strtol sets errno on overflow but never clears it, so a stale value would reject a good
    // number. `out` is written only on success, which keeps the earlier setting when a line is
    // refused.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

BackendConfig ParseBackendConfig(const std::string& text) {
    BackendConfig config;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The cut applies anywhere in the line, so a path containing '#' is shortened there.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = std::string(profile::Trim(line));
        if (line.empty()) continue;
        // Only the first blank separates key and value: "config /a b.ini" gives the value "/a
        // b.ini". When a key repeats, the last accepted line wins.
        const auto gap = line.find_first_of(" \t");
        const std::string key = line.substr(0, gap);
        const std::string value =
            gap == std::string::npos ? "" : std::string(profile::Trim(line.substr(gap)));
        bool taken = false;
        if (key == "config" && !value.empty()) {
            config.library_config = value;
            taken = true;
        } else if (key == "checks" && !value.empty()) {
            config.checks_file = value;
            taken = true;
        } else if (key == "wait") {
            taken = ParseNumber(value, 1, 600000, &config.wait_ms);
        } else if (key == "pocket") {
            taken = ParseNumber(value, 0, 1, &config.pocket);
        }
        if (!taken) Debug(2, "kx72.conf: line skipped: %s", line.c_str());
    }
    return config;
}

std::vector<std::string> ConfigFolders(const char* sane_config_dir, const std::string& fallback) {
    std::vector<std::string> folders;
    if (sane_config_dir == nullptr || *sane_config_dir == '\0') return {fallback};
    const std::string dirs = sane_config_dir;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto colon = dirs.find(':', start);
        const std::string one =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!one.empty()) folders.push_back(one);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // For "/a:" the loop's last piece is empty and dropped, then the fallback follows "/a". Empty
    // pieces elsewhere add nothing.
    if (dirs.back() == ':') folders.push_back(fallback);
    return folders;
}

BackendConfig LoadBackendConfig(const std::vector<std::string>& folders, std::string* source) {
    if (source) source->clear();
    for (const std::string& folder : folders) {
        const std::string path = folder + "/kx72.conf";
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        // Checked before opening, since opening a FIFO could block. The search then goes on to the
        // next folder.
        if (!S_ISREG(st.st_mode) || st.st_size > kMaxConfigBytes) {
            Debug(2, "%s skipped: not a regular file of at most 64 KiB", path.c_str());
            continue;
        }
        std::ifstream in(path);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (source) *source = path;
        return ParseBackendConfig(text.str());
    }
    return BackendConfig{};
}

}  // namespace kx72::sane
