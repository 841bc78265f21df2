// The transfer engine against the virtual printer: idle closing and reopening, reads
// that outlast the idle time, timed reads, chunked reads, automatic refresh,
// timed-out writes and doors used from two threads at once.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include "tests/printer_wrap/wrap_fixture.h"

namespace kx72::wrap {
namespace {

using test::kUsbIdCommand;
using test::WrapFixture;

// A short idle time so the tests do not wait the product's two seconds.
constexpr int kTestIdleMs = 60;

// Guards the list of recorded step lengths. The list and the trace path live at file level because
// the sleep hook receives nothing but the step length; SetUp gives both a fresh state for each
// test.
std::mutex sleep_mutex;
std::vector<int> sleeps;
std::string trace_path;  // the trace file of the running test

// Counts the timed read's steps and sleeps them for real; on a busy machine it also
// lets the worker reach its transfer before the state is looked at, so the outcome
// does not depend on the scheduler.
void counted_sleep(int ms) {
    {
        // The lock covers just the push, so the real sleep below does not hold up another thread
        // that uses the list.
        std::lock_guard lock(sleep_mutex);
        sleeps.push_back(ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Bounds the wait, so a worker that never reaches its transfer makes the test's own checks
    // fail instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Opens the file anew in each round to see what the worker has written since the last
        // look.
        std::ifstream in(trace_path);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // The trace keeps this line until it is cleared, so once a worker has got this far, later
        // steps return at the first look.
        if (text.find("do_read - bufflen") != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<int> take_sleeps() {
    std::lock_guard lock(sleep_mutex);
    // Empties the list while returning it, so every check sees just the steps taken since the
    // previous one.
    return std::exchange(sleeps, {});
}

class Engine : public WrapFixture {
  protected:
    void SetUp() override {
        WrapFixture::SetUp();
        trace_path = trace_file_.string();
        take_sleeps();
        wrap::testing::SetStepSleep(counted_sleep);
    }
    kx72::vprinter::PrinterHost& printer() { return kx72::wrap::testing::BuiltinPrinter(); }
};

TEST_F(Engine, IdleDeviceIsClosedAndReopenedByTheNextTransfer) {
    wrap::testing::SetIdleCloseMs(kTestIdleMs);
    int32_t door = connect();
    uint32_t count = 0;
    ASSERT_EQ(Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, -1), 0);
    // Waits for the timer's own trace line rather than for a fixed time, so the read below is sure
    // to find the device closed.
    ASSERT_TRUE(await_trace("kx72wrap - TimerProc - Close Device ppi: 0x"));
    // The reply waited in the device while it was closed.
    char reply[512];
    ASSERT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, -1), 0);
    EXPECT_EQ(usb_id_of(std::string(reply, count)), "KX72P-VIRT-0001");
    EXPECT_EQ(count_trace("kx72wrap - do_read - new device handle: 0x"), 1u);
    // The trace was not cleared, so the second close line is the one that follows the read.
    ASSERT_TRUE(await_trace("kx72wrap - TimerProc - Close Device ppi: 0x", 2));
    EXPECT_EQ(usb_id_of(exchange(door, kUsbIdCommand)), "KX72P-VIRT-0001");
    // At least one rather than exactly one: on a slow machine the idle time may already have run
    // out before the first write.
    EXPECT_GE(count_trace("kx72wrap - do_write - new device handle: 0x"), 1u);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(Engine, AReadLongerThanTheIdleTimeIsNotInterrupted) {
    wrap::testing::SetIdleCloseMs(kTestIdleMs);
    int32_t door = connect();
    // The device keeps its reply back, so the read below stays pending for as long as the test
    // wants.
    printer().hold_replies(true);
    uint32_t count = 0;
    ASSERT_EQ(Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, -1), 0);
    // Drops the timer lines of the connect and the write, so that the ones awaited below come from
    // later.
    clear_trace();
    char reply[512];
    int32_t result = -1;
    uint32_t received = 0;
    std::thread reader([&] { result = Kx72wrap_read(door, reply, sizeof reply, &received, -1); });
    // The idle time runs out twice while the read waits.
    EXPECT_TRUE(await_trace("kx72wrap - TimerProc - Timer busy ppi: 0x", 2));
    printer().hold_replies(false);
    reader.join();
    // The reader thread writes the result, the count and the buffer, so they may be read only
    // after the join.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(usb_id_of(std::string(reply, received)), "KX72P-VIRT-0001");
    // The timer may have closed the idle device before the read began, never during it.
    const auto lines = trace_lines();
    const auto is = [](const char* text) {
        return [text](const std::string& l) { return l.find(text) != l.npos; };
    };
    const auto start = std::find_if(lines.begin(), lines.end(), is("do_read - start"));
    // The search begins at the start line, so if that one is missing this ends at the end of the
    // list too, and the single assertion below covers both.
    const auto end = std::find_if(start, lines.end(), is("do_read - exit"));
    ASSERT_NE(end, lines.end());
    // Finding nothing between the two lines returns the end of the range, which means the timer
    // closed no device during the read.
    EXPECT_EQ(std::find_if(start, end, is("TimerProc - Close Device")), end);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(Engine, TimedReadSleepsOnceForShortTimeoutsThenCollectsTheSameTransfer) {
    int32_t door = connect();
    printer().hold_replies(true);
    uint32_t count = 0;
    ASSERT_EQ(Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, -1), 0);
    char reply[100];
    // A value that cannot be right, to show that a timed-out read sets the count to 0.
    count = 99;
    EXPECT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, 50), 519);
    EXPECT_EQ(count, 0u);
    // A 50 ms timeout is rounded up to one whole step of 100 ms.
    EXPECT_EQ(take_sleeps(), std::vector<int>{100});
    EXPECT_EQ(Kx72wrap_geterrno(nullptr, 0), 519);

    // Whether the reply arrives before or during the next call, that call gets it.
    printer().hold_replies(false);
    // The call that timed out left its transfer running in the worker; this one waits for that
    // transfer instead of issuing its own.
    EXPECT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, 5000), 0);
    EXPECT_EQ(usb_id_of(std::string(reply, count)), "KX72P-VIRT-0001");
    // Only one transfer was issued for both calls.
    EXPECT_EQ(count_trace("do_read - start"), 1u);
    const auto steps = take_sleeps();
    // Even if the reply is already there, a timed read sleeps one step before it returns.
    EXPECT_GE(steps.size(), 1u);
    EXPECT_LT(steps.size(), 50u);  // ended early on success, not at the 5000 ms limit
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(Engine, AReplyThatArrivedAfterItsCallerGaveUpGoesToTheNextTimedRead) {
    int32_t door = connect();
    printer().hold_replies(true);
    uint32_t count = 0;
    ASSERT_EQ(Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, -1), 0);
    char reply[100];
    EXPECT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, 50), 519);
    printer().hold_replies(false);
    ASSERT_TRUE(await_trace("do_read - exit rc: 0x0"));  // the worker has its reply
    // The worker has finished by now, so one step is enough, and the kept reply is handed over
    // without a new transfer.
    EXPECT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, 50), 0);
    EXPECT_EQ(usb_id_of(std::string(reply, count)), "KX72P-VIRT-0001");
    EXPECT_EQ(count_trace("do_read - start"), 1u);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(Engine, TimedReadStepsUntilTheTimeout) {
    int32_t door = connect();
    printer().hold_replies(true);
    char reply[100];
    uint32_t count = 0;
    // Records the steps without sleeping, so the step count can be checked without spending the
    // time.
    wrap::testing::SetStepSleep([](int ms) {
        std::lock_guard lock(sleep_mutex);
        sleeps.push_back(ms);
    });
    struct Case {
        int32_t timeout;
        std::size_t steps;
    };
    // The number of steps is the timeout divided by 100, rounded up, and at least one: 0 and 100
    // give one step, 101 gives two, and 350 gives four.
    for (const Case c : {Case{0, 1}, Case{100, 1}, Case{101, 2}, Case{350, 4}}) {
        const int32_t result = Kx72wrap_read(door, reply, sizeof reply, &count, c.timeout);
        // Without real sleeps the worker may not have begun yet: 517 or 519, never a reply.
        EXPECT_TRUE(result == 517 || result == 519) << result;
        // The round brackets matter: they build a vector of c.steps elements of value 100, where
        // braces would make a two-element list.
        EXPECT_EQ(take_sleeps(), std::vector<int>(c.steps, 100)) << c.timeout;
    }
    printer().hold_replies(false);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(Engine, DisconnectEndsARunningWorker) {
    int32_t door = connect();
    printer().hold_replies(true);
    uint32_t count = 0;
    ASSERT_EQ(Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, -1), 0);
    char reply[100];
    EXPECT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, 50), 519);
    // Replies are still held here, so disconnect has to stop the waiting worker itself; waiting
    // for it to finish would take forever.
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
    printer().hold_replies(false);
    // The reply is still in the device; a new door reads it with a fresh worker.
    door = connect();
    EXPECT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, 5000), 0);
    EXPECT_EQ(usb_id_of(std::string(reply, count)), "KX72P-VIRT-0001");
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(Engine, UnloadWithADoorOpenAndAWorkerRunning) {
    int32_t door = connect();
    printer().hold_replies(true);
    char reply[100];
    uint32_t count = 0;
    EXPECT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, 50), 519);
    // Unloads and loads again while a worker still waits for its reply, so the unload must get
    // past that worker.
    wrap::testing::Reload();
    // Doors do not survive a reload: the old value is refused like any other invalid door.
    EXPECT_EQ(Kx72wrap_disconnect(&door), 515);
}

// One setting of the chunk size, the length the caller asks for, and the trace text that shows the
// length really requested from the device.
struct ChunkCase {
    const char* name;
    const char* chunk_size;  // null: unset
    int32_t length;
    const char* bufflen_trace;
};

class ChunkSize : public Engine, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkSize, ReadsInWholeChunksAndNeverPastTheCallersLength) {
    if (GetParam().chunk_size) ::setenv("CHUNK_SIZE", GetParam().chunk_size, 1);
    // The chunk size has to be in the environment before this reload to take effect.
    wrap::testing::Reload();
    int32_t door = connect();
    uint32_t count = 0;
    ASSERT_EQ(Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, -1), 0);
    const int32_t length = GetParam().length;
    // The 64 extra bytes are a guard area; any that is no longer '#' was written past the caller's
    // length.
    std::vector<char> buffer(length + 64, '#');
    clear_trace();
    ASSERT_EQ(Kx72wrap_read(door, buffer.data(), length, &count, -1), 0);
    EXPECT_EQ(count_trace(GetParam().bufflen_trace), 1u);
    // Six leading bytes, the 15 characters of the id and one closing byte: 22 in all.
    const std::size_t reply_size = 6 + std::strlen("KX72P-VIRT-0001") + 1;
    // A transfer of 16 bytes, as in the eight_short case, cannot bring all 22 bytes, so the text
    // is compared only if the whole reply came.
    if (count == reply_size) {
        EXPECT_EQ(std::string(buffer.data() + 6, std::min<std::size_t>(length - 6, 15)),
                  std::string("KX72P-VIRT-0001").substr(0, std::min(length - 6, 15)));
    }
    // Nothing beyond the caller's length was touched, whatever the device sent.
    for (std::size_t i = length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

// The caller's length is rounded up to whole chunks: 100 with chunks of 64 gives 128, and 10 with
// chunks of 8 gives 16. A chunk size of 0 turns rounding off and requests exactly 100, while
// unreadable and negative values fall back to 512.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ChunkSize,
    ::testing::Values(ChunkCase{"default_100", nullptr, 100, "do_read - bufflen: 512,"},
                      ChunkCase{"default_512", nullptr, 512, "do_read - bufflen: 512,"},
                      ChunkCase{"default_short", nullptr, 10, "do_read - bufflen: 512,"},
                      ChunkCase{"zero", "0", 100, "do_read - bufflen: 100,"},
                      ChunkCase{"sixty_four", "64", 100, "do_read - bufflen: 128,"},
                      ChunkCase{"eight_short", "8", 10, "do_read - bufflen: 16,"},
                      ChunkCase{"unreadable", "abc", 100, "do_read - bufflen: 512,"},
                      ChunkCase{"negative", "-8", 100, "do_read - bufflen: 512,"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, CountReportsEveryByteTheDeviceSent) {
    int32_t door = connect();
    uint32_t count = 0;
    ASSERT_EQ(Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, -1), 0);
    char buffer[10];
    ASSERT_EQ(Kx72wrap_read(door, buffer, sizeof buffer, &count, -1), 0);
    // The count may exceed the buffer: 22 bytes were sent but just 10 were stored. A caller must
    // not take it as the number of valid bytes without comparing it to the length.
    EXPECT_EQ(count, 22u);
    EXPECT_EQ(std::string(buffer + 6, 4), "KX72");
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(Engine, AutomaticRefreshAfterAFailure) {
    int32_t door = connect();
    EXPECT_EQ(Kx72wrap_ioctl(door, 2, 1, nullptr), 0);
    printer().unplug();
    uint32_t count = 0;
    EXPECT_EQ(Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, -1), 518);
    kx72::wrap::testing::BuiltinPrinter().plug();
    // The list is marked; the refresh cannot run while this door is open.
    int32_t second = 0;
    EXPECT_EQ(Kx72wrap_connect(&second, 0), 516);
    EXPECT_EQ(second, static_cast<int32_t>(0xBAD0BAD0u));
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
    door = connect();
    EXPECT_EQ(usb_id_of(exchange(door, kUsbIdCommand)), "KX72P-VIRT-0001");
    EXPECT_EQ(Kx72wrap_ioctl(door, 2, 0, nullptr), 0);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(Engine, DeviceControlsReopenAnIdleClosedDevice) {
    wrap::testing::SetIdleCloseMs(kTestIdleMs);
    int32_t door = connect();
    ASSERT_TRUE(await_trace("TimerProc - Close Device"));
    clear_trace();
    unsigned char status[128] = {};
    EXPECT_EQ(Kx72wrap_ioctl(door, 8, 0, status), 0);
    EXPECT_EQ(status[0], 0x18);
    // The control found the device closed and opened it exactly once.
    EXPECT_EQ(count_trace("OpenDevice - handle: 0x"), 1u);
    ASSERT_TRUE(await_trace("TimerProc - Close Device"));
    EXPECT_EQ(Kx72wrap_ioctl(door, 4, 0, nullptr), 0);
    // The trace is not cleared between the two controls, so the second reopening brings the total
    // to two.
    EXPECT_EQ(count_trace("OpenDevice - handle: 0x"), 2u);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(Engine, AReadOfAVanishedDeviceFailsAndReopenFails) {
    int32_t door = connect();
    printer().unplug();
    char buffer[100];
    uint32_t count = 0;
    EXPECT_EQ(Kx72wrap_read(door, buffer, sizeof buffer, &count, -1), 517);
    // A door can be given back normally although its device is gone.
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
    int32_t again = 0;
    // The printer is still in the list, so its index is accepted and the failure comes from
    // opening the device: 516, not 512.
    EXPECT_EQ(Kx72wrap_connect(&again, 0), 516);
    EXPECT_EQ(again, static_cast<int32_t>(0xBAD0BAD0u));
}

// A device that takes no data: the write times out and stops before returning.
TEST_F(Engine, AWriteThatTimesOutIsCancelled) {
    auto& bus = use_bus({{"2f72", "0272"}});
    int32_t door = connect();
    bus.host(0).pause_input(true);
    // 8 MiB, so much that the write cannot complete while the device takes nothing in.
    std::vector<char> data(8 << 20, 'x');
    for (const bool cancel : {false, true}) {
        // Control code 1 chooses whether a timed-out write also performs the traced cancel step;
        // the result is 519 either way.
        EXPECT_EQ(Kx72wrap_ioctl(door, 1, cancel, nullptr), 0);
        clear_trace();
        uint32_t count = 0;
        EXPECT_EQ(Kx72wrap_write(door, data.data(), static_cast<int32_t>(data.size()), &count, 50),
                  519);
        // Part of the data may have been accepted before the stall, so the count is checked to be
        // short, not to be 0.
        EXPECT_LT(count, data.size());
        EXPECT_EQ(count_trace("do_write - Error on write, ppi: 0x"), 1u);
        EXPECT_EQ(count_trace("do_write - After cancelio , ppi: 0x"), cancel ? 1u : 0u);
    }
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
    bus.host(0).pause_input(false);
}

TEST_F(Engine, TwoThreadsOnTwoDoors) {
    use_bus({{"2f72", "0272"}, {"2f72", "0273"}});
    // Both threads add to this, so it has to be atomic; they count failures and the main thread
    // asserts once at the end.
    std::atomic<int> mismatches{0};
    auto worker = [&](int32_t printer_index) {
        int32_t door = 0;
        if (Kx72wrap_connect(&door, printer_index) != 0) {
            ++mismatches;
            return;
        }
        // The two printers answer with different ids, so a reply that reaches the wrong door shows
        // up as a mismatch.
        const std::string expected = "ID-lp" + std::to_string(printer_index);
        for (int i = 0; i < 50; ++i) {
            uint32_t count = 0;
            char reply[512];
            // Odd rounds read without a timeout and even rounds with one, so both read paths run
            // side by side on the two doors.
            if (Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, -1) != 0 ||
                Kx72wrap_read(door, reply, sizeof reply, &count, i % 2 ? -1 : 5000) != 0 ||
                usb_id_of(std::string(reply, count)) != expected) {
                ++mismatches;
            }
        }
        if (Kx72wrap_disconnect(&door) != 0) ++mismatches;
    };
    // Replaces the counting hook, which would make both threads wait on the shared trace file.
    // With 1 ms per step, the 50 steps of a 5000 ms timeout pass in a fraction of that time.
    wrap::testing::SetStepSleep(
        [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    std::thread first(worker, 0), second(worker, 1);
    first.join();
    second.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace kx72::wrap
