// The transport over a scripted backend: the open sequence, the handle cache,
// zero-filled replies, image chunks, failures.
#include "scanner_lib/link/transport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/platform/machine_lock.h"
#include "common/platform/usb_ids.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/link/link_testing.h"
#include "tests/scanner_lib/link/scripted_backend.h"

namespace kx72 {
namespace {

using link::TransferResult;
using test::ScriptedBackend;

// Drives the transport's open, write, read and image calls against a scripted backend and checks
// both what callers get back and which backend calls were made. Install hands a new backend to the
// transport and keeps a borrowed pointer to it, through which a test sets replies, image bytes or
// failures before its next call. The log belongs to the fixture, so its counts run on across an
// Install within one test. TearDown turns keep-open off before the close and drops the backend
// while the log still exists.
class TransportTest : public ::testing::Test {
  protected:
    ScriptedBackend::Log log;
    ScriptedBackend* backend = nullptr;

    void SetUp() override { Install({}); }
    void TearDown() override {
        SetKeepOpen(false);
        KXLIB_Close();
        link::testing::UseBackend(nullptr);
    }
    // An empty list keeps the interfaces the stub has by default. Product ids and keep-open are
    // set again here, so a test that wants other values must set them after this call.
    void Install(std::vector<std::string> interfaces) {
        auto b = std::make_unique<ScriptedBackend>(&log);
        if (!interfaces.empty()) b->interfaces = std::move(interfaces);
        backend = b.get();
        link::testing::UseBackend(std::move(b));
        SetProductIds(usb_ids::kScannerBase, usb_ids::kScannerPlus);
        SetKeepOpen(false);
    }
};

TEST_F(TransportTest, OpensTheBaseModelFirstThenThePlusModel) {
    const std::string guid = "#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}";
    struct Case {
        std::string path;
        int result;
        uint8_t plus;
    } cases[] = {
        {"usb#vid_2f72&pid_0072#x" + guid, 1, 0},
        {"usb#vid_2f72&pid_0172#x" + guid, 1, 1},
        {"USB#VID_2F72&PID_0172#X" + guid, -1, 0},  // markers are matched as written
        {"usb#vid_2f72&pid_0AbC#x" + guid, -1, 0},
        {"usb#vid_1234&pid_0072#x" + guid, 1, 0},  // any vendor id
        {"usb&pid_0072#x" + guid, -1, 0},          // no "#vid_"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Install({c.path});
        EXPECT_EQ(KXLIB_Open(), c.result);
        EXPECT_EQ(PlusFlag(), c.plus);
        KXLIB_Close();
    }
}

TEST_F(TransportTest, TheDeviceLockIsTakenOnTheDeviceNode) {
    // A terminal of ours stands in for the device node: whoever holds a lock on it (here
    // another open description, as another user of the device would) keeps the device.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    backend->device_node = ptsname(master);
    link::testing::SetWaits(0, 100);
    platform::MachineLock other_user(backend->device_node, platform::LockScope::kNode);
    ASSERT_TRUE(other_user.lock(0));
    EXPECT_EQ(KXLIB_Open(), KX_ERR_DEVICE_NOT_AVAILABLE);
    other_user.unlock();
    EXPECT_EQ(KXLIB_Open(), 1);
    EXPECT_FALSE(other_user.lock(0)) << "the transport holds the node's lock";
    KXLIB_Close();
    EXPECT_TRUE(other_user.lock(0));
    other_user.unlock();
    link::testing::SetWaits(0, 0);
    close(master);
}

TEST_F(TransportTest, ProductIdComparisonIgnoresCase) {
    Install({"usb#vid_2f72&pid_0ABC#x"});
    // Set after Install, which would put the standard ids back. The number has no letter case, so
    // the digits 0ABC in the path must match 0x0abc however the transport writes it.
    SetProductIds(0x0abc, 0x0172);
    EXPECT_EQ(KXLIB_Open(), 1);
    EXPECT_EQ(PlusFlag(), 0);
}

TEST_F(TransportTest, KeepOpenReusesTheHandlesWithoutSearchingAgain) {
    for (bool keep_open : {false, true}) {
        SCOPED_TRACE(keep_open);
        Install({});
        SetKeepOpen(keep_open);
        ASSERT_EQ(KXLIB_Open(), 1);
        KXLIB_Close();
        const int searches = log.enumerations;
        const int opens = log.device_opens;
        ASSERT_EQ(KXLIB_Open(), 1);
        // Without keep-open both counts must rise on the second open; with it they must stay the
        // same, as the close left the handles in the cache.
        EXPECT_EQ(log.enumerations > searches, !keep_open);
        EXPECT_EQ(log.device_opens > opens, !keep_open);
        SetKeepOpen(false);
        KXLIB_Close();
    }
}

TEST_F(TransportTest, AVanishedDeviceIsSearchedForAgainEvenWithKeepOpen) {
    SetKeepOpen(true);
    ASSERT_EQ(KXLIB_Open(), 1);
    backend->write_result = TransferResult::kFailed;
    backend->fail_error = ECONNRESET;
    const uint8_t frame[] = {1, 2, 3};
    // The reset connection must make the transport give up its cached handles, otherwise the open
    // below would reuse dead ones and device_opens would not rise.
    EXPECT_EQ(KXLIB_Write(frame, sizeof frame), 0);
    KXLIB_Close();
    backend->write_result = TransferResult::kDone;
    const int opens = log.device_opens;
    ASSERT_EQ(KXLIB_Open(), 1);
    EXPECT_GT(log.device_opens, opens);
}

TEST_F(TransportTest, ShortRepliesAreZeroFilledAndSucceed) {
    ASSERT_EQ(KXLIB_Open(), 1);
    struct Case {
        std::size_t arrives, asked;
    } cases[] = {{5, 16}, {0, 16}, {16, 16}, {200, 64}};
    // With 5 of 16 bytes arriving, indexes 0 to 4 hold 0x5A, 5 to 15 hold zero and the 8 guard
    // bytes keep 0xAA. A queued empty reply counts as a success of all zeros, unlike an empty
    // queue, which the backend reports as a timeout.
    for (const Case& c : cases) {
        backend->replies.push_back(std::vector<uint8_t>(c.arrives, 0x5A));
        std::vector<uint8_t> buffer(c.asked + 8, 0xAA);
        EXPECT_EQ(KXLIB_Read(buffer.data(), static_cast<uint32_t>(c.asked)), 1);
        for (std::size_t i = 0; i < c.asked; ++i)
            ASSERT_EQ(buffer[i], i < c.arrives ? 0x5A : 0x00) << i;
        for (std::size_t i = c.asked; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xAA) << "beyond the length";
    }
}

TEST_F(TransportTest, ReplyLengthsAboveTheStagingAreaAreRefused) {
    ASSERT_EQ(KXLIB_Open(), 1);
    std::vector<uint8_t> buffer(kChunkBytes + 1);
    backend->replies.push_back({1});
    EXPECT_EQ(KXLIB_Read(buffer.data(), kChunkBytes + 1), 0);
    // The refusal comes before any pipe access, so the queued reply is still there for the read of
    // exactly kChunkBytes.
    EXPECT_TRUE(log.reads[1].empty());
    EXPECT_EQ(KXLIB_Read(buffer.data(), kChunkBytes), 1);
}

TEST_F(TransportTest, ImageDataComesInChunksAndShortChunksLeaveZeros) {
    ASSERT_EQ(KXLIB_Open(), 1);
    backend->image.resize(150000);
    // The values run from 1 to 251, so none equals the zero of a gap, and 251 does not divide
    // 65536: offset 65536 holds 26 where offset 0 holds 1, so a chunk copied to the wrong place
    // shows.
    for (std::size_t i = 0; i < backend->image.size(); ++i)
        backend->image[i] = static_cast<uint8_t>(1 + i % 251);
    std::vector<uint8_t> data(150000, 0xEE);
    ASSERT_EQ(KXLIB_ReadImage(data.data(), 150000), 1);
    EXPECT_EQ(log.reads[2], (std::vector<std::size_t>{65536, 65536, 18928}));
    EXPECT_EQ(data, backend->image);

    // Each chunk 100 bytes short: the gap stays zero and the next chunk starts at its place.
    Install({});
    ASSERT_EQ(KXLIB_Open(), 1);
    backend->image.assign(150000, 7);
    // The 140000 bytes are asked for as 65536, 65536 and 8928. The first read brings 65436 bytes,
    // which fill indexes 0 to 65435.
    backend->image_short_by = 100;
    std::vector<uint8_t> rear(140000, 0xEE);
    ASSERT_EQ(KXLIB_ReadImageRear(rear.data(), 140000), 1);
    EXPECT_EQ(log.reads[3].size(), 3u);
    EXPECT_EQ(rear[65435], 7);
    EXPECT_EQ(rear[65436], 0);
    EXPECT_EQ(rear[65535], 0);
    EXPECT_EQ(rear[65536], 7);

    const std::size_t before = log.reads[2].size();
    EXPECT_EQ(KXLIB_ReadImage(data.data(), 0), 1);
    EXPECT_EQ(log.reads[2].size(), before) << "length 0 touches no pipe";
}

TEST_F(TransportTest, AFailedImageReadLeavesZerosAfterWhatCame) {
    ASSERT_EQ(KXLIB_Open(), 1);
    backend->SetImage(std::vector<uint8_t>(150000, 7));
    backend->image_reads_left = 1;  // the second chunk fails
    std::vector<uint8_t> data(150000, 0xEE);
    // The call reports failure, yet the 84464 bytes after the first chunk must be zero, so the old
    // 0xEE content cannot be taken for image data.
    EXPECT_EQ(KXLIB_ReadImage(data.data(), 150000), 0);
    EXPECT_EQ(std::count(data.begin(), data.begin() + 65536, 7), 65536);
    EXPECT_EQ(std::count(data.begin() + 65536, data.end(), 0), 150000 - 65536);
    KXLIB_Close();
    data.assign(1000, 0xEE);
    EXPECT_EQ(KXLIB_ReadImageRear(data.data(), 1000), 0) << "closed: no pipe handle";
    EXPECT_EQ(std::count(data.begin(), data.end(), 0), 1000);
}

TEST_F(TransportTest, FailedAndIncompleteTransfersFail) {
    ASSERT_EQ(KXLIB_Open(), 1);
    const uint8_t frame[] = {0x14, 0x14, 0x1B, 0x19, 0x08};
    backend->write_short_by = 1;
    // The backend reports kDone with a count of 4 for 5 bytes, so the count must be checked as
    // well as the result.
    EXPECT_EQ(KXLIB_Write(frame, sizeof frame), 0) << "fewer bytes written than asked";
    backend->write_short_by = 0;
    backend->write_result = TransferResult::kTimedOut;
    EXPECT_EQ(KXLIB_Write(frame, sizeof frame), 0);
    backend->write_result = TransferResult::kDone;
    EXPECT_EQ(KXLIB_Write(frame, sizeof frame), 1);
    uint8_t reply[16];
    EXPECT_EQ(KXLIB_Read(reply, sizeof reply), 0) << "no reply within the wait";
    KXLIB_Close();
    EXPECT_EQ(KXLIB_Write(frame, sizeof frame), 0) << "closed: no pipe handle";
}

}  // namespace
}  // namespace kx72
