// What the service's measuring programs share: a kx72-service of their own (a child
// process on a free port with the builtin virtual device, its settings and token in a
// private folder) and a plain client of it (HTTP requests and the events WebSocket).
#pragma once

// First: Boost's Asio uses std::exchange without including it.
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/settings.h"

namespace kx72::service::bench {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::json;

inline constexpr const char* kAllowedOrigin = "https://teller.bank.example";

// CLOCK_MONOTONIC in ns: the same clock in every process of the machine.
inline long long MonotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// `count` E13B cheques with distinct codelines, as sections of the builtin device's feed.
inline std::string ChequeFeed(int count, bool loop) {
    std::ostringstream feed;
    feed << "[FEED]\nLOOP=" << (loop ? 1 : 0) << "\n";
    for (int i = 0; i < count; ++i) {
        char on_us[16];
        std::snprintf(on_us, sizeof on_us, "%08d", 10000000 + i * 7919);
        feed << "[cheque" << i << "]\nSAMPLE=0\nCODELINE=<021000021< " << on_us << ": " << 100 + i
             << ";00000" << 10000 + i << ";\n";
    }
    return feed.str();
}

// A private folder, removed with everything in it.
struct TempFolder {
    TempFolder() {
        char pattern[] = "/tmp/kx72-service-measure-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

struct Reply {
    int status = 0;  // 0: the connection closed without an answer
    std::string body;
    json Json() const { return json::parse(body, nullptr, false); }
};

// kx72-service as a child process.
class ServiceProcess {
  public:
    // `feed`: the builtin device's feed; `settings`: lines of [SERVICE] beyond the
    // port, origins and token file; `environment`: NAME=VALUE added for the child.
    ServiceProcess(const std::string& binary, const fs::path& root, const std::string& feed,
                   const std::string& settings, const std::vector<std::string>& environment = {}) {
        std::ofstream(root / "feed.ini") << feed;
        const fs::path token_file = root / "config" / "service-token";
        std::ofstream(root / "service.ini") << "[SERVICE]\nORIGINS=" << kAllowedOrigin
                                            << "\nTOKEN_FILE=" << token_file.string() << "\n"
                                            << settings;
        std::string error;
        token_ = LoadOrCreateToken(token_file.string(), &error);
        if (token_.empty()) throw std::runtime_error(error);
        log_ = root / "service.log";
        const std::string config = (root / "service.ini").string(), log = log_.string();
        const std::string feed_file = (root / "feed.ini").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDERR_FILENO);
            ::setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
            ::setenv("KX72_VIRTUAL_FEED", feed_file.c_str(), 1);
            for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
            ::execl(binary.c_str(), binary.c_str(), "--config", config.c_str(), "--port", "0",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The service names its port on its first line.
        for (int i = 0; i < 1000 && port_ == 0; ++i) {
            std::ifstream in(log_);
            std::string line;
            while (std::getline(in, line)) {
                const auto at = line.find(" port ");
                if (line.find("serving on") != std::string::npos && at != std::string::npos)
                    port_ = static_cast<unsigned short>(std::stoi(line.substr(at + 6)));
            }
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (port_ == 0) throw std::runtime_error("kx72-service did not start; see " + log);
    }
    ~ServiceProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    unsigned short port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    pid_t pid_ = -1;
    unsigned short port_ = 0;
    std::string token_;
    fs::path log_;
};

class Client {
  public:
    explicit Client(const ServiceProcess& service) : service_(service) {}

    tcp::socket Connect() {
        tcp::socket socket(ioc_);
        socket.connect({net::ip::make_address("127.0.0.1"), service_.port()});
        return socket;
    }

    // One request on a connection of its own, with a good Host and the token.
    Reply Request(http::verb method, const std::string& target, const std::string& body = "") {
        tcp::socket socket = Connect();
        http::request<http::string_body> request{method, target, 11};
        request.set(http::field::host, service_.host());
        request.set(http::field::authorization, "Bearer " + service_.token());
        if (!body.empty()) request.set(http::field::content_type, "application/json");
        request.body() = body;
        request.prepare_payload();
        http::write(socket, request);
        return Read(socket);
    }

    static Reply Read(tcp::socket& socket) {
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64u << 20);
        beast::error_code ec;
        http::read(socket, buffer, parser, ec);
        Reply reply;
        if (ec) return reply;
        reply.status = parser.get().result_int();
        reply.body = parser.get().body();
        return reply;
    }

    using Events = websocket::stream<tcp::socket>;
    // The events of scan `id`; null when the handshake is refused.
    std::unique_ptr<Events> OpenEvents(int id) {
        auto ws = std::make_unique<Events>(Connect());
        const std::string protocols = "kx72-events, bearer." + service_.token();
        ws->set_option(websocket::stream_base::decorator([protocols](websocket::request_type& r) {
            r.set(http::field::origin, kAllowedOrigin);
            r.set(http::field::sec_websocket_protocol, protocols);
        }));
        beast::error_code ec;
        ws->handshake(service_.host(), "/v1/scans/" + std::to_string(id) + "/events", ec);
        return ec ? nullptr : std::move(ws);
    }

    // The next message; null at the end of the stream.
    static json Next(Events& ws) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) return nullptr;
        return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    }

  private:
    const ServiceProcess& service_;
    net::io_context ioc_;
};

}  // namespace kx72::service::bench
