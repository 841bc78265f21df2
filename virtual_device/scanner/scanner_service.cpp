/*
 * Runs one poll loop that turns client requests on four pipes into calls on a VirtualScanner.
 * Start and StartInProcess both end in Launch, which starts the thread that executes Run; Stop
 * ends it and joins before it closes shared descriptors. The loop's thread alone holds the
 * connections, so Connect passes new sockets through a locked list and writes to an eventfd that
 * interrupts the poll. Each pass follows the plug state, answers pending IN requests, removes dead
 * connections, sleeps in poll, then moves bytes. Pipe 0 takes data from the host, while pipes 1 to
 * 3 hold one request each until the scanner has an answer.
 */
#include "virtual_device/scanner/scanner_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/platform/signal_blocked_thread.h"
#include "common/platform/unix_socket.h"
#include "common/platform/usb_ids.h"
#include "virtual_device/core/pipe_wire.h"

namespace kx72::virt {

struct ScannerService::Connection {
    int fd = -1;
    int pipe = 0;
    std::vector<uint8_t> in;   // bytes received, not yet a whole request
    std::vector<uint8_t> out;  // bytes still to send
    std::size_t out_pos = 0;
    bool waiting = false;  // an IN request is pending
    uint32_t want = 0;
    uint64_t order = 0;           // arrival order of the pending request
    // Handed to DiscardReply if the client leaves while waiting, so that the scanner can tell
    // replies queued before the request from later ones.
    uint64_t replies_before = 0;  // replies queued when it came
    bool dead = false;
};

ScannerService::ScannerService(ScannerModel model, Feed feed, EventLog* log)
    : scanner_(model, std::move(feed), log), log_(log) {}

ScannerService::~ScannerService() {
    // The thread must be joined before the members go: destroying a joinable std::thread ends the
    // process, and Run uses all of this object.
    Stop();
}

std::string ScannerService::InterfaceName() const {
    char name[96];
    std::snprintf(name, sizeof name, "usb#vid_%04x&pid_%04x#kx72-virtual%s", usb_ids::kVendor,
                  scanner_.model().plus ? usb_ids::kScannerPlus : usb_ids::kScannerBase,
                  usb_ids::kScannerClassSuffix);
    return name;
}

bool ScannerService::CreateInterface(std::string* error) {
    interface_ = folder_ / InterfaceName();
    // A folder left from an earlier run is accepted, and the socket files in it are unlinked
    // below, since bind fails on a path that exists.
    if (mkdir(interface_.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create " + interface_.string() + ": " + std::strerror(errno);
        return false;
    }
    for (int pipe = 0; pipe < 4; ++pipe) {
        const std::string path = (interface_ / wire::kPipeNames[pipe]).string();
        unlink(path.c_str());
        listeners_[pipe] = platform::ListenUnix(path);
        if (listeners_[pipe] < 0) {
            // The message is built before RemoveInterface, whose own system calls may overwrite
            // errno. The removal also closes the listeners opened for lower pipes.
            if (error) *error = "cannot listen on " + path + ": " + std::strerror(errno);
            RemoveInterface();
            return false;
        }
    }
    return true;
}

// Also works on a half-made interface, as descriptors of -1 are skipped. The sockets go first
// because rmdir removes only an empty folder. While the loop runs, only its thread calls this.
void ScannerService::RemoveInterface() {
    for (int pipe = 0; pipe < 4; ++pipe) {
        if (listeners_[pipe] >= 0) close(listeners_[pipe]);
        listeners_[pipe] = -1;
        if (!interface_.empty()) unlink((interface_ / wire::kPipeNames[pipe]).c_str());
    }
    if (!interface_.empty()) rmdir(interface_.c_str());
}

bool ScannerService::Start(const std::filesystem::path& device_folder, std::string* error) {
    folder_ = device_folder;
    // Counted before the plug state is read: an unplug that comes before the loop's
    // thread runs must still remove the interface made here.
    const uint64_t unplugs = scanner_.unplug_count();
    // Starting unplugged succeeds without an interface; the loop creates it once the scanner is
    // plugged.
    if (scanner_.plugged() && !CreateInterface(error)) return false;
    return Launch(unplugs, error);
}

bool ScannerService::StartInProcess(std::string* error) {
    // folder_ stays empty here, which keeps the loop from ever creating an interface, so clients
    // come only through Connect.
    return Launch(scanner_.unplug_count(), error);
}

bool ScannerService::Launch(uint64_t unplugs_seen, std::string* error) {
    if (running_) return true;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        if (error) *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    // Set before the thread starts, because Run tests it first and would return at once if it were
    // still false.
    running_ = true;
    thread_ = platform::StartSignalBlockedThread([this, unplugs_seen] { Run(unplugs_seen); });
    return true;
}

void ScannerService::Stop() {
    // The exchange lets only one call join the thread. The cleanup below also runs when the loop
    // never started, for instance after eventfd failed with the interface already made.
    if (running_.exchange(false)) {
        Wake();
        thread_.join();
    }
    if (wake_fd_ >= 0) close(wake_fd_);
    wake_fd_ = -1;
    if (!folder_.empty()) RemoveInterface();
    std::lock_guard lock(incoming_mutex_);
    // These are sockets that Connect queued but the loop did not adopt before it ended.
    for (auto& [fd, pipe] : incoming_) close(fd);
    incoming_.clear();
}

void ScannerService::Wake() {
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    // An eventfd adds up its writes, so several wakes before the next poll cost one pass. A failed
    // write can be ignored: the descriptor is non-blocking and refuses only when its counter is
    // full, and then it is already readable.
    [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
}

bool ScannerService::Control(const std::string& verb, const std::string& args, std::string* reply) {
    if (verb == "TRANSFERS") {
        *reply =
            "OK transfers=" + std::to_string(transfers_) + " overlaps=" + std::to_string(overlaps_);
        return true;
    }
    std::string answer = scanner_.Control(verb, args);
    if (answer.empty()) return false;
    *reply = std::move(answer);
    Wake();  // a fault, an unplug or a new document changes what the loop serves
    return true;
}

int ScannerService::Connect(int pipe) {
    if (!running_ || pipe < 0 || pipe > 3 || !scanner_.plugged()) return -1;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    {
        // The loop gets pair[1] and closes it when the connection ends; pair[0] belongs to the
        // caller.
        std::lock_guard lock(incoming_mutex_);
        incoming_.emplace_back(pair[1], pipe);
    }
    Wake();
    return pair[0];
}

void ScannerService::Run(uint64_t unplugs_seen) {
    std::vector<std::unique_ptr<Connection>> connections;
    bool interface_up = !folder_.empty() && listeners_[0] >= 0;
    uint64_t next_order = 0;
    std::vector<uint8_t> data;

    auto adopt = [&](int fd, int pipe) {
        // Non-blocking, so that one slow client cannot hold up the thread that serves all the
        // others.
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->pipe = pipe;
        connections.push_back(std::move(c));
    };

    while (running_) {
        // Follow the plug state: drop everything on an unplug, serve again on a plug. The
        // plug state is read after the unplug count: read before it, an unplug landing in
        // between would see the interface removed and at once created again.
        if (scanner_.unplug_count() != unplugs_seen) {
            unplugs_seen = scanner_.unplug_count();
            // Only marked here; the descriptors are closed in the erase step below, which also
            // settles pending replies.
            for (auto& c : connections) c->dead = true;
            if (interface_up) RemoveInterface(), interface_up = false;
        }
        if (scanner_.plugged() && !interface_up && !folder_.empty()) {
            std::string error;
            interface_up = CreateInterface(&error);
            if (!interface_up && log_) log_->Line("scanner: " + error);
        }

        // Serve pending IN requests in the order they came.
        auto now = VirtualScanner::Clock::now();
        auto wake_at = VirtualScanner::Clock::time_point::max();
        std::vector<Connection*> pending;
        for (auto& c : connections)
            if (c->waiting && !c->dead) pending.push_back(c.get());
        // Two clients may wait on the same pipe, and a successful Read uses up the data, so the
        // older request must ask first.
        std::sort(pending.begin(), pending.end(),
                  [](auto* a, auto* b) { return a->order < b->order; });
        for (Connection* c : pending) {
            VirtualScanner::Clock::time_point retry;
            if (scanner_.Read(c->pipe, c->want, &data, now, &retry)) {
                uint8_t header[wire::kHeaderBytes];
                wire::PutU32(header, static_cast<uint32_t>(data.size()));
                c->out.insert(c->out.end(), header, header + sizeof header);
                c->out.insert(c->out.end(), data.begin(), data.end());
                c->waiting = false;
            } else {
                // Keeps the earliest retry time of all unanswered requests, which sets the poll
                // timeout.
                wake_at = std::min(wake_at, retry);
            }
        }

        // Done before the poll list is built, so that entry first_connection + i there belongs to
        // connections[i].
        std::erase_if(connections, [this](const std::unique_ptr<Connection>& c) {
            if (!c->dead) return false;
            if (c->waiting && c->pipe == 1) scanner_.DiscardReply(c->replies_before);
            close(c->fd);
            return true;
        });

        std::vector<pollfd> fds;
        fds.push_back({wake_fd_, POLLIN, 0});
        const std::size_t first_listener = fds.size();
        if (interface_up)
            for (int pipe = 0; pipe < 4; ++pipe) fds.push_back({listeners_[pipe], POLLIN, 0});
        const std::size_t first_connection = fds.size();
        for (auto& c : connections)
            fds.push_back({c->fd,
                           static_cast<short>(POLLIN | (c->out_pos < c->out.size() ? POLLOUT : 0)),
                           0});

        int timeout = -1;
        if (wake_at != VirtualScanner::Clock::time_point::max()) {
            // The cast drops fractions, so 2.7 ms becomes 2 and the added 1 makes it 3. Without
            // it, a wait of 0.4 ms would become 0 and the loop would spin until the time came. A
            // time already past clamps to 0.
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count() + 1;
            timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
        }
        // After EINTR the revents are still the zeros set above, so the pass goes through without
        // serving anything.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // The counter is reset before the list is emptied: a Connect that comes in between
            // leaves the eventfd readable, and the next poll returns for it.
            [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
            std::lock_guard lock(incoming_mutex_);
            for (auto& [fd, pipe] : incoming_) adopt(fd, pipe);
            incoming_.clear();
        }
        if (interface_up)
            for (int pipe = 0; pipe < 4; ++pipe) {
                if (!(fds[first_listener + static_cast<std::size_t>(pipe)].revents & POLLIN))
                    continue;
                const int fd = accept4(listeners_[pipe], nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    adopt(fd, pipe);
                    if (log_)
                        log_->Line(std::string("scanner: client on ") + wire::kPipeNames[pipe]);
                }
            }

        // Connections adopted above sit at the end without a poll entry. The first bound stops
        // before them, and they are polled on the next pass.
        for (std::size_t i = 0; i + first_connection < fds.size() && i < connections.size(); ++i) {
            Connection& c = *connections[i];
            const short revents = fds[first_connection + i].revents;
            if (revents & POLLOUT) {
                const ssize_t n =
                    send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
                if (n > 0)
                    c.out_pos += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    c.dead = true;
                if (c.out_pos == c.out.size()) c.out.clear(), c.out_pos = 0;
            }
            // A hang-up or error also goes on to recv, which returns the remaining bytes first and
            // then the end or the error that marks the connection dead.
            if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
            uint8_t buffer[64 * 1024];
            const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                c.dead = true;
                continue;
            }
            if (n > 0) c.in.insert(c.in.end(), buffer, buffer + n);
            // Whole requests only; a malformed one ends the connection.
            while (!c.dead && c.in.size() >= wire::kHeaderBytes) {
                // Another connection counts as open while its IN request waits or its answer is
                // partly unsent. This is taken before the present request changes anything.
                const bool other_open =
                    std::any_of(connections.begin(), connections.end(), [&](const auto& o) {
                        return o.get() != &c && !o->dead &&
                               (o->waiting || o->out_pos < o->out.size());
                    });
                const uint32_t length = wire::GetU32(c.in.data());
                // On pipe 0 the length counts the payload that follows; on the others it is the
                // most the client will take. A second IN request before the first is answered is
                // refused.
                if (length > wire::kMaxTransfer || (c.pipe != 0 && c.waiting)) {
                    if (log_) log_->Line("scanner: bad transfer request, dropping the client");
                    c.dead = true;
                    break;
                }
                // With a length of 100 and 60 payload bytes received, everything stays in c.in
                // until a later recv brings the rest. The transfer is not counted until then.
                if (c.pipe == 0 && c.in.size() < wire::kHeaderBytes + length) break;
                ++transfers_;
                if (other_open) ++overlaps_;
                if (c.pipe == 0) {
                    // The transfer completes when the device has taken the bytes; the
                    // command's work (a scan's rendering) comes after.
                    uint8_t header[wire::kHeaderBytes];
                    wire::PutU32(header, scanner_.plugged() ? length : 0);
                    c.out.insert(c.out.end(), header, header + sizeof header);
                    // Sent directly only when nothing in c.out is partly sent, since sending from
                    // its start would repeat bytes. What the socket does not take now goes out
                    // through POLLOUT.
                    if (c.out_pos == 0) {
                        const ssize_t n =
                            send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (n > 0) c.out.erase(c.out.begin(), c.out.begin() + n);
                    }
                    scanner_.Write(c.in.data() + wire::kHeaderBytes, length);
                    c.in.erase(c.in.begin(), c.in.begin() + wire::kHeaderBytes + length);
                } else {
                    c.waiting = true;
                    c.want = length;
                    c.order = next_order++;
                    // The request is first tried at the top of the next pass, before poll sleeps,
                    // so an answer that is ready goes out without waiting for another event.
                    c.replies_before = scanner_.replies_queued();
                    c.in.erase(c.in.begin(), c.in.begin() + wire::kHeaderBytes);
                }
            }
        }
    }
    for (auto& c : connections) close(c->fd);
}

}  // namespace kx72::virt
