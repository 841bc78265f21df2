// A soak of kx72-service (a child process on the builtin virtual device): documents in
// scans of 50 with a client connected to their events, fetching both images of each
// and releasing the scan after it, as a teller page does; the service's resident memory
// and open descriptors sampled after every scan. Then hostile requests of every kind a
// page or a local program may send, each of which must be refused with its status; and
// the service must still answer and scan afterwards. Exits 1 when a request was not
// refused as it should be, or the service stopped serving.
//
//   service_soak [--documents N] [--hostile M]   (defaults 1000 and 200)
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "bench/service/service_client.h"

namespace {

using namespace kx72::service::bench;

// Upper bound of one scan: main gives the last scan what remains, so 120 documents run as 50, 50
// and 20.
constexpr int kScanSize = 50;

// One reading of the service process. A field stays 0 when its /proc entry could not be read, so 0
// stands for no reading as well.
struct Sample {
    long rss_kb = 0;
    int descriptors = 0;
};

Sample Measure(pid_t pid) {
    Sample s;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // substr(6) drops the label "VmRSS:"; stol then skips the blanks and stops at the unit, so
    // "VmRSS:   5124 kB" gives 5124.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::stol(line.substr(6));
    // The directory lists the service's descriptors, not ours, so the one opendir takes here does
    // not enter the count.
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        // Each entry is named by a descriptor number; only "." and ".." begin with a dot.
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++s.descriptors;
        ::closedir(d);
    }
    return s;
}

// One scan of `count` with the client on its events: both images of each document
// fetched, then the scan released. The number of documents whose images all came.
int ScanAndFetch(Client& client, int count) {
    const Reply started =
        client.Request(http::verb::post, "/v1/scans", json{{"count", count}}.dump());
    // A scan that did not start counts as 0 complete documents, which later makes main's
    // comparison with the documents asked for fail.
    if (started.status != 201) return 0;
    const int id = started.Json()["id"];
    auto ws = client.OpenEvents(id);
    if (!ws) return 0;
    int complete = 0;
    // Ends at the summary or at a null message; either way the scan is released below and the
    // documents counted so far are returned.
    for (json m = Client::Next(*ws); !m.is_null(); m = Client::Next(*ws)) {
        if (m["type"] == "summary") break;
        bool both = true;
        for (const char* side : {"front", "rear"}) {
            // The request comes before the test of `both`, so the rear image is fetched even when
            // the front one failed. A side without a path gets an empty Reply, whose body cannot
            // pass the size test.
            const Reply image = m[side].is_string()
                                    ? client.Request(http::verb::get, m[side].get<std::string>())
                                    : Reply{};
            both = both && image.status == 200 && image.body.size() > 1000;
        }
        complete += both;
    }
    // Only after the loop, since the images are fetched by paths the events gave while the scan
    // was still held. The reply is not looked at.
    client.Request(http::verb::delete_, "/v1/scans/" + std::to_string(id));
    return complete;
}

// Raw bytes on a connection of their own: the status of the answer (0: closed unanswered).
int Raw(Client& client, const std::string& bytes) {
    tcp::socket socket = client.Connect();
    beast::error_code ec;
    // The error is kept in ec and not acted on: the service may answer and close before it has
    // taken all of a large request, and the status is still worth reading.
    net::write(socket, net::buffer(bytes), ec);
    return Client::Read(socket).status;
}

// One kind of request and the status it must get. `what` is also the key of main's tally, so it
// must differ between kinds. The bytes come from a function because host, port and token are known
// only once the service runs.
struct Hostile {
    const char* what;
    int status;
    std::function<std::string(const ServiceProcess&)> request;  // the raw bytes
};

// Each header passed in must end with its own CRLF. Content-Length is added only for a non-empty
// body, so the negative length below stands alone in its request.
std::string RequestText(const std::string& line, const std::string& host,
                        const std::string& headers, const std::string& body = "") {
    std::string text = line + "\r\nHost: " + host + "\r\n" + headers;
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "Connection: close\r\n\r\n" + body;
}

// The order matters for short runs: main walks the list from the top, so a --hostile below 15
// leaves out the last kinds.
std::vector<Hostile> HostileRequests() {
    // The entries that use bearer capture it by value, as they are called after this function has
    // returned.
    auto bearer = [](const ServiceProcess& s) {
        return "Authorization: Bearer " + s.token() + "\r\n";
    };
    auto json_type = "Content-Type: application/json\r\n";
    return {
        {"malformed request line", 400, [](auto&) { return std::string("GARBAGE\r\n\r\n"); }},
        {"negative Content-Length", 400,
         [](auto& s) {
             return RequestText("GET /v1 HTTP/1.1", s.host(), "Content-Length: -5\r\n");
         }},
        {"bad chunk size", 400,
         [](auto& s) {
             // Written out by hand because RequestText would close the headers with no chunk after
             // them. "zz" is not a hexadecimal size. No token is sent, so a 400 here shows that
             // the framing is judged before the token.
             return "POST /v1/scans HTTP/1.1\r\nHost: " + s.host() +
                    "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n";
         }},
        {"huge headers", 431,
         [](auto& s) {
             return RequestText("GET /v1 HTTP/1.1", s.host(),
                                "X-Filler: " + std::string(9000, 'x') + "\r\n");
         }},
        {"huge body", 413,
         [=](auto& s) {
             // 70 * 1024 = 71680 bytes with a good token and content type, leaving the size as the
             // ground for refusal.
             return RequestText("POST /v1/scans HTTP/1.1", s.host(), bearer(s) + json_type,
                                std::string(70 * 1024, ' '));
         }},
        {"bad JSON", 400,
         [=](auto& s) {
             return RequestText("POST /v1/scans HTTP/1.1", s.host(), bearer(s) + json_type,
                                "{\"count\":");
         }},
        {"a path in the JSON", 400,
         [=](auto& s) {
             // Well-formed JSON with a good token: what must be refused is the member itself.
             return RequestText("POST /v1/scans HTTP/1.1", s.host(), bearer(s) + json_type,
                                "{\"out\":\"/etc\"}");
         }},
        {"wrong origin", 403,
         [=](auto& s) {
             // The token is the right one, so the origin alone must lead to the 403.
             return RequestText("GET /v1/devices HTTP/1.1", s.host(),
                                bearer(s) + "Origin: https://evil.example\r\n");
         }},
        {"wrong origin, preflight", 403,
         [](auto& s) {
             // Carries no token, as a browser sends none with a preflight; the answer must still
             // be 403 and not 401.
             return RequestText(
                 "OPTIONS /v1/scans HTTP/1.1", s.host(),
                 "Origin: https://evil.example\r\nAccess-Control-Request-Method: POST\r\n"
                 "Access-Control-Request-Private-Network: true\r\n");
         }},
        {"no token", 401,
         [](auto& s) { return RequestText("GET /v1/scanner/status HTTP/1.1", s.host(), ""); }},
        {"wrong token", 401,
         [](auto& s) {
             return RequestText("GET /v1/scanner/status HTTP/1.1", s.host(),
                                "Authorization: Bearer " + std::string(64, 'a') + "\r\n");
         }},
        {"no token, events", 401,
         [](auto& s) {
             // A full WebSocket handshake except for the token, so the refusal has to come as a
             // plain HTTP status in place of the upgrade.
             return RequestText(
                 "GET /v1/scans/1/events HTTP/1.1", s.host(),
                 "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: "
                 "kx72-events\r\n");
         }},
        {"rebinding Host", 421,
         [=](auto& s) {
             // Right port and token, but a foreign host name, as after a DNS name was pointed at
             // this machine.
             return RequestText("GET /v1/devices HTTP/1.1",
                                "evil.example:" + std::to_string(s.port()), bearer(s));
         }},
        {"path climbing", 404,
         [=](auto& s) {
             return RequestText("GET /v1/scans/1/documents/1/../../../../etc/passwd HTTP/1.1",
                                s.host(), bearer(s));
         }},
        {"encoded path climbing", 404,
         [=](auto& s) {
             // %2e and %2f are "." and "/": the same climb as above, visible only after decoding.
             return RequestText("GET /v1/scans/1/documents/1/%2e%2e%2f%2e%2e%2fpasswd HTTP/1.1",
                                s.host(), bearer(s));
         }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    int documents = 1000, hostile = 200;
    // Options are read in pairs; an unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--documents") == 0) documents = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--hostile") == 0) hostile = std::atoi(argv[i + 1]);
    }
    try {
        // Destroyed in reverse order: the client goes first, then the service, and the folder it
        // was given last.
        TempFolder root;
        ServiceProcess service(KX72_SERVICE_BINARY, root.path, ChequeFeed(10, true),
                               "RATE=100000\nBURST=100000\n");
        Client client(service);
        const Sample start = Measure(service.pid());
        // `first` is kept apart from `start` so that the growth of warming up can be told from
        // growth that goes on with every scan.
        Sample first, last, most = start;
        int done = 0, complete = 0, scans = 0;
        const auto began = std::chrono::steady_clock::now();
        while (done < documents) {
            const int count = std::min(kScanSize, documents - done);
            complete += ScanAndFetch(client, count);
            // Counts the documents asked for, not those complete, so failed scans cannot keep the
            // loop running.
            done += count;
            last = Measure(service.pid());
            if (++scans == 1) first = last;
            // The two peaks are taken separately and may come from different scans.
            most.rss_kb = std::max(most.rss_kb, last.rss_kb);
            most.descriptors = std::max(most.descriptors, last.descriptors);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf("soak: %d documents in %d scans, %.1f s, %d with both images served\n", done,
                    scans, seconds, complete);
        std::printf("%-26s %10s %12s\n", "kx72-service", "RSS (KiB)", "descriptors");
        std::printf("%-26s %10ld %12d\n", "at start", start.rss_kb, start.descriptors);
        std::printf("%-26s %10ld %12d\n", "after the first scan", first.rss_kb, first.descriptors);
        std::printf("%-26s %10ld %12d\n", "at the end", last.rss_kb, last.descriptors);
        std::printf("%-26s %10ld %12d\n", "most", most.rss_kb, most.descriptors);

        const std::vector<Hostile> kinds = HostileRequests();
        std::map<std::string, std::pair<int, int>> tally;  // kind: refused right, sent
        int wrong = 0;
        for (int i = 0; i < hostile; ++i) {
            // Kinds are sent in turn: 200 requests over 15 kinds give the first five 14 each and
            // the other ten 13.
            const Hostile& h = kinds[static_cast<std::size_t>(i) % kinds.size()];
            const int status = Raw(client, h.request(service));
            auto& [right, sent] = tally[h.what];
            ++sent;
            if (status == h.status) {
                ++right;
            } else {
                ++wrong;
                std::printf("  %s: %d, not %d\n", h.what, status, h.status);
            }
        }
        const Sample after = Measure(service.pid());
        std::printf("hostile: %d requests, %d refused with the right status\n", hostile,
                    hostile - wrong);
        // Goes through kinds, not the map, to print in sending order; a kind that was never sent
        // has no entry and is passed over.
        for (const Hostile& h : kinds)
            if (tally.count(h.what))
                std::printf("  %-26s %3d %3d/%d\n", h.what, h.status, tally[h.what].first,
                            tally[h.what].second);
        std::printf("%-26s %10ld %12d\n", "after the hostile ones", after.rss_kb,
                    after.descriptors);
        // Asked after the hostile requests, so that a service which refused them all but no longer
        // works still fails the run.
        const bool answers = client.Request(http::verb::get, "/v1/scanner/status").status == 200;
        const bool scans_still = ScanAndFetch(client, 3) == 3;
        std::printf("still serving: status %s, a scan of 3 %s\n", answers ? "answered" : "FAILED",
                    scans_still ? "with its images" : "FAILED");
        return wrong == 0 && answers && scans_still && complete == documents ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "service_soak: %s\n", e.what());
        return 1;
    }
}
