// Every fault of the virtual scanner gives its code and leaves the link usable.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/scanner_commands.h"
#include "scanner_lib/link/transport.h"
#include "virtual_device/scanner/virtual_scanner.h"

namespace kx72 {
namespace {

// Sets faults on the builtin scanner by text commands and checks, one layer below the exports, the
// code a command returns and the device state it leaves. SetUp loads the backend and opens the
// link; ExpectUsable clears the fault and demands a whole status reply. Where a command returns OK
// although the device is in trouble, the tests look at LastStatus(), which later commands replace,
// so it has to be read in time. The wait limits hold for the whole process: long for scans, short
// for the timeout tests.
class Faults : public ::testing::Test {
  protected:
    // Borrowed from the builtin backend, and asked for only once that backend is loaded.
    virt::VirtualScanner* scanner = nullptr;
    void SetUp() override {
        // Set before LoadSetupApi(0), which chooses the backend by it.
        setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        link::testing::UseBackend(nullptr);
        LoadSetupApi(-1);
        ASSERT_EQ(LoadSetupApi(0), 1);
        scanner = link::testing::BuiltinScanner();
        ASSERT_NE(scanner, nullptr);
        link::testing::SetWaits(10000, 0);  // room for a slow scan rendering, not 15 s
        ASSERT_EQ(KXLIB_Open(), 1);
    }
    void TearDown() override {
        // The link is closed while the backend beneath it is still loaded.
        KXLIB_Close();
        LoadSetupApi(-1);
        link::testing::SetWaits(0, 0);
    }
    // The link still works: a status request comes back whole.
    void ExpectUsable() {
        // The fault goes first, or this request would run into it as well. The buffer starts
        // zeroed, so 0x03 can only come from the reply.
        scanner->Control("FAULT", "none");
        char status[16] = {};
        EXPECT_EQ(CMD_GetStatus(status, sizeof status), KXLIB_OK);
        EXPECT_EQ(status[0], 0x03);
    }
    static void ScanGrey() {
        const uint8_t block[kScanBlockBytes] = {0, 0, 0x83, 0xF0, 0, 0, 0, 0, 0, 0, 128, 1, 1};
        // No room is passed for the status; callers use LastStatus(). The OK is expected under a
        // fault too, since a jam shows in the state and not in the result. A failed assertion here
        // leaves only this helper, and the test goes on.
        ASSERT_EQ(CMD_Scan(block, nullptr, 0), KXLIB_OK);
    }
};

TEST_F(Faults, NoDocumentLeavesTheSensorClear) {
    scanner->Control("FAULT", "nodoc");
    ASSERT_EQ(CMD_GetStatus(nullptr, 0), KXLIB_OK);
    EXPECT_EQ(LastStatus().sensor() & kSensorDocument, 0);
    ExpectUsable();
}

TEST_F(Faults, JamIsAPositionErrorState) {
    scanner->Control("FAULT", "jam");
    ScanGrey();
    EXPECT_EQ(LastStatus().state(), DS_POSITION);
    // The eject is what ends the position error. The idle state checked below comes from the
    // status request inside ExpectUsable.
    EXPECT_EQ(CMD_Eject(0), KXLIB_OK);
    ExpectUsable();
    EXPECT_EQ(LastStatus().state(), DS_IDLE);
}

TEST_F(Faults, StateFourStillDeliversTheData) {
    scanner->Control("FAULT", "state4");
    ScanGrey();
    std::vector<uint8_t> room(4 << 20);
    uint32_t n = 0;
    EXPECT_EQ(CMD_GetImage(0, room.data(), static_cast<uint32_t>(room.size()), &n), KXLIB_OK);
    // The result alone cannot reveal this state: the download returns OK and delivers data all the
    // same.
    EXPECT_EQ(LastStatus().state(), DS_ERROR4);
    EXPECT_GT(n, 0u);
    CMD_Eject(0);
    ExpectUsable();
}

TEST_F(Faults, MicrErrorByteGivesMinusSeven) {
    scanner->Control("FAULT", "micrerror");
    // The preset text tells a buffer that was emptied on failure from one that was left alone.
    char line[64] = "untouched";
    EXPECT_EQ(CMD_ReadMicr(2, line, sizeof line, 1, 0, "XXXXX"), KX_ERR_DECODE);
    EXPECT_STREQ(line, "");
    ExpectUsable();
    // The same read succeeds once the fault is gone, with no eject in between.
    EXPECT_EQ(CMD_ReadMicr(2, line, sizeof line, 1, 0, "XXXXX"), KXLIB_OK);
    EXPECT_STREQ(line, "<021000021< 123456789: 0042");
}

TEST_F(Faults, ShortRepliesAreZeroFilled) {
    scanner->Control("FAULT", "shortreply");
    char inquiry[64];
    std::memset(inquiry, 0x55, sizeof inquiry);
    EXPECT_EQ(CMD_Inquiry(inquiry, sizeof inquiry), KXLIB_OK);
    EXPECT_EQ(inquiry[1], 0x03);
    // Only the first 8 bytes arrive. The other 56 must be zeros written by the library, since the
    // buffer was filled with 0x55.
    for (int i = 8; i < 64; ++i) ASSERT_EQ(inquiry[i], 0) << i;
    ExpectUsable();
}

TEST_F(Faults, AnnouncedLengthBeyondTheRoomIsRefused) {
    scanner->Control("FAULT", "overflow");
    ScanGrey();
    std::vector<uint8_t> room(1 << 20, 0xEE);
    uint32_t n = 0;
    // The device announces 0x7FFFFF00 = 2147483392 bytes for a room of 1048576. The refusal still
    // reports the announced length in n, and the count below shows that not one byte of the room
    // was written.
    EXPECT_EQ(CMD_GetImage(0, room.data(), static_cast<uint32_t>(room.size()), &n), KX_ERR_MEMORY);
    EXPECT_EQ(n, 0x7FFFFF00u);
    EXPECT_EQ(std::count(room.begin(), room.end(), 0xEE), static_cast<long>(room.size()));
    CMD_Eject(0);
    ExpectUsable();
}

TEST_F(Faults, APipeThatNeverAnswersTimesOut) {
    scanner->Control("FAULT", "deadpipe");
    link::testing::SetWaits(200, 0);
    EXPECT_EQ(CMD_GetStatus(nullptr, 0), KX_ERR_READ);
    // Raised again before the next request, which would otherwise have only 200 ms for its reply.
    link::testing::SetWaits(10000, 0);
    ExpectUsable();
}

TEST_F(Faults, UnpluggedDeviceFailsUntilPluggedAgain) {
    scanner->Control("UNPLUG", "");
    EXPECT_LT(CMD_GetStatus(nullptr, 0), 0);
    // The handles of the vanished device are given up first; opening then fails until PLUG.
    KXLIB_Close();
    EXPECT_EQ(KXLIB_Open(), -1);
    scanner->Control("PLUG", "");
    ASSERT_EQ(KXLIB_Open(), 1);
    ExpectUsable();
}

// A reply that comes after the wait ended must land nowhere: not in the freed
// staging area (ASan would see it) and not in the next command's reply.
TEST_F(Faults, ALateReplyNeverReachesAFreedBufferOrTheNextCommand) {
    // The times interlock: the wait ends at about 100 ms, the reply comes at about 400 ms, and the
    // sleep lasts until about 600 ms. The late reply thus falls after the timeout and before the
    // next command.
    link::testing::SetWaits(100, 0);
    scanner->Control("FAULT", "slow 400");
    char inquiry[64];
    EXPECT_EQ(CMD_Inquiry(inquiry, sizeof inquiry), KX_ERR_READ);
    // Let the device send its late inquiry reply (there is no event to wait for).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    scanner->Control("FAULT", "none");
    link::testing::SetWaits(10000, 0);
    char status[16] = {};
    EXPECT_EQ(CMD_GetStatus(status, sizeof status), KXLIB_OK);
    EXPECT_EQ(status[0], 0x03) << "the status reply, not the late inquiry reply";
}

}  // namespace
}  // namespace kx72

namespace kx72 {
namespace {

// The builtin device takes its documents from the feed the environment names.
TEST(BuiltinFeed, FollowsTheFeedNamedInTheEnvironment) {
    setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
    // Has to be set before the load, when the builtin device takes up its feed.
    setenv("KX72_VIRTUAL_FEED", KX72_SOURCE_DIR "/virtual_device/samples/faults.ini", 1);
    link::testing::UseBackend(nullptr);
    LoadSetupApi(-1);
    ASSERT_EQ(LoadSetupApi(0), 1);
    // Removed right after the load, so that later tests do not inherit this feed.
    unsetenv("KX72_VIRTUAL_FEED");
    ASSERT_EQ(KXLIB_Open(), 1);
    const uint8_t block[kScanBlockBytes] = {0, 0, 0x83, 0xF0, 0, 0, 0, 0, 0, 0, 128, 1, 1};
    char line[64];
    EXPECT_EQ(CMD_ReadMicr(2, line, sizeof line, 1, 0, "XXXXX"), KXLIB_OK);  // good-cheque
    EXPECT_STREQ(line, "<021000021< 123456789: 0042");
    // Each eject brings up the next document, so the steps have to follow the order of the feed.
    EXPECT_EQ(CMD_Eject(0), KXLIB_OK);
    EXPECT_EQ(CMD_Scan(block, nullptr, 0), KXLIB_OK);  // jammed
    EXPECT_EQ(LastStatus().state(), DS_POSITION);
    EXPECT_EQ(CMD_Eject(0), KXLIB_OK);
    EXPECT_EQ(CMD_ReadMicr(2, line, sizeof line, 1, 0, "XXXXX"),
              KX_ERR_DECODE);  // unreadable-codeline
    EXPECT_EQ(CMD_Eject(0), KXLIB_OK);
    ASSERT_EQ(CMD_GetStatus(nullptr, 0), KXLIB_OK);  // passbook
    EXPECT_EQ(LastStatus().sensor() & kSensorDocument, kSensorDocument);
    EXPECT_EQ(CMD_Eject(0), KXLIB_OK);
    ASSERT_EQ(CMD_GetStatus(nullptr, 0), KXLIB_OK);
    EXPECT_EQ(LastStatus().sensor() & kSensorDocument, 0) << "LOOP=0: the input stays empty";
    KXLIB_Close();
    LoadSetupApi(-1);
}

}  // namespace
}  // namespace kx72
