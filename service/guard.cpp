/*
 * Judges a request from plain strings, with no socket in sight. Judge runs the checks in a fixed
 * order (host, origin, preflight, public path, token) and returns at the first one that settles
 * the matter. The token bucket stands apart: Judge does not consult it, so the caller must take
 * from it separately. That bucket is the one piece of state that changes between calls, and a
 * mutex guards it.
 */
#include "service/guard.h"

#include <algorithm>
#include <cctype>

namespace kx72::service {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The loop runs over the whole of `a`, the offered text, and gathers differences instead of
// stopping at the first. Unequal lengths set `difference` beforehand: "abc" against "abcd" agrees
// in its three bytes and still fails.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    // An empty token matches nothing, not even an empty offer.
    return difference == 0 && !b.empty();
}

}  // namespace

bool HostAllowed(std::string_view host, unsigned short port) {
    const std::string h = Lower(host);
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "[::1]", "localhost"}) {
        if (h == std::string(name) + suffix) return true;
        // A browser leaves the port out only for the scheme's default.
        if (port == 80 && h == name) return true;
    }
    return false;
}

OriginPolicy::OriginPolicy(std::vector<std::string> allowed, unsigned short port) {
    for (std::string& origin : allowed) allowed_.push_back(Lower(origin));
    for (const char* name : {"127.0.0.1", "[::1]", "localhost"})
        allowed_.push_back("http://" + std::string(name) + ":" + std::to_string(port));
}

bool OriginPolicy::Allowed(std::string_view origin) const {
    const std::string o = Lower(origin);
    return std::find(allowed_.begin(), allowed_.end(), o) != allowed_.end();
}

bool BearerMatches(std::string_view authorization, std::string_view token) {
    constexpr std::string_view kScheme = "bearer ";
    // `<=` asks for at least one character after the scheme, so "Bearer " alone fails before any
    // comparison.
    if (authorization.size() <= kScheme.size() ||
        Lower(authorization.substr(0, kScheme.size())) != kScheme)
        return false;
    std::string_view offered = authorization.substr(kScheme.size());
    while (!offered.empty() && offered.front() == ' ') offered.remove_prefix(1);
    return ConstantTimeEqual(offered, token);
}

bool ProtocolTokenMatches(std::string_view protocols, std::string_view token) {
    bool match = false;
    while (!protocols.empty()) {
        const auto comma = protocols.find(',');
        std::string_view item = protocols.substr(0, comma);
        protocols = comma == std::string_view::npos ? "" : protocols.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        // "bearer." is matched in lower case only. In "kx72-events, bearer.abc" the second item
        // loses its blank and offers "abc"; the loop goes on after a match.
        if (item.rfind("bearer.", 0) == 0) match |= ConstantTimeEqual(item.substr(7), token);
    }
    return match;
}

RateLimiter::RateLimiter(int per_second, int burst)
    : per_second_(per_second), burst_(burst), tokens_(burst), last_(Clock::now()) {}

bool RateLimiter::Take(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const double seconds = std::chrono::duration<double>(now - last_).count();
    // Refills by elapsed time, up to the burst: at 10 per second, 0.25 s add 2.5 tokens. A `now`
    // that is not later than `last_` changes nothing, so no span is credited twice.
    if (seconds > 0) {
        tokens_ = std::min(burst_, tokens_ + seconds * per_second_);
        last_ = now;
    }
    // A refused call takes nothing; the fraction stays and grows with the next refill.
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
}

bool IsPublicPath(std::string_view path) {
    return path == "/" || path == "/index.html" || path == "/teller.css" || path == "/teller.js" ||
           path == "/favicon.ico" || path == "/v1";
}

Verdict Judge(const RequestFacts& r, const OriginPolicy& origins, unsigned short port,
              std::string_view token) {
    Verdict v;
    if (!HostAllowed(r.host, port)) {
        v.status = 421;
        v.reason =
            "the Host header must name this service on loopback (127.0.0.1, [::1] or "
            "localhost with port " +
            std::to_string(port) + ")";
        return v;
    }
    if (r.has_origin) {
        if (!origins.Allowed(r.origin)) {
            v.status = 403;
            v.reason = "this web origin is not on the service's list of allowed origins";
            return v;
        }
        // Added before the token check, so that a 401 carries them too and the page's script can
        // read the reason.
        v.headers = {{"Access-Control-Allow-Origin", std::string(r.origin)}, {"Vary", "Origin"}};
    }
    // Answered ahead of the token check because a browser sends its preflight without the
    // Authorization header.
    if (r.method == "OPTIONS") {
        v.preflight = true;
        if (r.has_origin) {
            v.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE");
            v.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
            v.headers.emplace_back("Access-Control-Max-Age", "600");
            if (r.preflight_private_network)
                v.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
        }
        return v;
    }
    if (IsPublicPath(r.path)) return v;
    const bool authorised = r.websocket ? ProtocolTokenMatches(r.websocket_protocols, token)
                                        : BearerMatches(r.authorization, token);
    if (!authorised) {
        v.status = 401;
        v.reason = r.authorization.empty() && r.websocket_protocols.empty()
                       ? "a bearer token is needed (see kx72-service pair)"
                       : "the bearer token is not this service's";
        v.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kx72-service\"");
    }
    return v;
}

}  // namespace kx72::service
