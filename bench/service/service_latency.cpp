// How long a document takes from the scanner library's hand-over (kxScan returning its
// id) to a WebSocket client's event of kx72-service, against the same document's line
// of `kx72 scan --json` appearing on its pipe. Both run the builtin virtual device on
// the same ten-cheque feed, in rounds of ten taken in turn (service, command line,
// service, ...). The hand-over is stamped by handover_probe (LD_PRELOAD) in either
// process with CLOCK_MONOTONIC, the arrival by this program on the same clock.
//
//   service_latency [--documents N]   (default 100, in rounds of 10)
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "bench/service/service_client.h"

namespace {

using namespace kx72::service::bench;

// Ties three things together: the cheques in the feed, the count each scan asks for, and the
// stamps each round adds to a probe log. Round r's stamps therefore start at index r * kRound.
constexpr int kRound = 10;

// The probe only appends, so a log holds the stamps of every round so far and `from` skips the
// earlier ones: round 2 skips 20. With fewer than `from` stamps the min gives an empty result,
// which main's count check rejects.
std::vector<long long> ReadStamps(const fs::path& file, std::size_t from) {
    std::ifstream in(file);
    std::vector<long long> stamps;
    for (long long t; in >> t;) stamps.push_back(t);
    return {stamps.begin() + static_cast<long>(std::min(from, stamps.size())), stamps.end()};
}

// One round through the service: the arrival times of its document events.
std::vector<long long> ServiceRound(Client& client) {
    const Reply started = client.Request(http::verb::post, "/v1/scans",
                                         json{{"count", kRound}, {"font", "auto"}}.dump());
    if (started.status != 201) throw std::runtime_error("scan refused: " + started.body);
    const int id = started.Json()["id"];
    auto ws = client.OpenEvents(id);
    if (!ws) throw std::runtime_error("events refused");
    std::vector<long long> arrivals;
    for (json m = Client::Next(*ws); !m.is_null(); m = Client::Next(*ws)) {
        // Taken after Next has parsed the message, so the service's time includes that parsing;
        // CommandLineRound stamps before it parses.
        const long long now = MonotonicNs();
        if (m["type"] == "document") arrivals.push_back(now);
        // A stream that ends without a summary yields null and also leaves the loop, perhaps with
        // too few arrivals; main compares the counts.
        if (m["type"] == "summary") break;
    }
    client.Request(http::verb::delete_, "/v1/scans/" + std::to_string(id));
    return arrivals;
}

// One round through `kx72 scan --json`: the arrival times of its document lines.
std::vector<long long> CommandLineRound(const std::string& cli, const std::string& probe,
                                        const fs::path& root) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string count = std::to_string(kRound), folder = (root / "cli").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        // putenv keeps the pointer instead of copying, so these strings must live until execl.
        // They are set after the fork and leave this program's own environment alone.
        const std::string preload = "LD_PRELOAD=" + probe,
                          log = "KX72_HANDOVER_LOG=" + (root / "cli.times").string(),
                          feed = "KX72_VIRTUAL_FEED=" + (root / "feed.ini").string();
        ::putenv(const_cast<char*>(preload.c_str()));
        ::putenv(const_cast<char*>(log.c_str()));
        ::putenv(const_cast<char*>(feed.c_str()));
        ::setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        ::execl(cli.c_str(), cli.c_str(), "scan", "--json", "--count", count.c_str(), "--font",
                "auto", "--front", "jpeg", "--rear", "jpeg", "--force", "--out", folder.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::vector<long long> arrivals;
    std::string pending;
    char chunk[4096];
    // Reads until end of file, which comes only because the parent has closed its own copy of the
    // write end.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
        // One stamp serves every line completed by this chunk; a line split over two reads gets
        // the time of the read that brought its newline.
        const long long now = MonotonicNs();
        pending.append(chunk, static_cast<std::size_t>(n));
        // Takes out whole lines and keeps the rest for the next read: from "ab\ncd" it parses
        // "ab", erases three characters and leaves "cd".
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            if (json::parse(pending.substr(0, end), nullptr, false).value("type", "") == "document")
                arrivals.push_back(now);
            pending.erase(0, end + 1);
        }
    }
    ::close(out[0]);
    // Waiting only after the pipe is drained keeps the child from blocking on a full pipe while
    // the parent waits for it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Also catches a failed execl, which ends the child with 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("kx72 scan failed");
    return arrivals;
}

// Takes a copy because it sorts. The values must not be empty; for ten it returns the mean of the
// fifth and sixth.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Worst(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
    int documents = 100;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--documents") == 0)
            documents = std::max(kRound, std::atoi(argv[i + 1]));
    // Rounds down to whole rounds: 25 documents give 2 rounds, so 20 are measured. The minimum of
    // kRound above ensures at least one.
    const int rounds = documents / kRound;
    try {
        // Declared before the service so that it is destroyed after it: the child has ended before
        // its folder is removed.
        TempFolder root;
        const std::string feed = ChequeFeed(kRound, true);
        std::ofstream(root.path / "feed.ini") << feed;
        ServiceProcess service(KX72_SERVICE_BINARY, root.path, feed, "RATE=100000\nBURST=100000\n",
                               {"LD_PRELOAD=" KX72_HANDOVER_PROBE,
                                "KX72_HANDOVER_LOG=" + (root.path / "service.times").string()});
        Client client(service);
        std::vector<double> via_service, via_cli, ratios;  // ms, ms, per document
        for (int r = 0; r < rounds; ++r) {
            const std::vector<long long> events = ServiceRound(client);
            // Can be read at once: the probe writes each stamp before kxScan returns, hence before
            // the document's event can be sent.
            const auto service_handed = ReadStamps(root.path / "service.times", r * kRound);
            const std::vector<long long> lines =
                CommandLineRound(KX72_CLI, KX72_HANDOVER_PROBE, root.path);
            const auto cli_handed = ReadStamps(root.path / "cli.times", r * kRound);
            // The loop below pairs arrivals and stamps by position, so one missing entry would
            // shift every later pair or index past the end.
            if (events.size() != kRound || service_handed.size() != kRound ||
                lines.size() != kRound || cli_handed.size() != kRound)
                throw std::runtime_error("round " + std::to_string(r) + ": documents missing");
            for (int d = 0; d < kRound; ++d) {
                const double s = (events[d] - service_handed[d]) / 1e6;
                const double c = (lines[d] - cli_handed[d]) / 1e6;
                via_service.push_back(s);
                via_cli.push_back(c);
                ratios.push_back(s / c);
            }
        }
        std::printf("documents: %zu (rounds of %d, service and kx72 scan --json in turn)\n",
                    via_service.size(), kRound);
        std::printf("%-34s %10s %10s\n", "hand-over to arrival", "median", "worst");
        std::printf("%-34s %9.3f ms %9.3f ms\n", "kx72-service WebSocket event",
                    Median(via_service), Worst(via_service));
        std::printf("%-34s %9.3f ms %9.3f ms\n", "kx72 scan --json line", Median(via_cli),
                    Worst(via_cli));
        std::printf("%-34s %10.2f %10.2f\n", "ratio service / command line",
                    Median(via_service) / Median(via_cli), Worst(via_service) / Worst(via_cli));
        // Differs from the row above, which divides the medians. With service times 1, 2, 9 and
        // command line times 1, 4, 3 that row gives 2 / 3 = 0.67, while the ratios 1, 0.5, 3 have
        // median 1.
        std::printf("%-34s %10.2f %10.2f\n", "per-document ratio", Median(ratios), Worst(ratios));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "service_latency: %s\n", e.what());
        return 1;
    }
    return 0;
}
