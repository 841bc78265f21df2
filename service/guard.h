// The checks every request passes before it reaches the API, kept free of any network
// code so that each rule is tested on its own:
//   - Host must name this service on loopback (127.0.0.1, [::1] or localhost with our
//     port): a page whose name was re-pointed at 127.0.0.1 (DNS rebinding) is refused;
//   - a request that carries an Origin must come from an allowed one (the settings'
//     list and the service's own teller page); CORS and private-network preflights are
//     answered for those alone;
//   - the API wants "Authorization: Bearer <token>";
//   - a token bucket bounds the request rate.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kx72::service {

bool HostAllowed(std::string_view host, unsigned short port);

class OriginPolicy {
  public:
    OriginPolicy(std::vector<std::string> allowed, unsigned short port);
    bool Allowed(std::string_view origin) const;

  private:
    std::vector<std::string> allowed_;
};

// Compares in time independent of where the texts differ.
bool BearerMatches(std::string_view authorization, std::string_view token);

// The token offered in a WebSocket's Sec-WebSocket-Protocol list as "bearer.<token>"
// (a browser cannot set Authorization on a WebSocket).
bool ProtocolTokenMatches(std::string_view protocols, std::string_view token);

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    RateLimiter(int per_second, int burst);
    bool Take(Clock::time_point now = Clock::now());

  private:
    std::mutex mutex_;
    double per_second_, burst_, tokens_;
    Clock::time_point last_;
};

// What the guard decided about one request.
struct Verdict {
    int status = 0;      // 0: go on; else refuse with this status
    std::string reason;  // why, for the client (never a header's value)
    std::vector<std::pair<std::string, std::string>> headers;  // CORS answers to add
    bool preflight = false;  // answered here (204) when status is 0
};

struct RequestFacts {
    std::string_view method;
    std::string_view path;
    std::string_view host;
    std::string_view origin;  // "" when absent
    std::string_view authorization;
    std::string_view websocket_protocols;
    bool has_origin = false;
    bool preflight_private_network = false;  // Access-Control-Request-Private-Network: true
    bool websocket = false;
};

// Paths that need no token: the teller page's own files and the service's name.
bool IsPublicPath(std::string_view path);

Verdict Judge(const RequestFacts& request, const OriginPolicy& origins, unsigned short port,
              std::string_view token);

}  // namespace kx72::service
