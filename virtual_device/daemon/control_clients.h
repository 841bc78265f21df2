// The clients of the daemon's control socket, served side by side from its one loop:
// every client is non-blocking, keeps its own half-received line and its own unsent
// answers, and is dropped when it stays silent too long, sends a line longer than
// kMaxLine bytes (its line end not counted) or stops taking its answers. So a slow or
// stalled client never holds up the others.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kx72::virt {

class ControlClients {
  public:
    using Clock = std::chrono::steady_clock;
    // Answers one command line (without its line end); the answer gets a line end.
    using Answerer = std::function<std::string(const std::string& line)>;

    // A client that sends nothing and takes nothing for this long is dropped.
    static constexpr int kIdleMs = 2000;
    // Longest line a client may send; a longer one drops the client.
    static constexpr std::size_t kMaxLine = 4096;
    // Most answer bytes waiting for a client that does not read them.
    static constexpr std::size_t kMaxUnsent = 64 * 1024;
    // Most clients at once; a connection beyond them is told so in one line and closed.
    static constexpr std::size_t kMaxClients = 64;

    explicit ControlClients(Answerer answer) : answer_(std::move(answer)) {}
    ~ControlClients();
    ControlClients(const ControlClients&) = delete;
    ControlClients& operator=(const ControlClients&) = delete;

    // Appends one poll entry per client (read, and write while answers wait).
    void AddPollEntries(std::vector<pollfd>& fds) const;
    // Serves the clients from what poll reported in `fds`, whose entries from `first`
    // on are the ones AddPollEntries appended; drops clients past their idle limit.
    void Serve(const std::vector<pollfd>& fds, std::size_t first, Clock::time_point now);
    // Takes every connection waiting on the non-blocking `listener`.
    void Accept(int listener, Clock::time_point now);
    // Milliseconds until the next client reaches its idle limit; -1 without clients.
    int NextTimeoutMs(Clock::time_point now) const;
    std::size_t size() const { return clients_.size(); }

  private:
    struct Client {
        int fd;
        std::string received;  // bytes after the last complete line
        std::string unsent;    // answers not yet taken by the client
        Clock::time_point last_activity;
    };
    // False when the client is to be dropped.
    bool Read(Client& client);
    bool Flush(Client& client);

    Answerer answer_;
    std::vector<Client> clients_;
};

}  // namespace kx72::virt
