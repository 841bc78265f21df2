#include "printer_wrap/usb_ifc.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/platform/signal_blocked_thread.h"
#include "common/platform/usb_ids.h"
#include "printer_wrap/device_node.h"
#include "printer_wrap/wrap_log.h"
#include "printer_wrap/wrap_testing.h"

#define TRACE(...) log_trace("usb_ifc", __LINE__, __VA_ARGS__)

namespace kx72::wrap {
namespace {

// Marks an unused entry of the door table. As int32_t the value is negative, so it cannot equal a
// printer index.
constexpr int32_t kFreeSlot = static_cast<int32_t>(0xF2EEF2EEu);
constexpr int kSemaphoreMax = 256;
// An error number sharing at least one bit with this mask marks the list as stale. 516 (0x204)
// does, and so does 257 (0x101) through its lowest bit; 1024 (0x400) and 0 do not.
constexpr int32_t kRefreshBits = 0x207;

// Zero or below selects kIdleCloseMs. TimerProc asks again at each rearm, so a change counts from
// the next rearm on.
std::atomic<int> idle_close_override{0};
std::atomic<void (*)(int)> step_sleep_hook{nullptr};

int idle_close_ms() {
    const int override_ms = idle_close_override.load();
    return override_ms > 0 ? override_ms : kIdleCloseMs;
}

void step_sleep(int ms) {
    if (auto hook = step_sleep_hook.load()) {
        hook(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// A counting semaphore (at most 256 pending signals) with a bounded wait.
class Semaphore {
  public:
    // A signal beyond the cap is dropped. The mutex is released before the notify so that the
    // woken thread does not have to wait for it.
    void post() {
        {
            std::lock_guard lock(mutex_);
            if (count_ < kSemaphoreMax) ++count_;
        }
        signal_.notify_one();
    }
    // True when signalled; false when `ms` ran out (a negative `ms` waits without limit).
    bool wait(int ms) {
        // The predicates absorb spurious wake-ups and let a signal posted before the wait end it
        // at once. A successful wait uses up exactly one signal.
        std::unique_lock lock(mutex_);
        if (ms < 0) {
            signal_.wait(lock, [&] { return count_ > 0; });
        } else if (!signal_.wait_for(lock, std::chrono::milliseconds(ms),
                                     [&] { return count_ > 0; })) {
            return false;
        }
        --count_;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable signal_;
    int count_ = 0;
};

// Shared by the record and its timer thread, so it outlives a record that lets go of it first.
// Ending the thread takes both members: `stop` tells it to leave and `wake` gets it out of its
// wait.
struct IdleTimer {
    Semaphore wake;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// An open device node. Its descriptor is closed only once no transfer holds the
// device any more, so a transfer never ends up on a descriptor number reused by
// another open. `cancel` wakes every transfer waiting on the device.
struct Device {
    Device(int device_fd, int cancel_event, bool socket)
        : fd(device_fd), cancel_fd(cancel_event), is_socket(socket) {}
    ~Device() {
        if (const int open_fd = fd.load(); open_fd >= 0) ::close(open_fd);
        if (cancel_fd >= 0) ::close(cancel_fd);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Nothing here reads the event counter back, so it stays readable: one cancel ends the wait in
    // progress and also makes later waits on this device fail at once.
    void cancel() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(cancel_fd, &one, sizeof one);
    }
    // Only for the last holder; atomic because the count it relies on is read relaxed.
    bool close_now() { return ::close(fd.exchange(-1)) == 0; }

    std::atomic<int> fd;
    int cancel_fd;
    bool is_socket;
};

// The state of one timed read's worker; shared by the worker and the record, so the
// worker never writes into memory its printer has given up.
struct AsyncRead {
    int32_t door = 0;
    int32_t len = 0;
    std::atomic<int32_t> state{0};  // 0 not begun, 1 running, 2 ended with an error, 3 ended well
    // Written by the worker before `state` becomes 2 or 3.
    int32_t rc = 0;
    uint32_t count = 0;
    std::vector<unsigned char> buf;
};

struct PrinterRecord {  // the `ppi` of one list entry
    char path[kPathSize] = "";
    int32_t present = 0;
    int32_t opened = 0;
    std::shared_ptr<Device> handle;  // null while the device is closed
    // Bit value 1 is the cancel-on-timeout setting and 2 the automatic-refresh setting, both
    // changed by usb_ioctl. They start at 0 for a new door.
    std::atomic<int32_t> options{0};
    std::shared_ptr<IdleTimer> timer;
    // Nonzero keeps the idle timer from closing the device.
    std::atomic<int32_t> busy{0};
    std::shared_ptr<AsyncRead> async;
    std::thread async_thread;
    // Changes whenever the record is reset: a transfer or worker of an earlier door
    // recognises by it that its door is gone and leaves the record alone.
    uint64_t generation = 0;
};

struct Engine {
    // Recursive because locked functions call one another: usb_open holds it while calling
    // usb_refreshlist and OpenDevice, and TimerProc while calling CloseDevice.
    std::recursive_mutex lock;
    PrinterRecord printers[kMaxPrinters];
    // Printer index held by each slot, or kFreeSlot. There is no initial value here, so
    // usb_initialize has to fill the table before a door is looked up.
    int32_t doors[kMaxPrinters];
    int32_t printer_count = 0;
    int32_t open_doors = 0;
    std::atomic<int32_t> last_error{0};
    std::atomic<bool> auto_refresh{false};
    // Set by set_last_error while automatic refresh is on; usb_open then rebuilds the list before
    // it allocates a door.
    std::atomic<bool> refresh_needed{false};
    std::atomic<bool> accept_all{false};
    std::atomic<int32_t> chunk_size{kDefaultChunkSize};
};

// Never destroyed: the library's unload step runs after static destructors.
Engine& engine() {
    static Engine* const instance = new Engine;
    return *instance;
}

// What a transfer needs to find its printer again outside the lock.
struct Transfer {
    // Remains a valid pointer without the lock, since the records live inside the engine. Whether
    // it still serves the same door is decided by comparing `generation`.
    PrinterRecord* ppi;
    uint64_t generation;
    int32_t slot;
};

unsigned long address(const void* pointer) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer));
}

unsigned long thread_name(const std::shared_ptr<IdleTimer>& timer) {
    return timer
               ? static_cast<unsigned long>(const_cast<std::thread&>(timer->thread).native_handle())
               : 0ul;
}

void set_last_error(int32_t number) {
    Engine& e = engine();
    e.last_error.store(number);
    if (e.auto_refresh.load() && (number & kRefreshBits) != 0) e.refresh_needed.store(true);
}

// Stops the record's idle timer and hands over its threads for joining outside the lock.
void take_threads(PrinterRecord& p, std::vector<std::thread>& ending) {
    // `stop` is set before the signal. In the other order the thread could use up the signal,
    // still see `stop` false and go back to a wait without limit, and the later join would hang.
    if (p.timer) {
        p.timer->stop.store(true);
        p.timer->wake.post();
        if (p.timer->thread.joinable()) ending.push_back(std::move(p.timer->thread));
        p.timer.reset();
    }
    if (p.async_thread.joinable()) ending.push_back(std::move(p.async_thread));
    p.async.reset();
}

// Call without the engine lock: the timer thread and the read worker take that lock themselves, so
// joining them while holding it could deadlock.
void join_all(std::vector<std::thread>& threads) {
    for (auto& thread : threads) thread.join();
}

// Callers hand the record's threads over with take_threads first.
void reset_ppi(PrinterRecord& p) {
    // Path and `present` are left alone, so the entry stays in the list and can be opened again.
    // Raising the generation cuts off transfers that noted the old one.
    p.opened = 0;
    p.handle.reset();
    p.options.store(0);
    p.timer.reset();
    p.async.reset();
    p.busy.store(0);
    ++p.generation;
}

bool CloseDevice(PrinterRecord& p) {
    std::lock_guard lock(engine().lock);
    if (!p.handle) return true;
    // A transfer or timed-read worker still waiting on the device ends now; its result
    // is discarded with the door.
    p.handle->cancel();
    TRACE("CloseDevice - device closed ppi: 0x%lx", address(&p));
    bool closed = true;
    // The result of the close is known only when the record is the last holder. With a transfer
    // still holding the device, its release closes the descriptor later and this function reports
    // true.
    if (p.handle.use_count() == 1) closed = p.handle->close_now();
    p.handle.reset();
    return closed;
}

void RearmTimer(PrinterRecord& p) {
    if (!p.timer) return;
    p.timer->wake.post();
    TRACE("RearmTimer - done, ppi->timer: 0x%lx", thread_name(p.timer));
}

// The raw record pointer is good for the thread's whole life because records are not freed; the
// timer is held by shared pointer because the record may drop it first.
void TimerProc(PrinterRecord* p, std::shared_ptr<IdleTimer> timer) {
    TRACE("TimerProc - Triggered ppi: 0x%lx", address(p));
    // No countdown until the first signal, which OpenDevice posts. After that a signal restarts
    // the limit, and running out of it closes the device.
    int limit = -1;
    for (;;) {
        const bool signalled = timer->wake.wait(limit);
        if (timer->stop.load()) return;
        // The limit is left as it was. A signal used up here is not lost, because end_transfer
        // posts another one after clearing `busy`.
        if (p->busy.load()) {
            TRACE("TimerProc - Timer busy ppi: 0x%lx", address(p));
            continue;
        }
        if (signalled) {
            TRACE("TimerProc - Rearmed timer ppi: 0x%lx", address(p));
            limit = idle_close_ms();
            continue;
        }
        std::lock_guard lock(engine().lock);
        // Checked again under the lock: a door closing or a transfer starting meanwhile wins.
        if (timer->stop.load()) return;
        if (p->busy.load()) {
            TRACE("TimerProc - Timer busy ppi: 0x%lx", address(p));
            continue;
        }
        if (p->handle) {
            CloseDevice(*p);
            TRACE("TimerProc - Close Device ppi: 0x%lx", address(p));
            // Back to waiting without limit: the thread survives the close and sleeps until a
            // reopen posts a signal.
            limit = -1;
        }
    }
}

int OpenDevice(PrinterRecord& p) {
    std::lock_guard lock(engine().lock);
    // Already open: the descriptor is returned without touching the timer.
    if (p.handle) return p.handle->fd;
    const int fd = device::open_node(p.path);
    TRACE("OpenDevice - handle: 0x%x", static_cast<unsigned>(fd));
    if (fd < 0) return -1;
    struct stat info {};
    const bool is_socket = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
    const int cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // No Device owns the descriptor yet, so it has to be closed by hand on this path.
    if (cancel_fd < 0) {
        ::close(fd);
        return -1;
    }
    p.handle = std::make_shared<Device>(fd, cancel_fd, is_socket);
    // The timer thread is created once per open door; a reopen after an idle close finds it here
    // and just signals it.
    if (!p.timer) {
        auto timer = std::make_shared<IdleTimer>();
        try {
            timer->thread = platform::StartSignalBlockedThread(TimerProc, &p, timer);
        } catch (...) {
            TRACE("OpenDevice - Create Thread Timer fails!");
            // Dropping the only reference runs the Device destructor, which closes both
            // descriptors, so a failed open leaves none behind.
            p.handle.reset();
            return -1;
        }
        p.timer = std::move(timer);
    }
    p.timer->wake.post();
    TRACE("OpenDevice - Timer Activated ppi->timer: 0x%lx", thread_name(p.timer));
    return fd;
}

// The unsigned compare also turns away door values that were not made here: after the exclusive-or
// with kDoorMask they come out as large numbers. Call with the lock held, as the table is shared.
bool door_valid(uint32_t slot) {
    return slot < static_cast<uint32_t>(kMaxPrinters) && engine().doors[slot] != kFreeSlot;
}

// Allows one door per printer. Errors are 512 for an index that is out of range or absent, 514 for
// a printer already open and 513 when no slot is free.
int32_t alloc_door(int32_t printer) {
    Engine& e = engine();
    if (printer < 0 || printer >= kMaxPrinters || !e.printers[printer].present) {
        set_last_error(512);
        return -1;
    }
    if (e.printers[printer].opened) {
        set_last_error(514);
        return -1;
    }
    // The first free slot is taken, so slot and printer index are independent: opening printer 3
    // first gives slot 0.
    for (int32_t slot = 0; slot < kMaxPrinters; ++slot) {
        if (e.doors[slot] == kFreeSlot) {
            e.doors[slot] = printer;
            e.printers[printer].opened = 1;
            e.printers[printer].options.store(0);
            return slot;
        }
    }
    set_last_error(513);
    return -1;
}

// The slot must be in use, since its entry is used directly as an index into the records. The
// reset comes first because the entry is what leads to the record.
void free_door(int32_t slot) {
    Engine& e = engine();
    reset_ppi(e.printers[e.doors[slot]]);
    e.doors[slot] = kFreeSlot;
}

// Marks a transfer as running and hands out the device, reopening it when the idle
// timer closed it. Null when the door has gone or the device cannot be opened.
std::shared_ptr<Device> begin_transfer(const Transfer& t, const char* reopen_trace) {
    std::lock_guard lock(engine().lock);
    // The door was closed, and perhaps opened anew, after the lookup; the record then belongs to
    // someone else and is not touched.
    if (t.ppi->generation != t.generation) return nullptr;
    // Set under the lock, so the timer's second check, also under the lock, sees it before
    // closing. The returned shared pointer keeps the descriptor open even if the door is closed
    // during the transfer.
    t.ppi->busy.store(1);
    if (!t.ppi->handle) {
        const int fd = OpenDevice(*t.ppi);
        TRACE(reopen_trace, static_cast<unsigned>(fd), static_cast<unsigned>(t.slot));
        if (fd < 0) {
            t.ppi->busy.store(0);
            return nullptr;
        }
    }
    return t.ppi->handle;
}

void end_transfer(const Transfer& t) {
    std::lock_guard lock(engine().lock);
    if (t.ppi->generation != t.generation) return;
    // Cleared before the signal: a timer thread that woke while `busy` was still set would use up
    // the signal without starting its countdown.
    t.ppi->busy.store(0);
    RearmTimer(*t.ppi);
}

// Waits until the device is ready for `events`; false when it was cancelled, failed or
// `timeout_ms` (negative: no limit) ran out, with `timed_out` telling the last apart.
bool wait_device(const Device& device, short events, int timeout_ms, bool& timed_out) {
    pollfd fds[2] = {{device.fd, events, 0}, {device.cancel_fd, POLLIN, 0}};
    timed_out = false;
    for (;;) {
        const int n = ::poll(fds, 2, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) timed_out = true;
        // An error or hang-up on the device itself also counts as ready, so that the read or write
        // that follows reports it. The cancel event wins when both are ready.
        return n > 0 && fds[1].revents == 0;
    }
}

int32_t do_read(const Transfer& t, void* buffer, int32_t length, uint32_t* count) {
    TRACE("do_read - start, door: 0x%x", static_cast<unsigned>(t.slot));
    *count = 0;
    if (length <= 0) {
        set_last_error(257);
        return 257;
    }
    // A chunk size of 0 turns the rounding off. A length that is a multiple of the chunk size is
    // read straight into the caller's buffer.
    const int32_t chunk = engine().chunk_size.load();
    std::size_t bufflen = static_cast<std::size_t>(length);
    std::unique_ptr<unsigned char[]> receive;
    if (chunk != 0 && length % chunk != 0) {
        // Rounds up to whole chunks: for length 1000 and chunk 512, 1000 / 512 is 1, so (1 + 1) *
        // 512 = 1024 bytes are requested.
        bufflen = (static_cast<std::size_t>(length) / chunk + 1) * chunk;
        receive.reset(new (std::nothrow) unsigned char[bufflen]);
        if (!receive) {
            set_last_error(520);
            return 520;
        }
    }
    const auto device = begin_transfer(t, "do_read - new device handle: 0x%x, door: 0x%x");
    if (!device) {
        set_last_error(516);
        return 516;
    }
    TRACE("do_read - bufflen: %d, door: 0x%x", static_cast<int>(bufflen),
          static_cast<unsigned>(t.slot));
    unsigned char* target = receive ? receive.get() : static_cast<unsigned char*>(buffer);
    int32_t result = 0;
    ssize_t received = 0;
    for (;;) {
        bool timed_out;
        if (!wait_device(*device, POLLIN, -1, timed_out)) {
            result = 517;
            break;
        }
        received = ::read(device->fd, target, bufflen);
        if (received > 0) break;
        // Readiness can vanish before the read, and a signal can interrupt it; both lead back to
        // waiting.
        if (received < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        result = 517;  // an error, or the device has gone
        received = 0;
        break;
    }
    if (result != 0) set_last_error(result);
    TRACE("do_read - after read handle: 0x%x, door: 0x%x", static_cast<unsigned>(device->fd),
          static_cast<unsigned>(t.slot));
    *count = static_cast<uint32_t>(received);
    // Bytes beyond the caller's length stay in our buffer.
    if (receive) std::memcpy(buffer, receive.get(), std::min<std::size_t>(received, length));
    end_transfer(t);
    TRACE("do_read - time rearmed handle: 0x%x, door: 0x%x", static_cast<unsigned>(device->fd),
          static_cast<unsigned>(t.slot));
    TRACE("do_read - exit rc: 0x%x", static_cast<unsigned>(result));
    return result;
}

int32_t do_write(const Transfer& t, const void* buffer, int32_t length, uint32_t* count,
                 int32_t timeout) {
    TRACE("do_write - start, door: 0x%x", static_cast<unsigned>(t.slot));
    *count = 0;
    const auto device = begin_transfer(t, "do_write - new device handle: 0x%x, door: 0x%x");
    if (!device) {
        set_last_error(516);
        return 516;
    }
    TRACE("do_write - bufflen: %d, door: 0x%x", length, static_cast<unsigned>(t.slot));
    // One deadline covers the whole buffer rather than each piece. A negative timeout counts as 0
    // here, but the deadline is then not consulted.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // A length of zero or less sends nothing and succeeds, though the device is still opened and
    // the idle timer rearmed.
    const std::size_t total = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::size_t done = 0;
    int32_t result = 0;
    bool timed_out = false;
    while (done < total) {
        // On a socket whose peer has gone, a plain write would raise SIGPIPE, which by default
        // ends the process; MSG_NOSIGNAL turns that into an error return. The flag exists only for
        // send, hence the two branches.
        const ssize_t n = device->is_socket
                              ? ::send(device->fd, bytes + done, total - done, MSG_NOSIGNAL)
                              : ::write(device->fd, bytes + done, total - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            int wait_ms = -1;
            if (timeout >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // Clamped at 0 because a negative value would mean waiting without limit. With a
                // timeout of 500 and 520 ms gone, the -20 left becomes 0 and poll merely checks
                // once.
                wait_ms = static_cast<int>(std::max<long long>(left.count(), 0));
            }
            if (wait_device(*device, POLLOUT, wait_ms, timed_out)) continue;
            if (!timed_out) {  // cancelled by a disconnect, or the device failed
                result = 518;
                break;
            }
            // The device took no more within the time: the rest of the buffer is never
            // sent, so nothing of the transfer outlives this call.
            TRACE("do_write - Error on write, ppi: 0x%lx", address(t.ppi));
            if (t.ppi->options.load() & 1)
                TRACE("do_write - After cancelio , ppi: 0x%lx", address(t.ppi));
            result = 519;
            break;
        }
        // Reached for errors other than EINTR and EAGAIN, and for a write that took no bytes.
        // Bytes accepted earlier are still reported through `count`.
        result = 518;
        break;
    }
    *count = static_cast<uint32_t>(done);
    if (result != 0) set_last_error(result);
    TRACE("do_write - after write rc: 0x%x, door: 0x%x", static_cast<unsigned>(result),
          static_cast<unsigned>(t.slot));
    end_transfer(t);
    TRACE("do_write - time rearmed handle: 0x%x, door: 0x%x", static_cast<unsigned>(device->fd),
          static_cast<unsigned>(t.slot));
    TRACE("do_write - exit rc: 0x%x", static_cast<unsigned>(result));
    return result;
}

// Body of a timed read's worker. It runs do_read without a limit and publishes `rc` and `count`
// before the final state, so whoever sees 2 or 3 can read them.
void async_read_thread(Transfer t, std::shared_ptr<AsyncRead> work) {
    work->state.store(1);
    const int32_t chunk = engine().chunk_size.load();
    // At least one byte larger than the request when chunking is on: 1000 with chunk 512 gives
    // 1024, and 1024 gives 1536. do_read is still given the plain length.
    const std::size_t size = chunk != 0 ? (static_cast<std::size_t>(work->len) / chunk + 1) * chunk
                                        : static_cast<std::size_t>(work->len);
    try {
        work->buf.resize(size);
    } catch (const std::bad_alloc&) {
        work->rc = 520;
        work->state.store(2);
        return;
    }
    uint32_t received = 0;
    const int32_t result = do_read(t, work->buf.data(), work->len, &received);
    work->rc = result;
    work->count = received;
    work->state.store(result != 0 ? 2 : 3);
}

// Starts a worker, or takes over the one already there, then polls its state in steps until the
// reply is in or the time is up. A worker that is still waiting is left running for a later call.
int32_t timed_read(const Transfer& t, void* buffer, int32_t length, uint32_t* count,
                   int32_t timeout) {
    *count = 0;
    if (length <= 0) {
        set_last_error(257);
        return 257;
    }
    std::shared_ptr<AsyncRead> work;
    {
        std::lock_guard lock(engine().lock);
        PrinterRecord& p = *t.ppi;
        if (p.generation != t.generation) {
            set_last_error(515);
            return 515;
        }
        if (p.async && p.async->state.load() != 2) {
            // A worker of an earlier call is still running, or its reply arrived after that
            // caller gave up: this call takes that transfer instead of losing the reply.
            work = p.async;
        } else {
            // A failed result nobody collected is discarded here.
            if (p.async_thread.joinable()) p.async_thread.join();
            work = std::make_shared<AsyncRead>();
            work->door = t.slot;
            work->len = length;
            try {
                // Assigning to a thread object that is still joinable ends the program, hence the
                // join before this. The lock is held until `async` is set, so another caller
                // cannot start a second worker in between.
                p.async_thread = platform::StartSignalBlockedThread(async_read_thread, t, work);
            } catch (...) {
                p.async.reset();
                set_last_error(517);
                return 517;
            }
            p.async = work;
        }
    }
    // Counts steps rather than clock time, and sleeps before the first check. A timeout of 250
    // takes up to three steps, at 100, 200 and 300; a timeout of 0 still takes one.
    long long elapsed = kTimedReadStepMs;
    for (;;) {
        step_sleep(kTimedReadStepMs);
        // Only state 3 ends the loop early; with a worker that failed, it runs on to the time
        // limit.
        if (elapsed >= timeout || work->state.load() == 3) break;
        elapsed += kTimedReadStepMs;
    }
    const int32_t state = work->state.load();
    if (state == 0 || state == 1) {
        // 517 when the worker never got going, 519 when it is still waiting for data.
        const int32_t result = state == 0 ? 517 : 519;
        set_last_error(result);
        return result;
    }
    {
        std::lock_guard lock(engine().lock);
        PrinterRecord& p = *t.ppi;
        // Another caller may have shared this worker and collected it first, or the door may be
        // gone; the record is then left alone. Joining under the lock is possible because the
        // worker sets its final state after do_read has finished with the lock.
        if (p.generation == t.generation && p.async == work) {
            if (p.async_thread.joinable()) p.async_thread.join();
            p.async.reset();
        }
    }
    // A worker taken over may have been started for a different length, so this caller's length
    // also limits the copy: a 300-byte reply collected with length 100 copies 100 bytes.
    const std::size_t copied =
        std::min<std::size_t>({work->count, static_cast<std::size_t>(work->len),
                               static_cast<std::size_t>(length), work->buf.size()});
    if (copied > 0) std::memcpy(buffer, work->buf.data(), copied);
    *count = static_cast<uint32_t>(copied);
    if (state == 2) {
        set_last_error(work->rc);
        return work->rc;
    }
    return 0;
}

// Expects clear_list to have run. Otherwise, when the list shrinks from three printers to one,
// entries 1 and 2 would still count as present.
void enumerate_printers() {
    Engine& e = engine();
    e.printer_count = 0;
    for (const auto& path : device::discover()) {
        if (!printer_matches(path.c_str())) continue;
        // Printers beyond the table's capacity are left out of the list.
        if (e.printer_count == kMaxPrinters) continue;
        PrinterRecord& p = e.printers[e.printer_count];
        std::snprintf(p.path, sizeof p.path, "%s", path.c_str());
        reset_ppi(p);
        p.present = 1;
        ++e.printer_count;
    }
}

// Resets records without stopping their threads, so it must not run while a door is open;
// usb_refreshlist checks for that.
void clear_list() {
    for (auto& p : engine().printers) {
        p.path[0] = '\0';
        p.present = 0;
        reset_ppi(p);
    }
}

// Looks the door up under the lock and notes what the transfer needs.
bool find_transfer(int32_t door, Transfer& t) {
    const uint32_t slot = static_cast<uint32_t>(door) ^ kDoorMask;
    std::lock_guard lock(engine().lock);
    if (!door_valid(slot)) {
        set_last_error(515);
        return false;
    }
    PrinterRecord& p = engine().printers[engine().doors[slot]];
    // The generation is copied in the same locked section as the lookup, so it belongs to the door
    // just checked.
    t = {&p, p.generation, static_cast<int32_t>(slot)};
    return true;
}

}  // namespace

bool printer_matches(const char* path) {
    if (engine().accept_all.load()) return true;
    char marker[16];
    // The path must contain the number as four lowercase hex digits: a vendor of 0x12ab looks for
    // "vid_12ab". The product is searched separately, so the order of the two in the path does not
    // matter.
    std::snprintf(marker, sizeof marker, "vid_%04x", kx72::usb_ids::kVendor);
    if (std::strstr(path, marker) == nullptr) return false;
    for (const uint16_t product : kx72::usb_ids::kPrinterIds) {
        std::snprintf(marker, sizeof marker, "pid_%04x", product);
        if (std::strstr(path, marker) != nullptr) return true;
    }
    return false;
}

int32_t usb_initialize() {
    TRACE("usb_initialize - start");
    Engine& e = engine();
    e.last_error.store(0);
    std::lock_guard lock(e.lock);
    clear_list();
    std::fill(std::begin(e.doors), std::end(e.doors), kFreeSlot);
    e.printer_count = 0;
    e.open_doors = 0;
    e.auto_refresh.store(false);
    e.refresh_needed.store(false);
    const char* all = std::getenv("ALL_PRINTERS_GOOD");
    e.accept_all.store(all != nullptr && std::strcmp(all, "1") == 0);
    // A value of 0 is accepted and switches chunk rounding off for reads.
    int chunk = kDefaultChunkSize;
    // An unreadable value leaves 512; so does a negative one, which cannot size a read.
    if (const char* text = std::getenv("CHUNK_SIZE");
        text == nullptr || std::sscanf(text, "%d", &chunk) != 1 || chunk < 0) {
        chunk = kDefaultChunkSize;
    }
    e.chunk_size.store(chunk);
    // Has to follow the ALL_PRINTERS_GOOD step, because printer_matches reads `accept_all`.
    enumerate_printers();
    TRACE("usb_initialize - end");
    return 1;
}

int32_t usb_uninitialize() {
    Engine& e = engine();
    std::vector<std::thread> ending;
    {
        std::lock_guard lock(e.lock);
        for (auto& p : e.printers) {
            if (!p.present || !p.opened) continue;
            CloseDevice(p);
            p.present = 0;
            p.path[0] = '\0';
            take_threads(p, ending);
        }
    }
    join_all(ending);
    device::stop_builtin();
    return 1;
}

// Returns the door value, or kNoDoor with the reason in the last error. Slot 3 becomes 0x4B583703,
// and the same exclusive-or in the other calls gives 3 back.
int32_t usb_open(int32_t printer) {
    Engine& e = engine();
    std::lock_guard lock(e.lock);
    TRACE("usb_open - start");
    // The refresh is refused while another door is open, and this open then fails with 516. After
    // a successful refresh the index refers to the new list.
    if (e.auto_refresh.load() && e.refresh_needed.load() && usb_refreshlist() != 0) {
        set_last_error(516);
        return kNoDoor;
    }
    TRACE("usb_open - before dorr alloc");
    int32_t slot = alloc_door(printer);
    if (slot >= 0) {
        ++e.open_doors;
        if (OpenDevice(e.printers[printer]) == -1) {
            // No threads need handing over: the door is new, and a failed OpenDevice leaves its
            // timer unset.
            free_door(slot);
            --e.open_doors;
            set_last_error(516);
            slot = -1;
        }
    }
    TRACE("usb_open - end");
    return slot >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(slot) ^ kDoorMask) : kNoDoor;
}

int32_t usb_close(int32_t door) {
    Engine& e = engine();
    const uint32_t slot = static_cast<uint32_t>(door) ^ kDoorMask;
    int32_t result = 0;
    std::vector<std::thread> ending;
    {
        std::lock_guard lock(e.lock);
        if (!door_valid(slot)) {
            set_last_error(515);
            return 515;
        }
        PrinterRecord& p = e.printers[e.doors[slot]];
        --e.open_doors;
        // Closing comes first because its cancel wakes a worker waiting on the device; without
        // that the join below could wait forever. A failed close is reported as 1024, but the door
        // is freed all the same.
        if (p.handle && !CloseDevice(p)) {
            result = 1024;
            set_last_error(1024);
        }
        // Must precede free_door, whose reset drops the timer without telling its thread to stop.
        take_threads(p, ending);
        free_door(static_cast<int32_t>(slot));
    }
    // The idle timer and any timed-read worker end without the lock and without the record.
    join_all(ending);
    return result;
}

int32_t usb_read(int32_t door, void* buffer, int32_t length, uint32_t* count, int32_t timeout) {
    Transfer t{};
    if (!find_transfer(door, t)) return 515;
    if (buffer == nullptr || count == nullptr) {
        set_last_error(257);
        return 257;
    }
    // A read without limit runs on the calling thread; other timeouts go through the worker.
    return timeout == kWaitForever ? do_read(t, buffer, length, count)
                         : timed_read(t, buffer, length, count, timeout);
}

int32_t usb_write(int32_t door, const void* buffer, int32_t length, uint32_t* count,
                  int32_t timeout) {
    Transfer t{};
    if (!find_transfer(door, t)) return 515;
    // A null buffer is accepted as long as there is nothing to send.
    if ((buffer == nullptr && length > 0) || count == nullptr) {
        set_last_error(257);
        return 257;
    }
    return do_write(t, buffer, length, count, timeout);
}

int32_t usb_ioctl(int32_t door, int32_t code, int32_t value, void* output) {
    Engine& e = engine();
    const uint32_t slot = static_cast<uint32_t>(door) ^ kDoorMask;
    int32_t result = 0;
    {
        // Held through the device control as well, so the idle timer cannot close the descriptor
        // in the middle of it.
        std::lock_guard lock(e.lock);
        if (!door_valid(slot)) {
            result = 515;
        } else {
            PrinterRecord& p = e.printers[e.doors[slot]];
            if (code == KX72WRAP_CTL_CANCEL_ON_TIMEOUT) {
                value ? p.options.fetch_or(1) : p.options.fetch_and(~1);
            } else if (code == KX72WRAP_CTL_AUTO_REFRESH) {
                // The switch applies to the whole engine, while the bit belongs to this door:
                // closing the door clears the bit but leaves automatic refresh as it is.
                e.auto_refresh.store(value != 0);
                value ? p.options.fetch_or(2) : p.options.fetch_and(~2);
            } else if (code == KX72WRAP_CTL_SOFT_RESET || code == KX72WRAP_CTL_PORT_STATUS) {
                // A device the idle timer closed is opened again for the control.
                const int fd = OpenDevice(p);
                bool done = false;
                if (fd >= 0 && code == KX72WRAP_CTL_SOFT_RESET) done = device::soft_reset(fd);
                if (fd >= 0 && code == KX72WRAP_CTL_PORT_STATUS && output != nullptr)
                    done = device::port_status(fd, static_cast<unsigned char*>(output));
                // 521 covers a failed open, a failed control and a port status request without an
                // output buffer. A code that matches none of the branches changes nothing and
                // yields 0.
                result = done ? 0 : 521;
            }
        }
    }
    // Stores 0 on success too, unlike usb_read and usb_write, which leave the earlier number in
    // place.
    set_last_error(result);
    return result;
}

// On entry `count` is the room in `paths`. With three printers, room for 5 gives count 3 and three
// pointers; room for 2 leaves count at 2 and returns 1026 without filling `paths`.
int32_t usb_list(int32_t* count, char** paths) {
    Engine& e = engine();
    std::lock_guard lock(e.lock);
    if (e.printer_count == 0) {
        set_last_error(1025);
        return 1025;
    }
    if (count == nullptr) {
        set_last_error(257);
        return 257;
    }
    *count = std::min(*count, e.printer_count);
    if (*count < e.printer_count) {
        set_last_error(1026);
        return 1026;
    }
    if (paths == nullptr) {
        set_last_error(257);
        return 257;
    }
    // The pointers lead into the engine's own records, so the caller must not free them, and their
    // text changes when the list is rebuilt.
    for (int32_t i = 0; i < *count; ++i) paths[i] = e.printers[i].path;
    return 0;
}

int32_t usb_refreshlist() {
    Engine& e = engine();
    std::lock_guard lock(e.lock);
    // Rebuilding would reset records that open doors still use and move printers to other indexes.
    if (e.open_doors > 0) {
        set_last_error(514);
        return 514;
    }
    clear_list();
    enumerate_printers();
    if (e.printer_count == 0) {
        set_last_error(1025);
        return 1025;
    }
    // Reached only with at least one printer found; after an empty result the request stays
    // pending, so the next open tries again.
    e.refresh_needed.store(false);
    return 0;
}

int32_t usb_last_error() {
    return engine().last_error.load();
}

void usb_set_last_error(int32_t number) {
    set_last_error(number);
}

namespace testing {
// Zero or a negative value brings back the normal idle time.
void SetIdleCloseMs(int ms) {
    idle_close_override.store(ms);
}
// A null pointer brings back the real sleep. The hook is called on the thread that runs the timed
// read.
void SetStepSleep(void (*sleep_ms)(int ms)) {
    step_sleep_hook.store(sleep_ms);
}
}  // namespace testing

}  // namespace kx72::wrap
