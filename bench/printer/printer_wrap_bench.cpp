// kx72wrap against the virtual printer (in-process, and behind a device-folder socket
// as kx72-virtual serves it): bytes per second of Kx72wrap_write and Kx72wrap_read
// beside a plain socket copy of the same bytes, and the latency of one exchange
// (connect, write, read, disconnect).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "include/kx72/kx72wrap.h"
#include "printer_wrap/wrap_testing.h"
#include "virtual_device/printer/printer_host.h"

namespace {

namespace fs = std::filesystem;

// Size of one write and of the read buffer. A round of stripe replies, 64128 bytes, fits into it.
constexpr std::size_t kBlock = 64 * 1024;
constexpr int kStripeSize = 4000;  // stored on the stripe, sent back by every stripe read
constexpr int kRepliesPerRound = 16;

const std::string kPrefix = "\x14\x14\x1B\x14";
// Puts the prefix, a length byte and a zero byte before the command: "<R" becomes 4 + 1 + 1 + 2 =
// 8 bytes with length byte 2. The length has one byte here, so a command must stay below 256
// bytes.
std::string framed(const std::string& command) {
    return kPrefix + static_cast<char>(command.size()) + '\0' + command;
}

// The device-folder printer, as the daemon serves it.
struct FolderDevice {
    // The server is built on a reference to the host, so the host is declared first and is
    // destroyed after it.
    fs::path folder;
    std::unique_ptr<kx72::vprinter::PrinterHost> host;
    std::unique_ptr<kx72::vprinter::PrinterSocketServer> server;
};
// Null until select(kFolder) first runs; main reads it to know whether there is a server to stop
// and a folder to remove.
FolderDevice* folder_device = nullptr;

// The values travel as benchmark arguments and are cast back to Mode in the benchmark functions.
enum Mode { kBuiltin = 0, kFolder = 1 };

// Points the environment at the chosen device and then reloads the wrapper. The reload has to come
// after the variable is set, in both modes.
void select(Mode mode) {
    if (mode == kBuiltin) {
        ::setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
    } else {
        // Built once and kept: the library may call a benchmark function several times while it
        // looks for an iteration count, and each call comes through here.
        if (folder_device == nullptr) {
            folder_device = new FolderDevice;
            folder_device->folder =
                fs::temp_directory_path() / ("kx72_bench_" + std::to_string(::getpid()));
            fs::create_directories(folder_device->folder);
            folder_device->host = std::make_unique<kx72::vprinter::PrinterHost>(
                std::make_shared<kx72::vprinter::Printer>(kx72::vprinter::sample_feed(),
                                                          folder_device->folder / "pages"));
            folder_device->server =
                std::make_unique<kx72::vprinter::PrinterSocketServer>(*folder_device->host);
            std::string error;
            folder_device->server->start(folder_device->folder / kx72::vprinter::kPrinterNodeName,
                                         error);
        }
        ::setenv("KX72_VIRTUAL_DEVICE", folder_device->folder.c_str(), 1);
    }
    kx72::wrap::testing::Reload();
}

// After a failed connect the state is marked as skipped, so the caller's timing loop is not
// entered.
int32_t open_door(benchmark::State& state) {
    int32_t door = KX72WRAP_NO_DOOR;
    if (Kx72wrap_connect(&door, 0) != 0) state.SkipWithError("no virtual printer");
    return door;
}

bool write_all(int32_t door, const std::string& bytes) {
    uint32_t count = 0;
    return Kx72wrap_write(door, bytes.data(), static_cast<int32_t>(bytes.size()), &count, -1) == 0;
}

// Baseline: the same bytes through a plain socket pair, one thread writing.
void BM_SocketCopy(benchmark::State& state) {
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    std::string block(kBlock, 'x'), sink(kBlock, '\0');
    for (auto _ : state) {
        int ends[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        // A second thread drains the deadlock risk: total may exceed what the socket buffers, and
        // a lone thread would block in write.
        std::thread writer([&] {
            for (std::size_t done = 0; done < total;) {
                // The last block is cut to what is left; with a total of 64128 bytes a single
                // shorter request covers everything.
                const ssize_t n = ::write(ends[0], block.data(), std::min(kBlock, total - done));
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        });
        // Counts bytes instead of waiting for end of stream, as the writing end is closed after
        // the loop.
        for (std::size_t got = 0; got < total;) {
            const ssize_t n = ::read(ends[1], sink.data(), sink.size());
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Joined before the descriptors are closed, so the writer cannot touch a closed or reused
        // one.
        writer.join();
        ::close(ends[0]);
        ::close(ends[1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

// Print data: the printer takes it in and keeps it for the page.
void BM_WrapWrite(benchmark::State& state) {
    select(static_cast<Mode>(state.range(1)));
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    const std::string block(kBlock, 'x');
    const int32_t door = open_door(state);
    for (auto _ : state) {
        // Sends whole blocks, so total has to be a multiple of kBlock for the byte figure to hold:
        // 4 MiB makes 64 writes.
        for (std::size_t done = 0; done < total; done += kBlock) {
            if (!write_all(door, block)) state.SkipWithError("write failed");
        }
    }
    // A copy, because disconnect takes a pointer and door is const.
    int32_t closing = door;
    Kx72wrap_disconnect(&closing);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

// Stripe read replies of 4008 bytes, 16 asked for at once and read back.
void BM_WrapRead(benchmark::State& state) {
    // The mode is the first argument here, but the second in BM_WrapWrite, where the size comes
    // first.
    select(static_cast<Mode>(state.range(0)));
    const int32_t door = open_door(state);
    const std::string stripe(kStripeSize, '5');
    uint32_t count = 0;
    char reply[kBlock];
    // Stores the 4000 characters that the later "<R" requests fetch. The reply is read off at once
    // so that it does not count among the timed bytes.
    write_all(door, framed("<W") + stripe + "!");
    Kx72wrap_read(door, reply, sizeof reply, &count, -1);
    std::string requests;
    // All 16 requests form one string of 16 x 8 = 128 bytes, sent with a single write.
    for (int i = 0; i < kRepliesPerRound; ++i) requests += framed("<R");
    // 16 replies of 4000 + 8 bytes make 64128 bytes per round.
    const std::size_t expected = static_cast<std::size_t>(kRepliesPerRound) * (kStripeSize + 8);
    for (auto _ : state) {
        // Sending the requests is left out of the time; the row measures reading.
        state.PauseTiming();
        write_all(door, requests);
        state.ResumeTiming();
        // One read may return part of a round or several replies together, so the loop adds up
        // counts until the whole round is in. Anything left unread would spill into the next
        // round.
        for (std::size_t got = 0; got < expected; got += count) {
            if (Kx72wrap_read(door, reply, sizeof reply, &count, -1) != 0) {
                state.SkipWithError("read failed");
                break;
            }
        }
    }
    int32_t closing = door;
    Kx72wrap_disconnect(&closing);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected));
}

void BM_Exchange(benchmark::State& state) {
    select(static_cast<Mode>(state.range(0)));
    // The length 3 is given explicitly because the second byte is zero; without it the string
    // would end after the first byte.
    const std::string usb_id = framed(std::string("\x1D\x00\x02", 3));
    char reply[100];
    for (auto _ : state) {
        int32_t door = KX72WRAP_NO_DOOR;
        uint32_t count = 0;
        // The chain stops at the first step that fails, and the connect and disconnect are part of
        // the measured time.
        if (Kx72wrap_connect(&door, 0) != 0 || !write_all(door, usb_id) ||
            Kx72wrap_read(door, reply, sizeof reply, &count, -1) != 0 ||
            Kx72wrap_disconnect(&door) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}

constexpr int64_t kTotal = 4 << 20;
// Real time is used because part of the work happens on other threads, which the CPU time of the
// benchmark thread would not show.
BENCHMARK(BM_SocketCopy)->Arg(kTotal)->UseRealTime();
BENCHMARK(BM_WrapWrite)->Args({kTotal, kBuiltin})->Args({kTotal, kFolder})->UseRealTime();
// The same 64128 bytes as one round of BM_WrapRead, so the two rows can be compared directly.
BENCHMARK(BM_SocketCopy)->Arg(kRepliesPerRound*(kStripeSize + 8))->UseRealTime();
BENCHMARK(BM_WrapRead)->Arg(kBuiltin)->Arg(kFolder)->UseRealTime();
BENCHMARK(BM_Exchange)->Arg(kBuiltin)->Arg(kFolder)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The step trace goes nowhere unless asked for: the figures are the transfers'.
    ::setenv("KX72WRAP_DEBUG_FILE", "/dev/null", 0);
    // Printed pages go to a folder of this run, removed at the end (unless one was given).
    const bool own_pages = std::getenv("KX72_VIRTUAL_PRINT_DIR") == nullptr;
    // The process id in the name keeps runs at the same time apart.
    const fs::path pages =
        fs::temp_directory_path() / ("kx72_bench_pages_" + std::to_string(::getpid()));
    if (own_pages) ::setenv("KX72_VIRTUAL_PRINT_DIR", pages.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::unsetenv("KX72_VIRTUAL_DEVICE");
    // With the variable gone, the wrapper is reloaded before the folder server stops and its
    // folder is deleted.
    kx72::wrap::testing::Reload();
    if (folder_device != nullptr) {
        folder_device->server->stop();
        fs::remove_all(folder_device->folder);
    }
    // With an error code remove_all reports a failure instead of throwing, so a leftover folder
    // does not spoil a finished run.
    std::error_code ignored;
    if (own_pages) fs::remove_all(pages, ignored);
    return 0;
}
