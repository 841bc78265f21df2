/*
 * Serves HTTP and the scans' WebSocket event streams on the loopback addresses, with one thread
 * running all network handlers. Each accepted connection becomes an HttpSession, which reads a
 * request, passes it through the rate limiter and the guard, and gives it to the Api or turns the
 * connection into an EventsSession. Answers and scan messages arising on worker threads are posted
 * to the io_context, so session state needs no lock. Sessions live through the references their
 * pending handlers hold. Listen must come before Start, since it fixes the port and origins the
 * handlers read.
 */
#include "service/http_server.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <thread>

#include "service/guard.h"

namespace kx72::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kIdleLimit = std::chrono::seconds(30);
constexpr const char* kEventsProtocol = "kx72-events";

// The path for the log: a long segment (where a token pasted into a path would hide)
// is withheld.
std::string LoggedPath(std::string_view path) {
    // Each part keeps its leading slash, so the limit of 17 allows 16 characters after it.
    // "/v1/scans/12/events" splits into "/v1", "/scans", "/12" and "/events" and is logged
    // unchanged.
    std::string out;
    std::size_t at = 0;
    while (at < path.size()) {
        auto slash = path.find('/', at + 1);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(at, slash - at);
        out += part.size() > 17 ? "/..." : std::string(part);
        at = slash;
    }
    return out.size() > 120 ? out.substr(0, 120) + "..." : out;
}

std::string_view View(beast::string_view text) {
    return {text.data(), text.size()};
}

// A body of bytes held elsewhere and shared: an image is sent straight from the image
// store's buffer, in one piece with the header, rather than copied for each request.
struct SharedBytesBody {
    using value_type = std::shared_ptr<const std::string>;

    // prepare_payload takes Content-Length from this; a null body counts as zero bytes.
    static std::uint64_t size(const value_type& body) { return body ? body->size() : 0; }

    class writer {
      public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(error_code& ec) { ec = {}; }

        // The `false` tells the serializer that no further buffer follows, so the whole body goes
        // out as one piece.
        boost::optional<std::pair<const_buffers_type, bool>> get(error_code& ec) {
            ec = {};
            if (!body_) return boost::none;
            return {{const_buffers_type{body_->data(), body_->size()}, false}};
        }

      private:
        // A reference, not a share of its own: the message being written must stay in place until
        // the write ends, which is why HttpSession keeps it as a member.
        const value_type& body_;
    };
};

}  // namespace

// Kept apart from Impl because handlers queued in the context hold shared pointers to Impl. If
// Impl owned the context, the two would keep each other alive.
struct Server::Context {
    net::io_context ioc{1};
};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(net::io_context& c, const Settings& s, std::string t, Api& a, Devices& d, LogSink l)
        : settings(s),
          token(std::move(t)),
          api(a),
          devices(d),
          log(std::move(l)),
          origins(s.origins, s.port),
          limiter(s.requests_per_second, s.request_burst),
          ioc(c) {}

    const Settings& settings;
    const std::string token;
    Api& api;
    Devices& devices;
    LogSink log;
    OriginPolicy origins;
    RateLimiter limiter;
    net::io_context& ioc;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::atomic<std::size_t> connections{0};
    unsigned short port = 0;
    std::thread thread;

    void Accept(tcp::acceptor& acceptor);
    void Log(const std::string& method, std::string_view path, int status) {
        if (log) log(method + " " + LoggedPath(path) + " " + std::to_string(status));
    }
};

namespace {

using Impl = Server::Impl;

// Counts a connection for its whole life.
struct ConnectionSlot {
    // During an upgrade the HttpSession and the new EventsSession both hold a slot, so one
    // connection briefly counts as two.
    explicit ConnectionSlot(std::shared_ptr<Impl> s) : server(std::move(s)) {
        ++server->connections;
    }
    ~ConnectionSlot() { --server->connections; }
    std::shared_ptr<Impl> server;
};

// Sends one scan's messages to its client while listening for a cancel. Reading and writing
// overlap, but at most one read and one write are under way at a time. The session ends when no
// handler refers to it any more.
class EventsSession : public std::enable_shared_from_this<EventsSession> {
  public:
    EventsSession(std::shared_ptr<Impl> server, beast::tcp_stream stream,
                  std::shared_ptr<Scan> scan)
        : slot_(server),
          server_(std::move(server)),
          ws_(std::move(stream)),
          scan_(std::move(scan)) {}

    void Start(http::request<http::string_body> request,
               std::vector<std::pair<std::string, std::string>> headers) {
        // Switches off the deadline left over from the HTTP read; the WebSocket stream brings its
        // own timeouts, and the old one would cut a long scan short.
        beast::get_lowest_layer(ws_).expires_never();
        error_code ignored;
        // A message handed to the kernel has already freed its place in the queue, so this buffer
        // adds to what can pile up for a slow reader. If the option fails, the connection goes on
        // with the system's size.
        beast::get_lowest_layer(ws_).socket().set_option(
            net::socket_base::send_buffer_size(kEventsSendBuffer), ignored);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kWebSocketMessageLimit);
        // Must be set before async_accept, which builds the answer. It names the events protocol
        // alone, so the "bearer." item the client offered is not echoed.
        ws_.set_option(
            websocket::stream_base::decorator([headers](websocket::response_type& response) {
                response.set(http::field::sec_websocket_protocol, kEventsProtocol);
                response.set(http::field::server, "kx72-service");
                for (const auto& [name, value] : headers) response.set(name, value);
            }));
        ws_.async_accept(request, [self = shared_from_this()](error_code ec) {
            if (ec) return self->Gone();
            self->Accepted();
        });
    }

  private:
    void Accepted() {
        std::weak_ptr<EventsSession> weak = shared_from_this();
        auto server = server_;
        // Set before Attach, which lets the scan start feeding: a message pushed without a
        // callback would wake nobody. The callback runs on the pushing thread, hence the post. It
        // holds the session weakly, since the session owns the scan, and the scan's queue owns the
        // callback.
        scan_->events().OnMessage([weak, server] {
            net::post(server->ioc, [weak] {
                if (auto self = weak.lock()) self->Pump();
            });
        });
        // The scan may have stopped waiting since Upgrade looked at it, for instance during the
        // handshake; by now only a WebSocket close can say so.
        if (!server_->devices.Attach(scan_)) {
            ws_.async_close({websocket::close_code::policy_error, "scan not waiting"},
                            [self = shared_from_this()](error_code) {});
            return;
        }
        Read();
        Pump();
    }

    void Read() {
        // A read stays pending even if the client has nothing to say: it is what handles ping and
        // close frames and notices that the client left.
        ws_.async_read(in_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->Gone();
            // With exceptions off, text that is not JSON gives a discarded value, which is not an
            // object and is passed over.
            const auto message = nlohmann::ordered_json::parse(
                beast::buffers_to_string(self->in_.data()), nullptr, false);
            // async_read appends to the buffer, so without this the next message would be parsed
            // together with this one.
            self->in_.consume(self->in_.size());
            if (message.is_object() && message.value("type", "") == "cancel") self->scan_->Cancel();
            self->Read();
        });
    }

    void Pump() {
        // Beast allows one write at a time. A wake-up that arrives during a write can be dropped,
        // because the write's completion pumps again.
        if (writing_ || closing_) return;
        auto message = scan_->events().TryPop();
        if (!message) {
            // Reached only with no write in flight, so the last message has gone out before the
            // close begins. An empty queue whose scan is still going just waits for the next
            // wake-up.
            if (scan_->events().Drained()) Close();
            return;
        }
        writing_ = true;
        // The text moves into a member because the buffer must outlive the asynchronous write.
        out_ = std::move(*message);
        ws_.text(true);
        ws_.async_write(net::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) return self->Gone();
            self->Pump();
        });
    }

    void Close() {
        // Keeps a late wake-up from starting a write after the close frame.
        closing_ = true;
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {});
    }

    // The client went away (or the connection ended): a running scan stops after the
    // document in progress.
    void Gone() {
        // Releases a scan blocked on a full queue: its waits return false. Failed reads and writes
        // may both lead here, and repeating these calls does no harm.
        scan_->events().Close();
        // The callback holds a share of Impl, which would otherwise last as long as the scan.
        scan_->events().OnMessage(nullptr);
    }

    // Declared first for two reasons: it copies `server` before `server_` moves it away, and it is
    // destroyed last, so the count drops only after the stream is gone.
    ConnectionSlot slot_;
    std::shared_ptr<Impl> server_;
    websocket::stream<beast::tcp_stream> ws_;
    std::shared_ptr<Scan> scan_;
    beast::flat_buffer in_;
    std::string out_;
    bool writing_ = false, closing_ = false;
};

// Handles one connection's requests strictly in turn: the next read starts when the previous
// answer has been written, so one set of members serves them all.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(std::shared_ptr<Impl> server, tcp::socket socket)
        : slot_(server), server_(std::move(server)), stream_(std::move(socket)) {}

    void Read() {
        // A parser serves a single message, so each request gets a new one. `buffer_` stays, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        stream_.expires_after(kIdleLimit);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
    }

  private:
    void OnRead(error_code ec) {
        // The client left or stayed idle too long: nobody waits for an answer, so none is sent.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset ||
            ec == net::error::eof) {
            return Shutdown();
        }
        if (ec) {
            const int status = ec == http::error::header_limit ? 431
                               : ec == http::error::body_limit ? 413
                                                               : 400;
            Response r = JsonResponse(status, {{"error", status == 431   ? "headers too large"
                                                         : status == 413 ? "body too large"
                                                                         : "malformed request"}});
            // After a parse error the start of the next request is unknown, so the connection
            // cannot be used again.
            keep_alive_ = false;
            // Logged here because `method_` is still empty, and Send skips its own log line then.
            server_->Log("-", "-", status);
            return Send(std::move(r), {});
        }
        request_ = parser_->release();
        keep_alive_ = request_.keep_alive();
        const std::string target(request_.target());
        path_ = target.substr(0, target.find('?'));
        method_ = std::string(request_.method_string());
        // Taken before the guard looks, so refused requests use up the budget too. The limiter is
        // shared by all connections.
        if (!server_->limiter.Take()) {
            Response r = JsonResponse(429, {{"error", "too many requests"}});
            r.headers = {{"Retry-After", "1"}};
            return Send(std::move(r), {});
        }
        // The facts are views into `request_`, `method_` and `path_`, which must stay untouched
        // until Judge has returned.
        RequestFacts facts;
        facts.method = method_;
        facts.path = path_;
        facts.host = View(request_[http::field::host]);
        const auto origin = request_.find(http::field::origin);
        facts.has_origin = origin != request_.end();
        if (facts.has_origin) facts.origin = View(origin->value());
        facts.authorization = View(request_[http::field::authorization]);
        facts.preflight_private_network =
            beast::iequals(request_["Access-Control-Request-Private-Network"], "true");
        facts.websocket = websocket::is_upgrade(request_);
        if (facts.websocket)
            facts.websocket_protocols = View(request_[http::field::sec_websocket_protocol]);
        Verdict verdict = Judge(facts, server_->origins, server_->port, server_->token);
        if (verdict.status) {
            Response r = JsonResponse(verdict.status, {{"error", verdict.reason}});
            return Send(std::move(r), std::move(verdict.headers));
        }
        if (verdict.preflight) {
            Response r;
            r.status = 204;
            // Send leaves out the Content-Type header when this is empty.
            r.content_type.clear();
            return Send(std::move(r), std::move(verdict.headers));
        }
        if (facts.websocket) return Upgrade(std::move(verdict.headers));
        Request q{method_, path_, std::string(request_[http::field::content_type]),
                  std::move(request_.body())};
        auto server = server_;
        std::weak_ptr<HttpSession> weak = shared_from_this();
        auto headers = std::make_shared<decltype(verdict.headers)>(std::move(verdict.headers));
        server_->api.Handle(q, [server, weak, headers](Response r) {
            // Posted even when the Api answers at once: Send must run after `pending_` is set
            // below. The other way round, its reset would come too early and the session would
            // hold itself for good.
            net::post(server->ioc, [weak, headers, r = std::move(r)]() mutable {
                if (auto self = weak.lock()) self->Send(std::move(r), std::move(*headers));
            });
        });
        // Keeps the session alive until the answer comes (the worker holds `weak`).
        pending_ = shared_from_this();
    }

    void Upgrade(std::vector<std::pair<std::string, std::string>> headers) {
        const auto parts = Segments(path_);
        // Stays null unless the request is a GET of /v1/scans/<id>/events, and a null scan ends in
        // the 404 below.
        std::shared_ptr<Scan> scan;
        if (parts && parts->size() == 4 && (*parts)[0] == "v1" && (*parts)[1] == "scans" &&
            (*parts)[3] == "events" && method_ == "GET")
            scan = server_->devices.FindScan(ParseId((*parts)[2]));
        bool offered = false;
        for (auto protocols = std::string(request_[http::field::sec_websocket_protocol]);
             !protocols.empty();) {
            const auto comma = protocols.find(',');
            std::string item = protocols.substr(0, comma);
            protocols = comma == std::string::npos ? "" : protocols.substr(comma + 1);
            item.erase(0, item.find_first_not_of(' '));
            // For a blank item find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase
            // leaves an empty string.
            item.erase(item.find_last_not_of(' ') + 1);
            offered |= item == kEventsProtocol;
        }
        // A server may only select a subprotocol the client offered, so without "kx72-events" in
        // the list the handshake could not be completed properly.
        if (!scan || !offered) {
            keep_alive_ = false;
            return Send(JsonResponse(
                            !scan ? 404 : 400,
                            {{"error", !scan ? "no such scan" : "offer the kx72-events protocol"}}),
                        std::move(headers));
        }
        // Checked while a plain HTTP status can still be sent; Attach decides again after the
        // handshake.
        if (!scan->Active()) {
            keep_alive_ = false;
            return Send(JsonResponse(409, {{"error", "this scan no longer waits for a client"}}),
                        std::move(headers));
        }
        // An upgrade does not pass through Send, which logs the other answers.
        server_->Log(method_, path_, 101);
        std::make_shared<EventsSession>(server_, std::move(stream_), scan)
            ->Start(std::move(request_), std::move(headers));
    }

    void Send(Response r, std::vector<std::pair<std::string, std::string>> headers) {
        // Ends the session's hold on itself. The calling handler's reference keeps it alive until
        // async_write takes its own.
        pending_.reset();
        if (!method_.empty()) server_->Log(method_, path_, r.status);
        response_ = {};
        response_.version(11);
        response_.result(static_cast<unsigned>(r.status));
        response_.set(http::field::server, "kx72-service");
        if (!r.content_type.empty()) response_.set(http::field::content_type, r.content_type);
        if (r.content_type == "application/json")
            response_.set(http::field::cache_control, "no-store");
        for (const auto& [name, value] : r.headers) response_.set(name, value);
        // `set` replaces a field of the same name, so the guard's headers win over the Api's.
        for (const auto& [name, value] : headers) response_.set(name, value);
        response_.body() = r.shared_body ? std::move(r.shared_body)
                                         : std::make_shared<const std::string>(std::move(r.body));
        response_.keep_alive(keep_alive_);
        // Comes after status and body, since it derives the length from them; a 204 must have an
        // empty body here.
        response_.prepare_payload();
        http::async_write(stream_, response_,
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec || !self->keep_alive_) return self->Shutdown();
                              // Otherwise a malformed next request would be logged a second time,
                              // under this request's method.
                              self->method_.clear();
                              self->Read();
                          });
    }

    void Shutdown() {
        error_code ignored;
        // Closes the sending side only: the client still receives what was written, then sees the
        // end. The socket itself closes with the session.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    ConnectionSlot slot_;
    std::shared_ptr<Impl> server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::request<http::string_body> request_;
    http::response<SharedBytesBody> response_;
    std::string method_, path_;
    bool keep_alive_ = false;
    std::shared_ptr<HttpSession> pending_;
};

}  // namespace

void Server::Impl::Accept(tcp::acceptor& acceptor) {
    // Capturing the acceptor by reference works because the vector holds pointers: the acceptor
    // stays put when the vector grows.
    acceptor.async_accept([self = shared_from_this(), &acceptor](error_code ec, tcp::socket s) {
        // The acceptor was closed, which ends the loop; after other errors accepting continues.
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
            // With a limit of 2 and two sessions alive, a third connection is closed without an
            // HTTP answer.
            if (self->connections.load() >= self->settings.max_connections) {
                error_code ignored;
                s.close(ignored);  // too many at once: refused at the door
            } else {
                // Answers go out in one write: nothing to gain from Nagle's wait for the
                // peer's acknowledgement before a short last segment.
                error_code ignored;
                s.set_option(tcp::no_delay(true), ignored);
                std::make_shared<HttpSession>(self, std::move(s))->Read();
            }
        }
        self->Accept(acceptor);
    });
}

Server::Server(const Settings& settings, std::string token, Api& api, Devices& devices, LogSink log)
    : devices_(devices),
      context_(std::make_unique<Context>()),
      impl_(std::make_shared<Impl>(context_->ioc, settings, std::move(token), api, devices,
                                   std::move(log))) {}

// The scans stop first, so that no worker posts to the context any more; the
// context then takes the sessions with it.
Server::~Server() {
    Stop();
    devices_.Shutdown();
    // Impl outlives the context here, but its acceptors must not, because they are registered with
    // it.
    impl_->acceptors.clear();
    context_.reset();
}

bool Server::Listen(std::string* error) {
    unsigned short port = impl_->settings.port;
    for (const char* address : {"127.0.0.1", "::1"}) {
        error_code ec;
        auto acceptor = std::make_unique<tcp::acceptor>(impl_->ioc);
        const tcp::endpoint endpoint(net::ip::make_address(address), port);
        // Each step runs only if those before it succeeded, so `ec` keeps the first failure for
        // the message.
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
        if (!ec && endpoint.address().is_v6()) acceptor->set_option(net::ip::v6_only(true), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            if (endpoint.address().is_v4()) {
                *error =
                    "cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " + ec.message();
                return false;
            }
            continue;  // no IPv6 loopback here: 127.0.0.1 alone
        }
        port = acceptor->local_endpoint().port();
        impl_->acceptors.push_back(std::move(acceptor));
    }
    impl_->port = port;
    // The teller page's own origins carry the port actually bound.
    impl_->origins = OriginPolicy(impl_->settings.origins, port);
    return true;
}

unsigned short Server::port() const {
    return impl_->port;
}

std::vector<std::string> Server::addresses() const {
    std::vector<std::string> out;
    for (const auto& a : impl_->acceptors) out.push_back(a->local_endpoint().address().to_string());
    return out;
}

void Server::Start() {
    // The pending accepts are the context's first work; run() would return at once if it started
    // without them.
    for (auto& acceptor : impl_->acceptors) impl_->Accept(*acceptor);
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the signal mask. Blocking everything around its creation leaves
    // signals to the program's other threads, and the caller's mask is then restored.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Server::Stop() {
    // Makes a second call harmless, as when the destructor follows an explicit Stop. It must not
    // be called from the network thread, which cannot join itself.
    if (!impl_->thread.joinable()) return;
    // Handlers still queued do not run any more; they are destroyed with the context.
    impl_->ioc.stop();
    impl_->thread.join();
}

}  // namespace kx72::service
