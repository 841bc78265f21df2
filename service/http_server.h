// HTTP/1.1 and WebSocket on the loopback interface only, with Boost.Beast over Asio:
// every request passes the guard (service/guard.h), API requests go to service/api.h,
// and the events of a scan go out on a WebSocket at /v1/scans/{id}/events.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/api.h"
#include "service/device.h"
#include "service/settings.h"

namespace kx72::service {

// Limits of one connection.
inline constexpr std::size_t kHeaderLimit = 8 * 1024;
inline constexpr std::size_t kBodyLimit = 64 * 1024;
inline constexpr std::size_t kWebSocketMessageLimit = 4 * 1024;
// The kernel's send buffer of an events socket (which the kernel doubles). Left to
// itself it grows to megabytes, which a client that stops reading would fill with
// thousands of documents' events before the bounded queue held the scan; this keeps
// that to a few dozen. A message is a few hundred bytes: a client that reads is not
// slowed.
inline constexpr int kEventsSendBuffer = 4 * 1024;

// One line per request: method, path (long segments withheld), status. Never a header.
using LogSink = std::function<void(const std::string& line)>;

class Server {
  public:
    Server(const Settings& settings, std::string token, Api& api, Devices& devices, LogSink log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1 and [::1] (port 0: a free port, the same on both where possible).
    // False with `error` when 127.0.0.1 cannot be bound.
    bool Listen(std::string* error);
    unsigned short port() const;
    // The addresses listened on ("127.0.0.1", "::1").
    std::vector<std::string> addresses() const;

    // Serves on a thread of its own until Stop() or destruction.
    void Start();
    void Stop();

    struct Impl;
    struct Context;

  private:
    Devices& devices_;
    std::unique_ptr<Context> context_;  // the I/O context: outlives every session
    std::shared_ptr<Impl> impl_;
};

}  // namespace kx72::service
