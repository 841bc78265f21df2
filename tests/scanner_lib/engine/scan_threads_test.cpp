// Scan calls and the calls allowed beside them, from several threads at once, on the
// builtin virtual scanner. Run under ThreadSanitizer too: it must find nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/scanner_lib/engine/virtual_scan_fixture.h"

namespace kx72 {
namespace {

using test::FeedDoc;
using test::ScannedSide;
using test::VirtualScan;

// The documents the virtual scanner has let out: those waiting in its exit and those in
// its pockets, read from its status line ("... exit=N pockets=A,B ...").
int DocumentsOut() {
    const std::string status = link::testing::BuiltinScanner()->Control("STATUS", "");
    const auto exit_at = status.find("exit=");
    const auto pockets_at = status.find("pockets=");
    if (exit_at == std::string::npos || pockets_at == std::string::npos) return -1;
    int pocket0 = 0, pocket1 = 0;
    if (std::sscanf(status.c_str() + pockets_at, "pockets=%d,%d", &pocket0, &pocket1) != 2) return -1;
    return std::stoi(status.substr(exit_at + 5)) + pocket0 + pocket1;
}

std::atomic<int> codeline_events{0};
void CountCodeline(int, int, const void*) {
    ++codeline_events;
}

// Threads scanning back to back, and one more calling device exports between them: only
// one call owns the device at a time, every other gets -99 at once and nothing hangs.
// A call that slipped in beside a scan would show as a scan failing (its document
// released by the other scan, replies taken by the other call) or a document fed that
// no call delivered.
TEST_F(VirtualScan, ThreadsCallingAtOnceNeverShareTheDevice) {
    constexpr int kScanThreads = 3;
    constexpr int kScansWanted = 10;
    StartDevice(std::vector<FeedDoc>(kScansWanted + kScanThreads));
    codeline_events = 0;
    ASSERT_EQ(kxSetEvent(0, CountCodeline), 1);

    std::atomic<bool> go{false};
    std::atomic<int> scanned{0};
    std::vector<std::vector<int>> results(kScanThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kScanThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            while (scanned < kScansWanted) {
                char codeline[64];
                unsigned length = sizeof codeline;
                const int result = kxScan(0, 1, 3000, codeline, &length);
                results[t].push_back(result);
                if (result > 0) {
                    ++scanned;
                    EXPECT_STREQ(codeline, "<12345<");
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    std::vector<int> other_results;
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        while (scanned < kScansWanted) {
            char status[16];
            other_results.push_back(kxGetStatus(2, status, sizeof status));
            other_results.push_back(kxSetParam(32, "300"));
            std::this_thread::yield();
        }
    });
    go = true;
    for (std::thread& t : threads) t.join();
    kxSetEvent(0, nullptr);

    std::set<int> ids;
    int scans = 0;
    for (const std::vector<int>& of_thread : results) {
        for (int result : of_thread) {
            EXPECT_TRUE(result > 0 || result == -99) << result;
            if (result > 0) {
                ++scans;
                EXPECT_TRUE(ids.insert(result).second) << "document id " << result << " twice";
            }
        }
    }
    for (int result : other_results) EXPECT_TRUE(result == 1 || result == -99) << result;
    EXPECT_GE(scans, kScansWanted);
    EXPECT_EQ(codeline_events, scans) << "one codeline read per scan";
    EXPECT_EQ(DocumentsOut(), scans) << "every document fed was delivered";
    // The device is free again: a scan from this thread runs.
    EXPECT_GT(Scan(), 0);
}

// The ADJUST curve of the settings, so the tone tables change every pixel value.
constexpr const char* kToneCurve = "[ADJUST]\nMODE=2\nY1=80\nY2=160\nK1=1.8\nK2=1.5\nK3=1.3\n";

// While documents are scanned back to back, a second thread works on them with the calls
// allowed during a scan (kxPostProcess takes a document the scan has just queued, when it
// gets there before the document thread). Whoever processes a document, its images are
// those the document thread alone gives.
TEST_F(VirtualScan, SecondThreadDuringScansGetsTheSameImages) {
    constexpr int kScans = 10;
    StartDevice(std::vector<FeedDoc>(kScans + 1), "base", true, kToneCurve);
    const int first = kxScan(0, 0, 3000, nullptr, nullptr);
    ASSERT_GT(first, 0);
    const ScannedSide front = Image(first, 0x41), rear = Image(first, 0x42);
    ASSERT_GT(front.width, 0);
    ASSERT_GT(rear.width, 0);

    std::atomic<int> collected{first};  // the last document the scanning thread is done with
    std::atomic<bool> scanning{true};
    std::thread helper([&] {
        while (scanning) {
            const int next = collected + 1;  // the document being scanned now
            char front_name[512], rear_name[512];
            kxPostProcess(next, 0, sizeof front_name, front_name, rear_name);
            int bits = 0, height = 0, size = sizeof front_name;
            kxGetBuffer(next, 1, &bits, &height, &size, front_name);
            size = 0;
            kxGetBuffer(next, 0x48, &bits, &height, &size, nullptr);
            kxFree(collected);
            kxStop();
        }
    });
    for (int i = 0; i < kScans; ++i) {
        SCOPED_TRACE("scan " + std::to_string(i));
        const int id = kxScan(0, 0, 3000, nullptr, nullptr);
        EXPECT_GT(id, 0);
        if (id > 0) {
            const ScannedSide f = Image(id, 0x41), r = Image(id, 0x42);
            EXPECT_EQ(f.width, front.width);
            EXPECT_EQ(f.height, front.height);
            EXPECT_TRUE(f.pixels == front.pixels);
            EXPECT_EQ(r.width, rear.width);
            EXPECT_TRUE(r.pixels == rear.pixels);
        }
        collected = id;
    }
    scanning = false;
    helper.join();
}

}  // namespace
}  // namespace kx72
