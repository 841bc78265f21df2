// The frame sequence of one open device with a scripted document scanner: duplex gives
// two frames from one scan, cancel stops reads and drops the back, failures pass through.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "sane_backend/scan_handle.h"

namespace kx72::sane {
namespace {

// Drives a ScanHandle through start, parameters, read and cancel while a scripted callback plays
// the scanner. A Start with no frame waiting runs the callback under the device lock and keeps the
// frames it returns; a later Start hands out the back without scanning again. Frames are filled
// with one value, so the bytes read tell which frame they came from. The callback records the
// settings it gets, and the length of that record tells how many scans really ran.
Frame Solid(int width, int height, int channels, uint8_t value) {
    Frame f;
    f.width = width;
    f.height = height;
    f.channels = channels;
    // The cast comes first so that the whole product is computed as size_t and not as int.
    f.pixels.assign(static_cast<std::size_t>(width) * height * channels, value);
    return f;
}

// The handle gets the address of the fixture's lock and a callback that captures the fixture, so
// it must not outlive the test body. Tests fill script_ before the Start that needs it.
class SaneScanHandle : public ::testing::Test {
  protected:
    // Each scan hands out the next scripted result.
    struct Script {
        SANE_Status status = SANE_STATUS_GOOD;
        std::vector<Frame> frames;
        std::string codeline;
    };

    ScanHandle MakeHandle() {
        return ScanHandle(&device_lock_, [this](const ScanSettings& s, ScannedDocument* out) {
            // Recorded before anything can fail, so scans that end in an error or find no document
            // are counted too.
            settings_seen_.push_back(s);
            // The hook runs before the script step is taken, which lets a test cancel or change
            // options in the middle of a scan.
            if (during_scan_) during_scan_();
            if (next_ >= script_.size()) return SANE_STATUS_NO_DOCS;
            // The step is used up whatever its status, so a cancelled or failed scan does not hand
            // its document to the next one.
            const Script& step = script_[next_++];
            out->frames = step.frames;
            out->codeline = step.codeline;
            return step.status;
        });
    }

    // Reads the current frame to its end in pieces of `piece` bytes.
    static std::vector<uint8_t> ReadAll(ScanHandle& h, SANE_Int piece, SANE_Status* end) {
        std::vector<uint8_t> got;
        std::vector<SANE_Byte> buffer(static_cast<std::size_t>(piece));
        SANE_Int n = 0;
        // The loop stops at the first status other than good and leaves it in *end. A caller that
        // needs a complete frame has to check that it is EOF.
        while ((*end = h.Read(buffer.data(), piece, &n)) == SANE_STATUS_GOOD)
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        return got;
    }

    std::mutex device_lock_;
    std::vector<Script> script_;
    // Index of the next step in script_. A test that replaces the script after a scan has to set
    // it back to 0.
    std::size_t next_ = 0;
    std::vector<ScanSettings> settings_seen_;
    std::function<void()> during_scan_;
};

TEST_F(SaneScanHandle, DuplexDeliversFrontThenBackFromOneScanThenTheNextDocument) {
    script_ = {{SANE_STATUS_GOOD, {Solid(8, 4, 1, 1), Solid(6, 3, 1, 2)}, "<123<"},
               {SANE_STATUS_GOOD, {Solid(5, 2, 1, 3), Solid(5, 2, 1, 4)}, ""}};
    ScanHandle h = MakeHandle();
    const uint8_t expected_values[] = {1, 2, 3, 4};
    const int expected_width[] = {8, 6, 5, 5};
    // Four starts take two documents of two sides. The first frame's 32 bytes leave a short last
    // piece when read 5 at a time, while the 10 bytes of the later ones divide evenly, so both
    // kinds of ending are covered.
    for (int page = 0; page < 4; ++page) {
        ASSERT_EQ(h.Start(), SANE_STATUS_GOOD) << page;
        SANE_Parameters p{};
        ASSERT_EQ(h.GetParameters(&p), SANE_STATUS_GOOD);
        EXPECT_EQ(p.pixels_per_line, expected_width[page]);
        SANE_Status end = SANE_STATUS_GOOD;
        const std::vector<uint8_t> got = ReadAll(h, 5, &end);
        EXPECT_EQ(end, SANE_STATUS_EOF);
        EXPECT_EQ(got.size(), static_cast<std::size_t>(p.bytes_per_line) * p.lines);
        EXPECT_EQ(got, std::vector<uint8_t>(got.size(), expected_values[page])) << page;
        SANE_Int n = 1;
        // The end is reported again on a further read, here with no buffer and no length, and the
        // count is reset from 1 to 0.
        EXPECT_EQ(h.Read(nullptr, 0, &n), SANE_STATUS_EOF);
        EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(settings_seen_.size(), 2u);
    // This start needs a third scan, and the script has run out.
    EXPECT_EQ(h.Start(), SANE_STATUS_NO_DOCS);
}

TEST_F(SaneScanHandle, ParametersAreTheRealFrameAfterStartAndTheBackBeforeItsStart) {
    // The options stay at grey while the scripted frames have three channels, so an RGB answer can
    // come only from the scanned frame.
    script_ = {{SANE_STATUS_GOOD, {Solid(40, 20, 3, 9), Solid(36, 18, 3, 9)}, ""}};
    ScanHandle h = MakeHandle();
    SANE_Parameters p{};
    h.GetParameters(&p);
    EXPECT_EQ(p.format, SANE_FRAME_GRAY);  // the estimate before any scan
    EXPECT_GT(p.lines, 1000);
    ASSERT_EQ(h.Start(), SANE_STATUS_GOOD);
    h.GetParameters(&p);
    EXPECT_EQ(p.format, SANE_FRAME_RGB);
    EXPECT_EQ(p.pixels_per_line, 40);
    EXPECT_EQ(p.bytes_per_line, 120);
    EXPECT_EQ(p.lines, 20);
    SANE_Status end;
    ReadAll(h, 1000, &end);
    // Once the front is read to its end, the parameters already describe the back, though its
    // Start has not been called.
    h.GetParameters(&p);
    EXPECT_EQ(p.pixels_per_line, 36);
    EXPECT_EQ(p.lines, 18);
}

TEST_F(SaneScanHandle, ReadAfterCancelIsCancelledAndTheBackIsDropped) {
    script_ = {{SANE_STATUS_GOOD, {Solid(8, 4, 1, 1), Solid(8, 4, 1, 2)}, ""},
               {SANE_STATUS_GOOD, {Solid(8, 4, 1, 5)}, ""}};
    ScanHandle h = MakeHandle();
    ASSERT_EQ(h.Start(), SANE_STATUS_GOOD);
    SANE_Byte buffer[4];
    SANE_Int n = 0;
    ASSERT_EQ(h.Read(buffer, sizeof buffer, &n), SANE_STATUS_GOOD);
    EXPECT_EQ(h.Read(buffer, -1, &n), SANE_STATUS_INVAL);
    h.Cancel();
    // Reading twice shows that the cancelled state lasts until the next Start and is not used up
    // by the first read.
    for (int again = 0; again < 2; ++again) {
        n = 7;
        EXPECT_EQ(h.Read(buffer, sizeof buffer, &n), SANE_STATUS_CANCELLED);
        EXPECT_EQ(n, 0);
    }
    // The next start scans a new document instead of handing out the dropped back.
    ASSERT_EQ(h.Start(), SANE_STATUS_GOOD);
    SANE_Status end;
    // All 32 bytes carry the second document's value 5; a 2 would mean that the dropped back had
    // been delivered.
    EXPECT_EQ(ReadAll(h, 16, &end), std::vector<uint8_t>(32, 5));
    EXPECT_EQ(settings_seen_.size(), 2u);
}

TEST_F(SaneScanHandle, CancelDuringTheScanEndsStartAsCancelled) {
    script_ = {{SANE_STATUS_GOOD, {Solid(8, 4, 1, 1)}, ""}, {SANE_STATUS_GOOD, {Solid(8, 4, 1, 2)}, ""}};
    ScanHandle h = MakeHandle();
    // Cancel is called from inside Start on the same thread. If Start held a plain mutex during
    // the scan that Cancel also takes, this would deadlock.
    during_scan_ = [&] { h.Cancel(); };
    EXPECT_EQ(h.Start(), SANE_STATUS_CANCELLED);
    during_scan_ = nullptr;
    ASSERT_EQ(h.Start(), SANE_STATUS_GOOD);
    SANE_Status end;
    // The value 2 shows that the cancelled document is gone and that the cancel does not carry
    // over to the next start.
    EXPECT_EQ(ReadAll(h, 64, &end), std::vector<uint8_t>(32, 2));
}

TEST_F(SaneScanHandle, CancelFromAnotherThreadWhileTheScanRunsEndsStartAsCancelled) {
    script_ = {{SANE_STATUS_GOOD, {Solid(8, 4, 1, 1)}, ""}};
    ScanHandle h = MakeHandle();
    // The first promise tells the test that the scan is running, and the second holds the scan
    // until Cancel has returned. This fixes the order without sleeps. A promise can be set once,
    // so the hook may run for one scan only.
    std::promise<void> scanning, cancelled;
    std::shared_future<void> cancelled_future = cancelled.get_future().share();
    during_scan_ = [&] {
        scanning.set_value();
        cancelled_future.wait();
    };
    // The async policy is required: a deferred call would not begin before get(), and the wait
    // below would never end.
    std::future<SANE_Status> start = std::async(std::launch::async, [&] { return h.Start(); });
    scanning.get_future().wait();
    // Cancel has to return while the scan is still blocked. If it waited for the scan to finish,
    // neither thread could go on.
    h.Cancel();
    cancelled.set_value();
    EXPECT_EQ(start.get(), SANE_STATUS_CANCELLED);
    SANE_Byte buffer[4];
    SANE_Int n = 0;
    EXPECT_EQ(h.Read(buffer, sizeof buffer, &n), SANE_STATUS_CANCELLED);
}

TEST_F(SaneScanHandle, ReadWithoutStartAndFailedScansLeaveNothingToRead) {
    ScanHandle h = MakeHandle();
    SANE_Byte buffer[4];
    SANE_Int n = 3;
    // Without a started frame a read is invalid, which differs from both EOF and cancelled, and
    // the count is still cleared.
    EXPECT_EQ(h.Read(buffer, sizeof buffer, &n), SANE_STATUS_INVAL);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(h.Read(buffer, sizeof buffer, nullptr), SANE_STATUS_INVAL);
    for (SANE_Status failure : {SANE_STATUS_JAMMED, SANE_STATUS_NO_DOCS, SANE_STATUS_IO_ERROR}) {
        script_ = {{failure, {}, ""}};
        // The script was replaced by a single step, so reading begins at its front again.
        next_ = 0;
        EXPECT_EQ(h.Start(), failure);
        EXPECT_EQ(h.Read(buffer, sizeof buffer, &n), SANE_STATUS_INVAL);
    }
}

TEST_F(SaneScanHandle, AnotherCallHoldingTheDeviceMakesStartBusy) {
    script_ = {{SANE_STATUS_GOOD, {Solid(8, 4, 1, 1)}, ""}};
    ScanHandle h = MakeHandle();
    {
        std::lock_guard<std::mutex> held(device_lock_);
        // Start must report busy at once and not wait, since the lock is released only at the end
        // of this block.
        EXPECT_EQ(h.Start(), SANE_STATUS_DEVICE_BUSY);
    }
    // The callback was not reached, so the scripted document is still there for the next start.
    EXPECT_EQ(settings_seen_.size(), 0u);
    EXPECT_EQ(h.Start(), SANE_STATUS_GOOD);
}

TEST_F(SaneScanHandle, TheCodelineOptionHoldsTheLastDocumentsLine) {
    script_ = {{SANE_STATUS_GOOD, {Solid(8, 4, 1, 1)}, "<021000021< 123456789: 0042"}};
    ScanHandle h = MakeHandle();
    ASSERT_EQ(h.Start(), SANE_STATUS_GOOD);
    // Reading the option may write its full size, so the buffer is as large as the option. The
    // line is available right after Start, before any image data is read.
    char codeline[kCodelineSize] = {};
    ASSERT_EQ(h.ControlOption(kOptCodeline, SANE_ACTION_GET_VALUE, codeline, nullptr),
              SANE_STATUS_GOOD);
    EXPECT_STREQ(codeline, "<021000021< 123456789: 0042");
}

TEST_F(SaneScanHandle, AnAreaWithoutSizeIsRefusedBeforeTheDevice) {
    ScanHandle h = MakeHandle();
    SANE_Word zero = 0;
    // With the bottom edge at 0 the area has no height, and Start refuses it without running a
    // scan.
    h.ControlOption(kOptBrY, SANE_ACTION_SET_VALUE, &zero, nullptr);
    EXPECT_EQ(h.Start(), SANE_STATUS_INVAL);
    EXPECT_TRUE(settings_seen_.empty());
}


TEST_F(SaneScanHandle, OptionsStayAsTheyAreWhileADocumentIsDelivered) {
    script_ = {{SANE_STATUS_GOOD, {Solid(8, 4, 1, 1), Solid(8, 4, 1, 2)}, ""},
               {SANE_STATUS_GOOD, {Solid(8, 4, 1, 3), Solid(8, 4, 1, 4)}, ""}};
    ScanHandle h = MakeHandle();
    char duplex[] = "ADF Duplex";
    ASSERT_EQ(h.ControlOption(kOptSource, SANE_ACTION_SET_VALUE, duplex, nullptr),
              SANE_STATUS_GOOD);
    SANE_Word dpi = 200;
    // Set to -1 so that the 0 expected later proves that a refused change clears the flags.
    SANE_Int info = -1;
    SANE_Status during = SANE_STATUS_GOOD;
    // Tries to change the resolution while the scan itself runs. The status is kept in a variable
    // and checked once Start has returned.
    during_scan_ = [&] { during = h.ControlOption(kOptResolution, SANE_ACTION_SET_VALUE, &dpi, &info); };
    ASSERT_EQ(h.Start(), SANE_STATUS_GOOD);
    during_scan_ = nullptr;
    EXPECT_EQ(during, SANE_STATUS_DEVICE_BUSY);
    EXPECT_EQ(info, 0);
    SANE_Status end;
    // Front read, back still to come: the document is not delivered yet.
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(h.ControlOption(kOptResolution, SANE_ACTION_SET_VALUE, &dpi, nullptr),
                  SANE_STATUS_DEVICE_BUSY)
            << frame;
        EXPECT_EQ(h.SetIoMode(SANE_FALSE), SANE_STATUS_GOOD);
        SANE_Int fd = -1;
        EXPECT_EQ(h.GetSelectFd(&fd), SANE_STATUS_UNSUPPORTED);
        SANE_Word got = 0;
        EXPECT_EQ(h.ControlOption(kOptResolution, SANE_ACTION_GET_VALUE, &got, nullptr),
                  SANE_STATUS_GOOD);
        // Reading an option stays allowed, and the default 300 shows that none of the refused
        // changes to 200 was stored.
        EXPECT_EQ(got, 300);
        ReadAll(h, 64, &end);
        if (frame == 0) {
            // Moves on to the back of the same document, so the second pass checks that options
            // are still locked there.
            ASSERT_EQ(h.Start(), SANE_STATUS_GOOD);
        }
    }
    // Both frames read, or the next document cancelled: options may change again.
    EXPECT_EQ(h.SetIoMode(SANE_FALSE), SANE_STATUS_INVAL);
    EXPECT_EQ(h.ControlOption(kOptResolution, SANE_ACTION_SET_VALUE, &dpi, nullptr),
              SANE_STATUS_GOOD);
    ASSERT_EQ(h.Start(), SANE_STATUS_GOOD);
    // The change accepted between documents reaches the next scan.
    EXPECT_EQ(settings_seen_.back().dpi, 200);
    // Cancelling with both sides unread also ends the delivery, which frees the options at once.
    h.Cancel();
    dpi = 400;
    EXPECT_EQ(h.ControlOption(kOptResolution, SANE_ACTION_SET_VALUE, &dpi, nullptr),
              SANE_STATUS_GOOD);
    SANE_Int fd = -1;
    EXPECT_EQ(h.GetSelectFd(&fd), SANE_STATUS_INVAL);
}

}  // namespace
}  // namespace kx72::sane
