// The service's settings (an ini file of the user's) and its bearer token.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "include/kx72/kx72checks.h"

namespace kx72::service {

inline constexpr unsigned short kDefaultPort = 17272;

struct Settings {
    unsigned short port = kDefaultPort;
    // Web origins ("https://teller.example.org") whose pages may call the service; the
    // service's own origins (its teller page) are always allowed.
    std::vector<std::string> origins;
    std::string library_ini;                   // kxInit's settings file; empty: the library's own
    std::size_t max_documents = 200;           // documents whose images are kept
    std::size_t max_image_bytes = 256u << 20;  // bytes of encoded images kept
    int keep_minutes = 30;                     // a document's images are dropped after this
    int requests_per_second = 50;              // sustained request rate (all clients together)
    int request_burst = 200;                   // requests allowed in a burst above the rate
    std::size_t max_connections = 64;
    int attach_seconds = 10;       // a scan whose events nobody opens is dropped
    std::size_t event_queue = 16;  // document events waiting for a slow client
    std::string token_file;        // where the bearer token lives (mode 0600)
    // The image checks' limits: the defaults, with those of the file's [CHECKS] section.
    std::shared_ptr<const kxcChecks> check_limits{kxcChecksNew(), kxcChecksFree};
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/kx72
std::string ConfigFolder();

// Reads section [SERVICE] of `path` over the defaults (a missing file gives the
// defaults), and the image checks' limits of its section [CHECKS]. Unknown or
// out-of-range values are reported in `problems` and ignored (a bad [CHECKS] key leaves
// every limit at its default).
Settings LoadSettings(const std::string& path, std::vector<std::string>* problems);

// The bearer token of `path`: read when the file is the user's own, a regular file
// readable by nobody else; otherwise (or when missing) a new random token is written
// there with mode 0600 in a folder of mode 0700. Returns "" and sets `error` when neither
// works.
std::string LoadOrCreateToken(const std::string& path, std::string* error);

}  // namespace kx72::service
