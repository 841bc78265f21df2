// kx72-service over real sockets with the builtin virtual device: what a browser or a
// hostile page can and cannot do (loopback only, Host, Origin, token, sizes, rate), one
// scan at a time, document events with the fields of `kx72 scan --json`, images, and the
// faults (jam, unplugged device, full image store, a client that goes away).
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "service/api.h"
#include "service/device.h"
#include "service/http_server.h"
#include "service/image_store.h"
#include "service/settings.h"
#include "tests/support/temp_folder.h"

namespace kx72::service {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::json;

// The one origin that Start puts on the service's list. OpenEvents sends it unless told otherwise,
// so a test that wants a refusal has to name a different origin.
constexpr const char* kAllowed = "https://teller.bank.example";

// Three cheques with E13B codelines, taken in turn.
const char* kCheques =
    "[one]\nSAMPLE=0\nCODELINE=<021000021< 12345678: 0101;0000012345;\n"
    "[two]\nSAMPLE=0\nCODELINE=<026009593< 98765: 0202;0000067800;\n"
    "[three]\nSAMPLE=0\nCODELINE=<011000015< 55555: 0303;0000000999;\n";

// What came back from one request. A status of 0 means that no complete reply could be read,
// because ReadReply returns before it fills anything in. Header names keep the spelling the server
// sent and the map compares them exactly, so a lookup must match in case too. If a name is
// repeated, its last value stays.
struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    // Parses with exceptions turned off: a body that is not JSON yields a discarded value instead
    // of throwing here.
    json Json() const { return json::parse(body, nullptr, false); }
    // An absent header and an empty one both read as "", which is what the CORS tests compare
    // against when no permission may be given.
    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Fixture that runs the whole service inside the test process and talks to it over real sockets. A
// test calls Start first, since that creates the token, the port and host_ that the request
// helpers need. StartScan then registers a scan and OpenEvents attaches the listener it waits for;
// ReadAll collects its messages up to the summary. The client calls block the test's thread while
// the server answers from elsewhere, hence the mutex around the log.
class Service : public ::testing::Test {
  protected:
    // Only the folder is set here. The service is left to Start, so that each test can choose its
    // feed and settings before anything is built from them.
    void SetUp() override { root_ = temp_.path(); }
    // The server goes first because it was handed the devices and the API. Its log callback also
    // uses log_mutex_ and log_, which are declared after server_ and would otherwise be destroyed
    // before it.
    void TearDown() override {
        server_.reset();
        devices_.reset();
    }

    // Starts the service on a free port with `feed` (ini sections) on the builtin device.
    void Start(const std::string& feed, bool loop = true,
               std::function<void(Settings&)> tweak = nullptr) {
        // The temporary stream closes at the end of the statement that writes it, so the feed is
        // complete on disk before the environment points the device to it. The [FEED] section
        // comes first and the caller's document sections follow.
        const fs::path feed_file = root_ / "feed.ini";
        std::ofstream(feed_file) << "[FEED]\nLOOP=" << (loop ? 1 : 0) << "\n" << feed;
        ::setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        ::setenv("KX72_VIRTUAL_FEED", feed_file.c_str(), 1);
        // Port 0 lets the system pick a free port. The real number is known only after Listen,
        // which is why host_ is put together at the very end of Start.
        settings_.port = 0;
        settings_.origins = {kAllowed};
        settings_.token_file = (root_ / "token").string();
        // Runs after the defaults and before the token, store, devices and server are made, so a
        // test can override any setting and have it take effect everywhere.
        if (tweak) tweak(settings_);
        std::string error;
        // The token file lies in the test's own temporary folder, so no token is shared between
        // tests. An empty token signals failure, with the cause in error.
        token_ = LoadOrCreateToken(settings_.token_file, &error);
        ASSERT_FALSE(token_.empty()) << error;
        store_ = std::make_unique<ImageStore>(settings_.max_documents, settings_.max_image_bytes,
                                              std::chrono::minutes(settings_.keep_minutes));
        devices_ = std::make_unique<Devices>(settings_, *store_);
        api_ = std::make_unique<Api>(*devices_, *store_);
        // The callback appends under the same mutex that Log() takes, because lines are written
        // while the test's thread goes on with its own work.
        server_ = std::make_unique<Server>(settings_, token_, *api_, *devices_,
                                           [this](const std::string& line) {
                                               std::lock_guard lock(log_mutex_);
                                               log_ += line + "\n";
                                           });
        ASSERT_TRUE(server_->Listen(&error)) << error;
        server_->Start();
        host_ = "127.0.0.1:" + std::to_string(server_->port());
    }

    // Opens a blocking connection. With no error code passed, a failed connect throws, which the
    // test framework reports as a failure of the test.
    tcp::socket Connect(const std::string& address = "127.0.0.1") {
        tcp::socket socket(ioc_);
        socket.connect({net::ip::make_address(address), server_->port()});
        return socket;
    }

    // One request; headers default to a good Host and the token.
    Reply Http(http::verb method, const std::string& target,
               std::map<std::string, std::string> headers = {}, const std::string& body = "") {
        // Each request gets a connection of its own, closed when the function returns, so no
        // request depends on what an earlier one left on a socket.
        tcp::socket socket = Connect();
        http::request<http::string_body> request{method, target, 11};
        // Defaults are filled in only where the caller gave no entry. An entry with an empty value
        // therefore blocks the default, and the loop below then leaves that header out:
        // {"Authorization", ""} sends a request with no token at all.
        if (!headers.count("Host")) headers["Host"] = host_;
        if (!headers.count("Authorization")) headers["Authorization"] = "Bearer " + token_;
        for (const auto& [name, value] : headers)
            if (!value.empty()) request.set(name, value);
        // A body is labelled as JSON unless the caller named a type, which lets a test send valid
        // JSON under text/plain.
        if (!body.empty() && !headers.count("Content-Type"))
            request.set(http::field::content_type, "application/json");
        request.body() = body;
        // Derives Content-Length from the body, so it has to come after the body is set and before
        // the request is written.
        request.prepare_payload();
        http::write(socket, request);
        return ReadReply(socket);
    }

    static Reply ReadReply(tcp::socket& socket) {
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Allows bodies up to 64 MiB (64 << 20 = 67,108,864 bytes), as images are read through
        // here as well. A larger body ends in a read error and so in status 0.
        parser.body_limit(64 << 20);
        beast::error_code ec;
        http::read(socket, buffer, parser, ec);
        Reply reply;
        // Covers a connection closed without an answer as well as a malformed or cut reply: the
        // caller gets status 0 and no body.
        if (ec) return reply;
        reply.status = parser.get().result_int();
        for (const auto& field : parser.get())
            reply.headers[std::string(field.name_string())] = std::string(field.value());
        reply.body = parser.get().body();
        return reply;
    }

    // Raw bytes in, the status of the reply out (0: the connection closed without one).
    int Raw(const std::string& bytes) {
        tcp::socket socket = Connect();
        beast::error_code ec;
        // The write error is deliberately dropped, as the server may close before it has taken all
        // the bytes. Only the reply decides the result.
        net::write(socket, net::buffer(bytes), ec);
        return ReadReply(socket).status;
    }

    // Registers a scan and returns its description, from which callers take the id. The scan then
    // waits for a listener, so a test that wants documents must open its events next.
    json StartScan(const json& body) {
        const Reply r = Http(http::verb::post, "/v1/scans", {}, body.dump());
        EXPECT_EQ(r.status, 201) << r.body;
        return r.Json();
    }

    using Events = websocket::stream<tcp::socket>;
    // Opens the events of a scan; returns null when the handshake is refused.
    std::unique_ptr<Events> OpenEvents(int scan, const std::string& origin = kAllowed,
                                       bool with_token = true) {
        auto ws = std::make_unique<Events>(Connect());
        // The token travels in the list of subprotocols, as "kx72-events, bearer.<token>", because
        // a browser page cannot set an Authorization header on a WebSocket. Without the token only
        // "kx72-events" is offered.
        const std::string protocols =
            std::string("kx72-events") + (with_token ? ", bearer." + token_ : "");
        // The decorator holds references to the local strings. That works because the blocking
        // handshake below calls it before this function returns.
        ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
            request.set(http::field::origin, origin);
            request.set(http::field::sec_websocket_protocol, protocols);
        }));
        beast::error_code ec;
        ws->handshake(host_, "/v1/scans/" + std::to_string(scan) + "/events", ec);
        if (ec) return nullptr;
        return ws;
    }

    // Every message until the summary (which is last in the returned list).
    static std::vector<json> ReadAll(Events& ws) {
        // A read error also ends the loop, so the list can be empty or lack a summary; callers
        // check its size or its last type. For a scan that runs to its end the size is the number
        // of documents plus one.
        std::vector<json> messages;
        for (;;) {
            // A read appends to its buffer, so a fresh one per message keeps two JSON texts from
            // running together.
            beast::flat_buffer buffer;
            beast::error_code ec;
            ws.read(buffer, ec);
            if (ec) break;
            messages.push_back(json::parse(beast::buffers_to_string(buffer.data())));
            if (messages.back()["type"] == "summary") break;
        }
        return messages;
    }

    // The scan's description once it is finished (or after 10 s, whatever it is then).
    json WaitUntilFinished(int id) {
        // Polls with 200 requests at most, 50 ms apart. Only "finished" ends the wait early: a
        // scan in another final state such as "expired" uses up the whole time. Callers that
        // depend on the end check the state of the returned description.
        json scan;
        for (int i = 0; i < 200; ++i) {
            scan = Http(http::verb::get, "/v1/scans/" + std::to_string(id)).Json();
            if (scan["state"] == "finished") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return scan;
    }

    // Shared body of the fault tests. A nonzero end_result is compared exactly and requires that
    // one document came through; 0 means that the code is not fixed, and then it must only differ
    // from 0.
    void EndsWithFault(const char* fault, int end_result, const char* reason);

    // Returns a copy made under the lock, so the caller can search it while the server goes on
    // logging.
    std::string Log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    // Declared first and so destroyed last: the folder outlasts the members that work with files
    // in it.
    kx72::test::TempFolder temp_{"kx72-service-http"};
    fs::path root_;
    Settings settings_;
    std::string token_, host_;
    // The store, devices, API and server are declared in the order they build on one another. Keep
    // that order, as members are destroyed in reverse.
    std::unique_ptr<ImageStore> store_;
    std::unique_ptr<Devices> devices_;
    std::unique_ptr<Api> api_;
    std::unique_ptr<Server> server_;
    // Only gives the client sockets their context. It is not run anywhere, since the client side
    // uses blocking calls throughout.
    net::io_context ioc_;
    std::mutex log_mutex_;
    std::string log_;
};

TEST_F(Service, ListensOnLoopbackOnly) {
    Start(kCheques);
    for (const std::string& address : server_->addresses())
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
    // Shows that the service does answer on loopback, so the refused connections below cannot be
    // explained by a server that is not running.
    EXPECT_EQ(Http(http::verb::get, "/v1").status, 200);
    // Any other address of this machine is refused at the socket.
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    int tried = 0;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family is
        // read. Only IPv4 addresses are tried.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        const net::ip::address_v4 address(ntohl(in->sin_addr.s_addr));
        if (address.is_loopback()) continue;
        tcp::socket socket(ioc_);
        beast::error_code ec;
        socket.connect({address, server_->port()}, ec);
        EXPECT_TRUE(ec) << address.to_string() << " accepted a connection";
        ++tried;
    }
    ::freeifaddrs(list);
    // With no other address to try, the connection part has proved nothing; the message makes that
    // visible while the test still passes.
    if (tried == 0) GTEST_LOG_(INFO) << "no address but loopback on this machine";
}

// Each row departs from a good request in one respect and Http supplies the rest, so the expected
// status can be traced to that one difference. When adding a row, keep everything else valid.
TEST_F(Service, RefusesWhatAHostilePageOrClientSends) {
    Start(kCheques);
    // A body that is accepted elsewhere, so the rows for the foreign origin and the wrong content
    // type cannot fail because of their content.
    const std::string scan_body = json{{"count", 1}}.dump();
    struct Case {
        const char* what;
        http::verb method;
        std::string target;
        std::map<std::string, std::string> headers;
        std::string body;
        int status;
    } cases[] = {
        {"rebinding Host",
         http::verb::get,
         "/v1/devices",
         {{"Host", "evil.example:" + std::to_string(server_->port())}},
         "",
         421},
        {"rebinding Host, teller page", http::verb::get, "/", {{"Host", "evil.example"}}, "", 421},
        {"origin not on the list",
         http::verb::post,
         "/v1/scans",
         {{"Origin", "https://evil.example"}},
         scan_body,
         403},
        {"missing token", http::verb::get, "/v1/scanner/status", {{"Authorization", ""}}, "", 401},
        {"wrong token",
         http::verb::get,
         "/v1/scanner/status",
         {{"Authorization", "Bearer " + std::string(64, '0')}},
         "",
         401},
        {"bad JSON", http::verb::post, "/v1/scans", {}, "{\"count\":", 400},
        {"unknown member", http::verb::post, "/v1/scans", {}, "{\"out\":\"/etc\"}", 400},
        {"count out of range", http::verb::post, "/v1/scans", {}, "{\"count\":0}", 400},
        {"not JSON",
         http::verb::post,
         "/v1/scans",
         {{"Content-Type", "text/plain"}},
         scan_body,
         415},
        {"path climbing",
         http::verb::get,
         "/v1/scans/1/documents/1/../../../../etc/passwd",
         {},
         "",
         404},
        {"image by file name",
         http::verb::get,
         "/v1/scans/1/documents/1/%2e%2e%2fpasswd",
         {},
         "",
         404},
        {"teller file by path", http::verb::get, "/../service/www/index.html", {}, "", 404},
        {"body too large", http::verb::post, "/v1/scans", {}, std::string(70 * 1024, ' '), 413},
        {"headers too large",
         http::verb::get,
         "/v1",
         {{"X-Filler", std::string(9000, 'x')}},
         "",
         431},
    };
    for (const Case& c : cases) {
        const Reply r = Http(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // A browser hides a reply without this header from the page that asked, so a refused
        // origin must not receive it.
        if (c.status == 403) {
            EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "") << c.what;
        }
    }
    // These go out as raw bytes because the request type used by Http would not produce them. The
    // second one carries the right Host, which leaves the negative length as the reason for the
    // 400.
    EXPECT_EQ(Raw("GARBAGE\r\n\r\n"), 400);
    EXPECT_EQ(Raw("GET / HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: -5\r\n\r\n"), 400);
    // Still serving after all of it.
    EXPECT_EQ(Http(http::verb::get, "/v1/scanner/status").status, 200);
}

TEST_F(Service, CorsAndPrivateNetworkPreflightsOnlyForAllowedOrigins) {
    Start(kCheques);
    // Imitates a browser's preflight, which carries no credentials. The empty Authorization
    // removes the default token, so the 204 below also shows that a preflight is answered without
    // one.
    auto preflight = [&](const std::string& origin) {
        return Http(http::verb::options, "/v1/scans",
                    {{"Origin", origin},
                     {"Authorization", ""},
                     {"Access-Control-Request-Method", "POST"},
                     {"Access-Control-Request-Headers", "authorization,content-type"},
                     {"Access-Control-Request-Private-Network", "true"}});
    };
    const Reply allowed = preflight(kAllowed);
    EXPECT_EQ(allowed.status, 204);
    EXPECT_EQ(allowed.Header("Access-Control-Allow-Origin"), kAllowed);
    EXPECT_EQ(allowed.Header("Access-Control-Allow-Private-Network"), "true");
    EXPECT_NE(allowed.Header("Access-Control-Allow-Headers").find("Authorization"),
              std::string::npos);
    const Reply refused = preflight("https://evil.example");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.Header("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(refused.Header("Access-Control-Allow-Private-Network"), "");
    // The actual request of an allowed page carries its CORS answer.
    const Reply status = Http(http::verb::get, "/v1/scanner/status", {{"Origin", kAllowed}});
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.Header("Access-Control-Allow-Origin"), kAllowed);
}

TEST_F(Service, RequestRateIsBounded) {
    Start(kCheques, true, [](Settings& s) {
        s.requests_per_second = 1;
        s.request_burst = 5;
    });
    int refused = 0;
    for (int i = 0; i < 10; ++i) refused += Http(http::verb::get, "/v1").status == 429;
    // Of ten quick requests five fit the burst and one more may be earned if the loop takes a
    // second: 10 - 5 - 1 = 4 refusals at least.
    EXPECT_GE(refused, 4);
}

TEST_F(Service, ScansThreeChequesWithTheCommandLinesFieldsAndImages) {
    Start(kCheques, false);
    const json started = StartScan({{"count", 3}, {"font", "e13b"}});
    const int id = started["id"];
    EXPECT_EQ(started["events"], "/v1/scans/" + std::to_string(id) + "/events");
    // One scan at a time.
    const Reply second = Http(http::verb::post, "/v1/scans", {}, "{}");
    EXPECT_EQ(second.status, 409);
    EXPECT_NE(second.Json()["error"].get<std::string>().find("one scan at a time"),
              std::string::npos);
    auto ws = OpenEvents(id);
    ASSERT_TRUE(ws);
    const std::vector<json> messages = ReadAll(*ws);
    ASSERT_EQ(messages.size(), 4u);
    const char* transits[] = {"021000021", "026009593", "011000015"};
    for (int i = 0; i < 3; ++i) {
        const json& doc = messages[i];
        EXPECT_EQ(doc["type"], "document");
        EXPECT_EQ(doc["fields"]["transit"], transits[i]) << doc.dump();
        EXPECT_EQ(doc["pocket"], 1);
        EXPECT_EQ(doc["result"], 1);
        EXPECT_TRUE(doc["problems"].empty());
        for (const char* side : {"front", "rear"}) {
            // The event carries the path of the image, not its bytes. The images can still be
            // fetched after the summary, until the scan is released.
            const Reply image = Http(http::verb::get, doc[side].get<std::string>());
            EXPECT_EQ(image.status, 200) << side;
            EXPECT_EQ(image.Header("Content-Type"), "image/jpeg");
            ASSERT_GT(image.body.size(), 1000u);
            // A JPEG opens with these three bytes and closes with the two checked next, so an
            // image cut off on its way fails the second check.
            EXPECT_EQ(image.body.substr(0, 3), "\xff\xd8\xff");
            EXPECT_EQ(image.body.substr(image.body.size() - 2), "\xff\xd9");  // whole
        }
    }
    const json& summary = messages.back();
    EXPECT_EQ(summary["documents"], 3);
    EXPECT_EQ(summary["end_result"], 0);
    EXPECT_FALSE(summary["interrupted"].get<bool>());
    // Released images are gone.
    const std::string front = messages[0]["front"];
    // On a finished scan DELETE releases the images and reports how many documents that freed. On
    // a running one it cancels, as CancelByMessageOrDelete shows.
    EXPECT_EQ(Http(http::verb::delete_, "/v1/scans/" + std::to_string(id)).Json()["released"], 3);
    EXPECT_EQ(Http(http::verb::get, front).status, 404);
    // The next scan may start.
    EXPECT_EQ(Http(http::verb::post, "/v1/scans", {}, "{}").status, 201);
}

TEST_F(Service, DocumentEventsCarryTheFieldsOfTheCommandLine) {
    Start(kCheques, false);
    // PNG is chosen here while the command line below writes JPEG, so the image names must differ;
    // they are compared by side and extension only.
    const int id = StartScan({{"count", 3}, {"format", "png"}})["id"];
    auto ws = OpenEvents(id);
    ASSERT_TRUE(ws);
    const std::vector<json> events = ReadAll(*ws);
    ASSERT_EQ(events.size(), 4u);
    // The same feed through `kx72 scan --json`.
    const std::string command = "cd " + root_.string() + " && KX72_VIRTUAL_DEVICE=builtin " +
                                "KX72_VIRTUAL_FEED=feed.ini " + KX72_CLI +
                                " scan --json --count 3 --font auto --front jpeg --rear jpeg "
                                "--out cli 2>/dev/null";
    // The command is a separate process with its own builtin device, so it starts again at the
    // first cheque although this process has already used up its feed.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<json> lines;
    // One JSON text per line, at most 8191 characters. A longer line would be split and its first
    // part would make json::parse throw.
    char line[8192];
    while (std::fgets(line, sizeof line, pipe)) lines.push_back(json::parse(line));
    ::pclose(pipe);
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        // The comparison goes one way: every key of the command line must be in the event, while
        // the event may have more. For id only its presence is required. The fourth line, the
        // summary, is not compared.
        for (const auto& [key, value] : lines[i].items()) {
            ASSERT_TRUE(events[i].contains(key)) << key;
            if (key == "front" || key == "rear") {
                EXPECT_NE(events[i][key].get<std::string>().find(std::string(key) + ".png"),
                          std::string::npos);
            } else if (key != "id") {
                EXPECT_EQ(events[i][key], value) << key;
            }
        }
        const Reply image = Http(http::verb::get, events[i]["front"].get<std::string>());
        EXPECT_EQ(image.Header("Content-Type"), "image/png");
        EXPECT_EQ(image.body.substr(1, 3), "PNG");
        // Kept as PNG: asking for JPEG names nothing.
        std::string as_jpeg = events[i]["front"];
        // Swaps the last three characters, so a path ending in front.png becomes one ending in
        // front.jpg.
        as_jpeg.replace(as_jpeg.size() - 3, 3, "jpg");
        EXPECT_EQ(Http(http::verb::get, as_jpeg).status, 404);
    }
}

TEST_F(Service, ImageChecksJudgeEachDocumentAndSendFailuresToPocketZero) {
    Start("[upright]\nSAMPLE=0\n[skewed]\nSAMPLE=0\nSKEW=2\n");
    const int id =
        StartScan({{"count", 2}, {"font", "none"}, {"dpi", 200}, {"checks", true}})["id"];
    auto ws = OpenEvents(id);
    ASSERT_TRUE(ws);
    const std::vector<json> events = ReadAll(*ws);
    ASSERT_EQ(events.size(), 3u);
    // Returns the front side's finding with this name, or a null value when there is none. Callers
    // therefore test is_object before they read its members.
    auto finding = [](const json& event, const std::string& name) {
        for (const json& f : event["checks"])
            if (f["name"] == name && f["side"] == "front") return f;
        return json();
    };
    for (const json& f : events[0]["checks"]) EXPECT_TRUE(f["pass"].get<bool>()) << f;
    EXPECT_EQ(events[0]["pocket"], 1) << events[0];
    const json skew = finding(events[1], "skew");
    ASSERT_TRUE(skew.is_object()) << events[1];
    EXPECT_FALSE(skew["pass"].get<bool>());
    // The check must measure the skew set in the feed, not merely fail: 1.8 to 2.2 is accepted for
    // SKEW=2.
    EXPECT_NEAR(skew["value"].get<double>(), 2.0, 0.2);
    EXPECT_EQ(events[1]["pocket"], 0);
    EXPECT_TRUE(finding(events[0], "compressed_size").is_object()) << "JPEG sides are sized";
    EXPECT_EQ(events[2]["checks_failed"], 1);

    // Without checks asked for, none run.
    WaitUntilFinished(id);
    // The wait above matters: while the previous scan still counts as active, this POST would be
    // answered with 409 instead of 201.
    const int plain = StartScan({{"count", 1}})["id"];
    auto plain_ws = OpenEvents(plain);
    ASSERT_TRUE(plain_ws);
    const std::vector<json> plain_events = ReadAll(*plain_ws);
    ASSERT_EQ(plain_events.size(), 2u);
    EXPECT_TRUE(plain_events[0]["checks"].is_null());
    EXPECT_TRUE(plain_events[1]["checks_failed"].is_null());
    EXPECT_EQ(Http(http::verb::post, "/v1/scans", {}, R"({"checks": "yes"})").status, 400);
}

TEST_F(Service, EventsRefuseOtherOriginsAndMissingTokens) {
    Start(kCheques);
    const int id = StartScan({{"count", 1}})["id"];
    // Both refused handshakes use the id that is then opened properly, which shows that a refusal
    // neither starts the scan nor takes the listener's place.
    EXPECT_FALSE(OpenEvents(id, "https://evil.example"));
    EXPECT_FALSE(OpenEvents(id, kAllowed, false));
    auto ws = OpenEvents(id);
    ASSERT_TRUE(ws);
    EXPECT_EQ(ReadAll(*ws).size(), 2u);
}

TEST_F(Service, AClientThatGoesAwayStopsTheScanAfterTheDocumentInProgress) {
    Start(kCheques);
    const int id = StartScan({{"count", 50}})["id"];
    {
        auto ws = OpenEvents(id);
        ASSERT_TRUE(ws);
        beast::flat_buffer buffer;
        // Waiting for the first message makes sure that the scan is under way before the client
        // disappears.
        ws->read(buffer);
        // Closes the TCP socket beneath the WebSocket, with no closing handshake, as a crashed
        // browser would.
        beast::get_lowest_layer(*ws).close();
    }
    const json scan = WaitUntilFinished(id);
    ASSERT_EQ(scan["state"], "finished");
    EXPECT_TRUE(scan["summary"]["interrupted"].get<bool>());
    EXPECT_EQ(scan["summary"]["reason"], "the client went away");
    // More than one document is allowed because feeding goes on until the server notices the
    // closed connection. The bound stays far below the 50 asked for.
    EXPECT_LE(scan["documents"].get<int>(), 3);
}

// A client that opens the events and then reads nothing (a page frozen in a debugger, a
// tab the browser throttles): the messages fill the socket's buffers and the bounded
// queue, and then no document is fed until the client reads or goes.
TEST_F(Service, AStalledClientStopsTheFeedWithBoundedMemory) {
    // The store has room for as many documents as are requested, so its document limit cannot be
    // what stops the feed. The queue of 4 keeps the bound small enough to observe.
    Start(kCheques, true, [](Settings& s) {
        s.max_documents = 5000;
        s.event_queue = 4;
    });
    const int id = StartScan({{"count", 5000}, {"dpi", 100}, {"sides", "front"}})["id"];
    // Opened by hand instead of through OpenEvents because the receive buffer must be reduced
    // before connecting, when the TCP window is settled. That requires open, set_option and
    // connect in this order.
    auto ws = std::make_unique<Events>(tcp::socket(ioc_));
    auto& socket = beast::get_lowest_layer(*ws);
    socket.open(tcp::v4());
    socket.set_option(net::socket_base::receive_buffer_size(1024));  // the kernel's least
    socket.connect({net::ip::make_address("127.0.0.1"), server_->port()});
    const std::string protocols = "kx72-events, bearer." + token_;
    ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
        request.set(http::field::origin, kAllowed);
        request.set(http::field::sec_websocket_protocol, protocols);
    }));
    ws->handshake(host_, "/v1/scans/" + std::to_string(id) + "/events");
    // The messages fill the sockets' buffers, then the queue; then the feed stops.
    std::shared_ptr<Scan> scan = devices_->FindScan(id);
    ASSERT_TRUE(scan);
    // Waits up to 30 s (3000 times 10 ms) for the queue to fill. Its length is read directly from
    // the scan object, as reading the events would relieve the very pressure under test.
    for (int i = 0; i < 3000 && scan->events().size() < settings_.event_queue; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(scan->events().size(), settings_.event_queue);
    // Asks for the count over a separate connection, so the stalled stream stays unread.
    auto fed = [&] {
        return Http(http::verb::get, "/v1/scans/" + std::to_string(id))
            .Json()["documents"]
            .get<int>();
    };
    const int now = fed();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // several documents' time
    EXPECT_EQ(fed(), now) << "the scan kept feeding a client that reads nothing";
    EXPECT_EQ(scan->events().size(), settings_.event_queue);
    // What a stalled client costs: the queue, the sockets' buffers (a few dozen small
    // messages) and the images of the documents in them. Without a bound on the
    // socket's send buffer the kernel grows it to megabytes: hundreds of documents.
    EXPECT_LT(now, 60) << "documents fed for a client that reads nothing";
    // Every document fed so far still has its images in the store, as none was released; the two
    // counts must agree.
    EXPECT_EQ(store_->documents(), static_cast<std::size_t>(now));
    EXPECT_EQ(Http(http::verb::get, "/v1/scans/" + std::to_string(id)).Json()["state"], "running");
    // The client goes: the scan ends after the document in progress.
    socket.close();
    const json state = WaitUntilFinished(id);
    ASSERT_EQ(state["state"], "finished");
    EXPECT_EQ(state["summary"]["reason"], "the client went away");
    // The document in progress at the moment of closing may still be completed, hence one more
    // than before.
    EXPECT_LE(state["documents"].get<int>(), now + 1);
}

// Runs the same scan twice, cancelled first over the event stream and then by DELETE. Both must
// end with the same reason, and the second StartScan also needs the first scan to have given up
// its place.
TEST_F(Service, CancelByMessageOrDelete) {
    Start(kCheques);
    for (bool by_message : {true, false}) {
        const int id = StartScan({{"count", 50}})["id"];
        auto ws = OpenEvents(id);
        ASSERT_TRUE(ws);
        beast::flat_buffer buffer;
        ws->read(buffer);
        if (by_message)
            ws->write(net::buffer(std::string(R"({"type":"cancel"})")));
        else
            EXPECT_EQ(Http(http::verb::delete_, "/v1/scans/" + std::to_string(id)).status, 202);
        // Documents already under way or queued may arrive before the summary, so only the last
        // message is checked for the cancellation and up to 4 documents are accepted.
        const std::vector<json> rest = ReadAll(*ws);
        ASSERT_FALSE(rest.empty());
        EXPECT_EQ(rest.back()["type"], "summary");
        EXPECT_EQ(rest.back()["reason"], "cancelled");
        EXPECT_LE(rest.back()["documents"].get<int>(), 4);
    }
}

// The builtin device reads its feed once per process (ctest runs each test alone).
void Service::EndsWithFault(const char* fault, int end_result, const char* reason) {
    Start(std::string("[good]\nSAMPLE=0\nCODELINE=<021000021< 1: 1;0000000001;\n") +
              "[bad]\nSAMPLE=0\nCODELINE=<021000021< 2: 2;0000000002;\nFAULT=" + fault + "\n",
          false);
    // Five documents are requested although the feed holds two, so the scan does not end by
    // reaching its count.
    const int id = StartScan({{"count", 5}})["id"];
    auto ws = OpenEvents(id);
    ASSERT_TRUE(ws);
    const std::vector<json> messages = ReadAll(*ws);
    ASSERT_FALSE(messages.empty());
    const json& summary = messages.back();
    EXPECT_EQ(summary["type"], "summary");
    // The good document comes through; an unplugged device may take it down too.
    EXPECT_LE(summary["documents"].get<int>(), 1) << summary.dump();
    if (end_result) {
        EXPECT_EQ(summary["documents"], 1) << summary.dump();
        EXPECT_EQ(summary["end_result"], end_result) << summary.dump();
    }
    EXPECT_NE(summary["end_result"], 0);
    EXPECT_NE(summary["reason"].get<std::string>().find(reason), std::string::npos)
        << summary.dump();
    // The service goes on answering.
    EXPECT_EQ(Http(http::verb::get, "/v1").status, 200);
}

TEST_F(Service, AJamEndsTheScanWithItsReason) {
    EndsWithFault("jam", -23, "jam");
}

TEST_F(Service, AnUnpluggedScannerEndsTheScanWithItsReason) {
    // 0 leaves the result code open, since the good document may or may not get through before the
    // device disappears.
    EndsWithFault("unplug", 0, "scanner is gone");
    // The next scan finds no scanner and ends at once with a summary of nothing.
    WaitUntilFinished(1);
    // The scan waited for above is number 1, the first of this service. This one asks for checks
    // so that the summary must report 0 failures even though no document was judged.
    const int id = StartScan({{"count", 1}, {"checks", true}})["id"];
    auto ws = OpenEvents(id);
    ASSERT_TRUE(ws);
    const std::vector<json> messages = ReadAll(*ws);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["reason"], "no scanner") << messages[0];
    EXPECT_EQ(messages[0]["documents"], 0);
    EXPECT_EQ(messages[0]["checks_failed"], 0);
    EXPECT_LT(messages[0]["end_result"].get<int>(), 0);
}

TEST_F(Service, AFullImageStoreFeedsNothingMoreUntilReleased) {
    Start(kCheques, true, [](Settings& s) { s.max_documents = 2; });
    const int id = StartScan({{"count", 5}})["id"];
    auto ws = OpenEvents(id);
    ASSERT_TRUE(ws);
    std::vector<json> messages = ReadAll(*ws);
    // Two documents fill the store, then comes the summary: three messages although five documents
    // were requested.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages.back()["documents"], 2);
    EXPECT_EQ(messages.back()["end_result"], -22);
    EXPECT_NE(messages.back()["reason"].get<std::string>().find("store is full"),
              std::string::npos);
    // Releases both documents. Without this the next scan would find the store still full and
    // could not deliver its two.
    Http(http::verb::delete_, "/v1/scans/" + std::to_string(id));
    const int next = StartScan({{"count", 2}})["id"];
    ws = OpenEvents(next);
    ASSERT_TRUE(ws);
    messages = ReadAll(*ws);
    EXPECT_EQ(messages.back()["documents"], 2);
}

TEST_F(Service, AScanNobodyListensToIsDroppedUnfed) {
    Start(kCheques, true, [](Settings& s) { s.attach_seconds = 1; });
    const int id = StartScan({{"count", 1}})["id"];
    EXPECT_EQ(Http(http::verb::post, "/v1/scans", {}, "{}").status, 409);
    // Slightly longer than the one second allowed for a listener to attach. Until then the
    // unattended scan holds the only place, as the 409 above shows; afterwards it expires, refuses
    // a late listener and lets a new scan start.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(Http(http::verb::get, "/v1/scans/" + std::to_string(id)).Json()["state"], "expired");
    EXPECT_FALSE(OpenEvents(id));
    EXPECT_EQ(Http(http::verb::post, "/v1/scans", {}, "{}").status, 201);
}

TEST_F(Service, DevicesStatusAndPrinterCalls) {
    Start(kCheques);
    const json devices = Http(http::verb::get, "/v1/devices").Json();
    ASSERT_TRUE(devices["devices"].is_array());
    // Clients can rely on the order of the list: the scanner comes first, then the printer. Only
    // the scanner has to be found here.
    EXPECT_EQ(devices["devices"][0]["kind"], "scanner");
    EXPECT_TRUE(devices["devices"][0]["found"].get<bool>());
    EXPECT_EQ(devices["devices"][1]["kind"], "printer");
    const json status = Http(http::verb::get, "/v1/scanner/status").Json();
    EXPECT_EQ(status["state_text"], "idle");
    EXPECT_TRUE(status["rear_camera"].get<bool>());
    const Reply id = Http(http::verb::get, "/v1/printer/id");
    EXPECT_EQ(id.status, 200) << id.body;
    EXPECT_FALSE(id.Json()["id"].get<std::string>().empty());
    const Reply bad = Http(http::verb::post, "/v1/printer/stripe/write", {}, R"({"data":"12a"})");
    EXPECT_EQ(bad.status, 400);
}

TEST_F(Service, NoTokenReachesTheLog) {
    Start(kCheques);
    Http(http::verb::get, "/v1/scanner/status");
    // The token is put wherever it might be copied into a log line: in the path, in the query, in
    // a header that is wrong by one character and, through OpenEvents, in the subprotocol list.
    Http(http::verb::get, "/v1/" + token_);
    Http(http::verb::get, "/v1/scanner/status?token=" + token_);
    Http(http::verb::get, "/v1/devices", {{"Authorization", "Bearer " + token_ + "x"}});
    const int id = StartScan({{"count", 1}})["id"];
    auto ws = OpenEvents(id);
    ASSERT_TRUE(ws);
    ReadAll(*ws);
    const std::string log = Log();
    // Proves that requests are logged at all; otherwise the searches for the token would also
    // succeed on an empty log.
    EXPECT_NE(log.find("GET /v1/scanner/status 200"), std::string::npos) << log;
    EXPECT_EQ(log.find(token_), std::string::npos) << log;
    // The first 16 characters are searched for as well, so a shortened token in the log fails the
    // test too.
    EXPECT_EQ(log.find(token_.substr(0, 16)), std::string::npos) << log;
}

}  // namespace
}  // namespace kx72::service
