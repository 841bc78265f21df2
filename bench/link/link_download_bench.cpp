// Image-data download through the link (KXLIB_ReadImage: 64 KiB transfers through
// the staging buffer) from the builtin virtual scanner and from a device folder,
// each against a plain socket copy of the same bytes in the same run. Reported:
// MB/s of the link, MB/s of the socket copy, and their ratio.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/transport.h"
#include "virtual_device/scanner/scanner_service.h"
#include "virtual_device/scanner/virtual_scanner.h"

namespace {

using Clock = std::chrono::steady_clock;
// 8,388,608 bytes, which is 128 blocks of 64 KiB; both buffers in Download have this size and the
// MB/s figures are derived from it.
constexpr std::size_t kBytes = 8u << 20;  // about one colour side at 300 x 600

// The baseline: one socket pair, a writer thread, 64 KiB writes and reads.
double SocketCopySeconds(std::vector<uint8_t>& dest, const std::vector<uint8_t>& source) {
    int pair[2];
    // The zero adds nothing to copy_seconds in Download, which leaves the counters out if that sum
    // stays at zero.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    const auto start = Clock::now();
    // Writing needs its own thread: the socket's buffer holds far less than 8 MiB, so a write of
    // everything before the first read would block for good.
    std::thread writer([&] {
        for (std::size_t at = 0; at < source.size();) {
            const ssize_t n = write(pair[0], source.data() + at,
                                    std::min<std::size_t>(65536, source.size() - at));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    });
    // The loop ends by count, not at end of stream, because pair[0] stays open until after the
    // join. The source must therefore be at least as long as dest, or the last read would wait
    // forever.
    for (std::size_t at = 0; at < dest.size();) {
        const ssize_t n =
            read(pair[1], dest.data() + at, std::min<std::size_t>(65536, dest.size() - at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    // Taken before the join: the last byte has arrived, and the thread's wind-down is not part of
    // the copy.
    const auto end = Clock::now();
    writer.join();
    close(pair[0]);
    close(pair[1]);
    return std::chrono::duration<double>(end - start).count();
}

// Expects an open link whose device is the given scanner, since the data is queued on the object
// but read back through KXLIB_ReadImage.
void Download(benchmark::State& state, kx72::virt::VirtualScanner* scanner) {
    std::vector<uint8_t> source(kBytes), dest(kBytes);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7);
    double link_seconds = 0, copy_seconds = 0;
    for (auto _ : state) {
        // Queued anew for each round and before the clock starts, so filling the scanner is not
        // timed.
        scanner->QueueImageData(2, source);
        const auto start = Clock::now();
        if (kx72::KXLIB_ReadImage(dest.data(), static_cast<uint32_t>(dest.size())) != 1) {
            state.SkipWithError("image read failed");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Manual time keeps the queueing and the socket copy of the same round out of the
        // benchmark's own figure.
        state.SetIterationTime(seconds);
        link_seconds += seconds;
        copy_seconds += SocketCopySeconds(dest, source);
    }
    const double mb = static_cast<double>(kBytes) * static_cast<double>(state.iterations()) / 1e6;
    if (link_seconds > 0 && copy_seconds > 0) {
        state.counters["link_MBps"] = mb / link_seconds;
        state.counters["socket_copy_MBps"] = mb / copy_seconds;
        // Seconds for equal bytes, so this equals link MB/s over copy MB/s: 0.5 means the link
        // runs at half the socket's speed.
        state.counters["ratio_to_socket_copy"] = copy_seconds / link_seconds;
    }
    state.SetBytesProcessed(static_cast<int64_t>(kBytes) * state.iterations());
}

void BM_DownloadBuiltin(benchmark::State& state) {
    setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
    kx72::LoadSetupApi(-1);
    if (kx72::LoadSetupApi(0) != 1 || kx72::KXLIB_Open() != 1) {
        state.SkipWithError("no builtin device");
        return;
    }
    Download(state, kx72::link::testing::BuiltinScanner());
    kx72::KXLIB_Close();
    kx72::LoadSetupApi(-1);
}

void BM_DownloadDeviceFolder(benchmark::State& state) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kx72-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    kx72::virt::ScannerService service({}, kx72::virt::Feed{});
    std::string error;
    if (!service.Start(dir, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    setenv("KX72_VIRTUAL_DEVICE", dir.c_str(), 1);
    kx72::LoadSetupApi(-1);
    if (kx72::LoadSetupApi(0) == 1 && kx72::KXLIB_Open() == 1) {
        // The service runs in this process, so its scanner can be filled directly while the link
        // reads through the folder.
        Download(state, &service.scanner());
        kx72::KXLIB_Close();
    } else {
        state.SkipWithError("device folder not found");
    }
    // Teardown runs from the user to the used: the link first, then the service, then the folder
    // it was started on.
    kx72::LoadSetupApi(-1);
    service.Stop();
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_DownloadBuiltin)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadDeviceFolder)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
