#include "virtual_device/daemon/control_clients.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kx72::virt {

ControlClients::~ControlClients() {
    for (const Client& client : clients_) close(client.fd);
}

void ControlClients::AddPollEntries(std::vector<pollfd>& fds) const {
    for (const Client& client : clients_) {
        const short events = client.unsent.empty() ? POLLIN : POLLIN | POLLOUT;
        fds.push_back({client.fd, events, 0});
    }
}

bool ControlClients::Read(Client& client) {
    char buffer[512];
    for (;;) {
        const ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return false;  // the client closed: what it sent in full was answered
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        client.received.append(buffer, static_cast<std::size_t>(n));
        std::size_t eol;
        while ((eol = client.received.find('\n')) != std::string::npos) {
            std::string line = client.received.substr(0, eol);
            client.received.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > kMaxLine) return false;  // however it arrived, it is not answered
            client.unsent += answer_(line) + "\n";
        }
        // A line not ended yet may still get its "\r\n".
        if (client.received.size() > kMaxLine + 1 || client.unsent.size() > kMaxUnsent)
            return false;
    }
}

bool ControlClients::Flush(Client& client) {
    while (!client.unsent.empty()) {
        const ssize_t n = send(client.fd, client.unsent.data(), client.unsent.size(),
                               MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        client.unsent.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

void ControlClients::Serve(const std::vector<pollfd>& fds, std::size_t first,
                           Clock::time_point now) {
    const auto idle = std::chrono::milliseconds(kIdleMs);
    std::vector<Client> kept;
    kept.reserve(clients_.size());
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        Client& client = clients_[i];
        const short revents = first + i < fds.size() ? fds[first + i].revents : 0;
        bool keep = true;
        if (revents != 0) {
            client.last_activity = now;
            if (revents & (POLLIN | POLLHUP | POLLERR)) keep = Read(client);
            // Answers to the lines read are sent even when the client closed after them.
            if (!Flush(client)) keep = false;
            if (revents & (POLLERR | POLLNVAL)) keep = false;
        } else if (now - client.last_activity >= idle) {
            keep = false;
        }
        if (keep) {
            kept.push_back(std::move(client));
        } else {
            close(client.fd);
        }
    }
    clients_ = std::move(kept);
}

void ControlClients::Accept(int listener, Clock::time_point now) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // none left (EAGAIN), or out of descriptors for now
        }
        if (clients_.size() >= kMaxClients) {
            // The new socket's buffer is empty: the one line goes out without waiting.
            static constexpr char kBusy[] = "ERR too many clients (at most 64 at a time)\n";
            static_assert(sizeof kBusy > 1 && kMaxClients == 64);
            [[maybe_unused]] const ssize_t n =
                send(fd, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            close(fd);
            continue;
        }
        clients_.push_back({fd, {}, {}, now});
    }
}

int ControlClients::NextTimeoutMs(Clock::time_point now) const {
    if (clients_.empty()) return -1;
    auto earliest = clients_.front().last_activity;
    for (const Client& client : clients_) earliest = std::min(earliest, client.last_activity);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        earliest + std::chrono::milliseconds(kIdleMs) - now);
    // Rounded up by one so that the wake-up lands past the limit, not just before it.
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, kIdleMs + 1));
}

}  // namespace kx72::virt
