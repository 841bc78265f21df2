// kx72.conf: the backend's own settings, read at sane_init.
//
// One setting a line, "#" starts a comment, blank lines are skipped:
//   config PATH   the scanner library's settings file handed to kxInit (its [USB]
//                 section may select the virtual device with VIRTUAL=builtin);
//                 without it the library reads kx72lib.ini beside itself
//   wait MS       how long sane_start waits for a document at the input (1..600000)
//   pocket N      the pocket each scanned document is ejected into (0 or 1); a
//                 document that failed always goes to pocket 0
//   checks PATH   a settings file whose [CHECKS] section sets the image checks'
//                 limits; without it, the file of `config` (when given)
// Unknown or malformed lines are skipped, so a newer file still loads.
#pragma once

#include <string>
#include <vector>

namespace kx72::sane {

struct BackendConfig {
    std::string library_config;  // empty: the library's own kx72lib.ini
    std::string checks_file;     // empty: library_config's [CHECKS], else the defaults
    int wait_ms = 3000;
    int pocket = 1;
};

// The file whose [CHECKS] section holds the image checks' limits ("" for none).
inline const std::string& ChecksFile(const BackendConfig& c) {
    return c.checks_file.empty() ? c.library_config : c.checks_file;
}

// Parses the text of a kx72.conf file.
BackendConfig ParseBackendConfig(const std::string& text);

// The folders SANE looks in for configuration files: SANE_CONFIG_DIR split at ':'
// (a trailing ':' appends the default folder), else the default folder alone.
std::vector<std::string> ConfigFolders(const char* sane_config_dir, const std::string& fallback);

// Reads kx72.conf from the first folder that has it (a regular file of at most 64 KiB);
// defaults when none has. `source`, when given, receives the file read ("" for none).
BackendConfig LoadBackendConfig(const std::vector<std::string>& folders,
                                std::string* source = nullptr);

}  // namespace kx72::sane
