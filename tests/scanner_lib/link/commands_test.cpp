// The command set: frames byte for byte, replies, the status record, the codeline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "common/platform/usb_ids.h"
#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/scanner_commands.h"
#include "scanner_lib/link/transport.h"
#include "tests/scanner_lib/link/scripted_backend.h"
#include "virtual_device/scanner/virtual_scanner.h"

namespace kx72 {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ScriptedBackend;
using test::StatusReply;

// --- frames as the virtual scanner receives them ---

class BuiltinDevice : public ::testing::Test {
  protected:
    // Borrowed from the link's builtin device and fetched again by each Restart(), so a pointer
    // kept from before a restart must not be used afterwards.
    virt::VirtualScanner* scanner = nullptr;
    void SetUp() override {
        // The variable and the backend choice are set before Restart(), which loads and opens the
        // device. The null backend replaces a scripted one that another test may have installed,
        // since that choice is shared by the whole process.
        setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        link::testing::UseBackend(nullptr);
        Restart();
    }
    // The device takes a frame when its transfer is done and handles it right after:
    // wait (bounded) until it has handled `count` frames.
    std::vector<Bytes> FramesOnceThere(std::size_t count) {
        // The limit uses the steady clock, so a change of the system time can neither cut the wait
        // short nor stretch it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (scanner->frames().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // On a timeout this returns what has arrived so far. The caller's comparison then fails
        // and shows which frames are missing. Frames beyond `count` are returned as well if they
        // are already there, so a surplus frame is not hidden.
        return scanner->frames();
    }
    // Closes and unloads first, then loads and opens, so the session starts anew even if the last
    // one is still open. It returns void because the ASSERT macros leave their function with a
    // plain return.
    void Restart() {
        KXLIB_Close();
        LoadSetupApi(-1);
        ASSERT_EQ(LoadSetupApi(0), 1);
        ASSERT_EQ(KXLIB_Open(), 1);
        scanner = link::testing::BuiltinScanner();
        ASSERT_NE(scanner, nullptr);
        // Drops whatever the opening itself has sent, so that later comparisons see the frames of
        // the command under test alone.
        scanner->ClearFrames();
    }
    void TearDown() override {
        KXLIB_Close();
        LoadSetupApi(-1);
        link::testing::SetWaits(0, 0);
    }
};

// Each row runs one command on a restarted device and compares its return value and the full list
// of frames. Bytes 4 and 5 of the long frames hold the count of the bytes that follow, low byte
// first: reset has 0x07 and seven bytes after it, scan has 0x0F for two command bytes plus the
// 13-byte block.
TEST_F(BuiltinDevice, EveryCommandSendsItsFramesByteForByte) {
    // The values differ from one another where it matters, so a block that is shifted or reordered
    // on its way into the scan frame shows up.
    const uint8_t block[13] = {0, 0xB9, 0x83, 0, 0, 0, 5, 6, 7, 8, 128, 2, 4};
    struct Case {
        const char* name;
        std::function<int()> run;
        std::vector<Bytes> frames;
        // Rows that leave this out expect success.
        int result = KXLIB_OK;
    } cases[] = {
        {"reset",
         [] { return CMD_Reset(); },
         {{0x14, 0x14, 0x1B, 0x14, 0x07, 0x00, 0x3F, 0x24, 0x01, 0, 0, 0, 0}}},
        {"status",
         [] { return CMD_GetStatus(nullptr, 0); },
         {{0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x3F, 0x03}}},
        {"inquiry",
         [] { return CMD_Inquiry(nullptr, 0); },
         {{0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x3F, 0x12}}},
        {"eject 1",
         [] { return CMD_Eject(1); },
         {{0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x07, 0x01}, {0x14, 0x14, 0x1B, 0x19, 0x08}}},
        {"eject 2",
         [] { return CMD_Eject(2); },
         {{0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x07, 0x00}, {0x14, 0x14, 0x1B, 0x19, 0x08}}},
        {"scan",
         [&] { return CMD_Scan(block, nullptr, 0); },
         {{0x14, 0x14, 0x1B, 0x14, 0x0F, 0x00, 0x3F, 0x24, 0, 0xB9, 0x83,
           0,    0,    0,    5,    6,    7,    8,    128,  2, 4}}},
        {"image front",
         [] {
             uint8_t room[16];
             uint32_t n;
             return CMD_GetImage(0, room, sizeof room,
                                 &n);  // no document in the track: 0 announced
         },
         {{0x14, 0x14, 0x1B, 0x14, 0x03, 0x00, 0x3F, 0x28, 0x01}}},
        {"image rear",
         [] {
             uint8_t room[16];
             uint32_t n;
             return CMD_GetImage(1, room, sizeof room, &n);
         },
         {{0x14, 0x14, 0x1B, 0x14, 0x03, 0x00, 0x3F, 0x28, 0x02}}},
        {"micr E13B, spaces, 12 retries",
         [] {
             // Five frames go out in a fixed order. Codeline type 2 gives 0x01 after 0x33 (type 1
             // gives 0x00), the spaces argument follows 0x31, and the retries follow 0x30. Twelve
             // retries are held to 9, hence 0x09.
             char line[64];
             return CMD_ReadMicr(2, line, sizeof line, 1, 12, "XXXXX");
         },
         {{0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x33, 0x01},
          {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x31, 0x01},
          {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x32, 0x00},
          {0x14, 0x14, 0x1B, 0x14, 0x03, 0x00, 0x30, 0x09, 0x00},
          {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x35, 0x52}}},
        {"micr CMC7, no spaces, -3 retries, five X and more",
         [] {
             // Negative retries are held to 0. Only the first five characters of the pattern
             // count: "XXXXXYZ" starts with five X, so the last frame is the same 0x35 one as for
             // "XXXXX".
             char line[64];
             return CMD_ReadMicr(1, line, sizeof line, 0, -3, "XXXXXYZ");
         },
         {{0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x33, 0x00},
          {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x31, 0x00},
          {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x32, 0x00},
          {0x14, 0x14, 0x1B, 0x14, 0x03, 0x00, 0x30, 0x00, 0x00},
          {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x35, 0x52}},
         KX_ERR_DECODE},  // the first sample carries an E13B codeline
        {"micr fast read",
         [] {
             // A pattern other than five X selects the 0x50 frame, which carries exactly five
             // pattern characters: '1' to '5' here, with "678" dropped. Those five come after the
             // counted part, so the count stays 2.
             char line[64];
             return CMD_ReadMicr(2, line, sizeof line, 1, 0, "12345678");
         },
         {{0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x33, 0x01},
          {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x31, 0x01},
          {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x32, 0x00},
          {0x14, 0x14, 0x1B, 0x14, 0x03, 0x00, 0x30, 0x00, 0x00},
          {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x50, 0x52, '1', '2', '3', '4', '5'}}},
        {"raw write",
         [] { return CMD_GenWrite("\x14\x14\x1B\x19\x08", 5); },
         {{0x14, 0x14, 0x1B, 0x19, 0x08}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();  // every command meets a fresh device with a document at the input
        EXPECT_EQ(c.run(), c.result);
        // The command may return before the device has handled its last frame, so the frames are
        // waited for and not read at once.
        EXPECT_EQ(FramesOnceThere(c.frames.size()), c.frames);
    }
}

// The buffer is filled with 0x7E beforehand, so a byte that still holds it was not written. Length
// 100 stops at the 16 bytes of the record, 5 copies just five, and 0 or a negative length copies
// nothing.
TEST_F(BuiltinDevice, StatusCopiesAtMostSixteenBytesAndKeepsTheRecord) {
    struct Case {
        int length;
        int copied;
    } cases[] = {{100, 16}, {16, 16}, {5, 5}, {0, 0}, {-1, 0}};
    for (const Case& c : cases) {
        char buffer[100];
        std::memset(buffer, 0x7E, sizeof buffer);
        ASSERT_EQ(CMD_GetStatus(buffer, c.length), KXLIB_OK);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(buffer[i] == 0x7E, i >= c.copied) << "byte " << i;
    }
    // The last call copied nothing to its caller, yet the stored record is still there to be read.
    EXPECT_EQ(LastStatus().sensor() & kSensorDocument, kSensorDocument);
    EXPECT_EQ(LastStatus().byte(0), 0x03);
}

// Plays the part of the scan engine: start a scan, then fetch chunks side by side until the device
// has left the scanning state and neither side has data waiting. No status command is sent in the
// loop; the replies to CMD_GetImage keep LastStatus() up to date.
TEST_F(BuiltinDevice, ScanAndImageCommandsDeliverAWholeDocumentIntoTheEngineBuffer) {
    Params p;
    p.DPI = 200;
    p.COLOURS = 0;
    p.Cameras[FRONTIMAGE] = 1;
    p.Cameras[REARIMAGE] = 1;
    p.BRIGHTNESS = 100;
    uint8_t block[kScanBlockBytes];
    BuildScanBlock(p, block);
    char status[16];
    ASSERT_EQ(CMD_Scan(block, status, sizeof status), KXLIB_OK);
    EXPECT_EQ(status[1], DS_SCANNING);
    const ScanResolution res = ScanResolutionFor(p.DPI, false, false);
    std::vector<uint8_t> side[2];
    std::size_t used[2] = {0, 0};
    for (auto& s : side) s.resize(RawSideCapacity(res));
    // The number of rounds is bounded so that a device that never finishes fails the idle check
    // below and does not hang the test.
    for (int round = 0; round < 1000; ++round) {
        const StatusRecord r = LastStatus();
        // Leaving the scanning state is not enough to stop, because data already captured may
        // still wait for either side.
        if (r.state() != DS_SCANNING && !(r.flags() & (kFlagFrontData | kFlagRearData))) break;
        for (int s = 0; s < 2; ++s) {
            // The record is read again and not taken from `r`, because fetching the front image
            // may have changed it. Bit 0 stands for the front and bit 1 for the rear, matching the
            // side index.
            if (!(LastStatus().flags() & (1 << s))) continue;
            uint32_t n = 0;
            // Each chunk lands right behind the previous one, and the room passed shrinks by what
            // is already used, so the side buffer cannot be overrun.
            ASSERT_EQ(CMD_GetImage(s, side[s].data() + used[s],
                                   static_cast<uint32_t>(side[s].size() - used[s]), &n),
                      KXLIB_OK);
            used[s] += n;
        }
    }
    EXPECT_EQ(LastStatus().state(), DS_IDLE);
    const uint16_t width = LastStatus().line_width();
    // Must stop the test on zero, as the width is the divisor below.
    ASSERT_GT(width, 0);
    for (int s = 0; s < 2; ++s) {
        EXPECT_GT(used[s], 0u);
        EXPECT_EQ(used[s] % width, 0u) << "whole lines";
    }
}

// The first loop covers both models with and without a rear camera; the second covers a search
// that fails.
TEST(FindKXDevice, RecognisesBothModelsAndTheirCameras) {
    struct Case {
        const char* model;
        const char* no_rear;
        uint8_t plus;
        bool rear;
    } cases[] = {{"base", "0", 0, true},
                 {"plus", "0", 1, true},
                 {"base", "1", 0, false},
                 {"plus", "1", 1, false}};
    setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
    link::testing::UseBackend(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + c.no_rear);
        // Unloads before the environment changes, so that the load below starts with this row's
        // model and camera settings.
        LoadSetupApi(-1);
        setenv("KX72_VIRTUAL_MODEL", c.model, 1);
        setenv("KX72_VIRTUAL_NO_REAR", c.no_rear, 1);
        ASSERT_EQ(LoadSetupApi(0), 1);
        EXPECT_EQ(FindKXDevice(nullptr), KXLIB_OK);
        EXPECT_EQ(PlusFlag(), c.plus);
        EXPECT_TRUE(FrontCameraPresent());
        EXPECT_EQ(RearCameraPresent(), c.rear);
        KXLIB_Close();
    }
    LoadSetupApi(-1);
    unsetenv("KX72_VIRTUAL_MODEL");
    unsetenv("KX72_VIRTUAL_NO_REAR");
    // No device at all: -112; a device that does not answer the inquiry: -109.
    static ScriptedBackend::Log log;
    for (bool present : {false, true}) {
        auto none = std::make_unique<ScriptedBackend>(&log);
        if (!present) none->interfaces.clear();
        link::testing::UseBackend(std::move(none));
        // With an interface present, the scripted device opens but has no reply queued, so reading
        // the inquiry reply fails.
        EXPECT_EQ(FindKXDevice(nullptr), present ? KX_ERR_READ : KX_ERR_USB_OPEN);
        // The rows above did find a front camera; a failed search must not go on reporting one.
        EXPECT_FALSE(FrontCameraPresent());
        KXLIB_Close();
    }
    link::testing::UseBackend(nullptr);
}

// --- replies driven by a scripted device ---

class ScriptedDevice : public ::testing::Test {
  protected:
    // The backend keeps a pointer to this log, so the log has to outlive it. TearDown() takes the
    // backend out before the fixture's members are destroyed.
    ScriptedBackend::Log log;
    ScriptedBackend* device = nullptr;
    void SetUp() override {
        auto b = std::make_unique<ScriptedBackend>(&log);
        // The raw pointer is taken before ownership moves to the link. Tests use it to queue
        // replies while the backend is installed.
        device = b.get();
        link::testing::UseBackend(std::move(b));
        // This fixture does not go through LoadSetupApi, so the product ids are set directly
        // before opening.
        SetProductIds(usb_ids::kScannerBase, usb_ids::kScannerPlus);
        ASSERT_EQ(KXLIB_Open(), 1);
    }
    void TearDown() override {
        KXLIB_Close();
        link::testing::UseBackend(nullptr);
    }
    // Builds a 200-byte reply with the error code at byte 6 and the text from byte 7, which leaves
    // room for 193 characters. The zero fill ends shorter text; text of the full 193 has no zero
    // behind it.
    static Bytes CodelineReply(uint8_t error, const std::string& text) {
        Bytes r(200, 0);
        r[6] = error;
        std::memcpy(&r[7], text.data(), std::min<std::size_t>(text.size(), 193));
        return r;
    }
};

// States 2 to 5 give 0, the others tried give 1. The status record takes the new state in both
// cases.
TEST_F(ScriptedDevice, ResetSucceedsUnlessTheStateIsTwoToFive) {
    for (uint8_t state = 0; state < 10; ++state) {
        device->replies.push_back(StatusReply(state));
        EXPECT_EQ(CMD_Reset(), state >= 2 && state <= 5 ? 0 : 1) << int(state);
        EXPECT_EQ(LastStatus().state(), state);
    }
}

// The announced length is compared with the room before anything is read: 4096 bytes fit into
// 4096, 4097 do not. 0xFFFFFFF0 would be -16 as a signed 32-bit number, so it passes only a signed
// comparison and must be refused.
TEST_F(ScriptedDevice, ImageLengthsAreGuardedByTheRoomGiven) {
    struct Case {
        int side;
        uint8_t state;
        uint32_t announced;
        uint32_t room;
        int result;
        bool reads;
    } cases[] = {
        {0, 2, 1000, 4096, KXLIB_OK, true},
        {1, 2, 1000, 4096, KXLIB_OK, true},
        {0, 4, 1000, 4096, KXLIB_OK, true},  // state 4: traced, data still read
        {0, 5, 4096, 4096, KXLIB_OK, true},
        {0, 2, 0, 4096, KXLIB_OK, false},  // nothing announced: no transfer
        {0, 2, 4097, 4096, KX_ERR_MEMORY, false},
        {1, 2, 0xFFFFFFF0u, 4096, KX_ERR_MEMORY, false},
        {0, 2, 0x7FFFFF00u, 0, KX_ERR_MEMORY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        // The huge lengths are only announced. No image is built for them, since no transfer
        // should follow.
        device->SetImage(Bytes(c.announced < 100000 ? c.announced : 0, 0x42));
        device->replies.push_back(
            StatusReply(c.state, c.side == 0 ? c.announced : 0, c.side == 1 ? c.announced : 0));
        const std::size_t reads = log.reads[2 + c.side].size();
        // Sixteen bytes beyond the stated room act as a guard area, and they also keep the buffer
        // non-empty when the room is 0.
        std::vector<uint8_t> room(c.room + 16, 0xEE);
        uint32_t length = 12345;
        EXPECT_EQ(CMD_GetImage(c.side, room.data(), c.room, &length), c.result);
        // The announced length is reported even when the call fails, so a caller can learn how
        // much room was wanted. The start value 12345 shows that 0 is written too.
        EXPECT_EQ(length, c.announced);
        EXPECT_EQ(log.reads[2 + c.side].size() > reads, c.reads);
        for (uint32_t i = 0; i < c.room + 16; ++i) {
            const uint8_t expected = c.result == KXLIB_OK && i < c.announced ? 0x42 : 0xEE;
            ASSERT_EQ(room[i], expected) << "byte " << i;
        }
    }
}

// One reply is queued for two status calls: the first fills the record, the second finds nothing
// to read. Failures while writing are tried next, and the record must still be that of the first
// call.
TEST_F(ScriptedDevice, AFailedCommandLeavesTheStatusRecord) {
    device->replies.push_back(StatusReply(6, 0, 0, kFlagFeeder));
    ASSERT_EQ(CMD_GetStatus(nullptr, 0), KXLIB_OK);
    EXPECT_EQ(CMD_GetStatus(nullptr, 0), KX_ERR_READ);  // no reply
    EXPECT_EQ(LastStatus().state(), 6);
    EXPECT_EQ(LastStatus().flags(), kFlagFeeder);
    device->write_result = link::TransferResult::kFailed;
    EXPECT_EQ(CMD_Scan(Bytes(13).data(), nullptr, 0), KX_ERR_WRITE);
    EXPECT_EQ(CMD_Eject(0), KX_ERR_WRITE);
    EXPECT_EQ(LastStatus().state(), 6);
}

// One byte of the buffer is kept for the closing zero: size 128 holds 127 characters, so 130 are
// cut and 127 just fit, while size 1 holds the empty string alone. On an error code the text is
// dropped and the buffer holds an empty string.
TEST_F(ScriptedDevice, CodelinesAreCutToTheBufferAndErrorsGiveMinusSeven) {
    struct Case {
        uint8_t error;
        std::string text;
        int size;
        int result;
        std::string expected;
    } cases[] = {
        {0, std::string(130, '7'), 128, KXLIB_OK, std::string(127, '7')},
        {0, std::string(127, '7'), 128, KXLIB_OK, std::string(127, '7')},
        {0, std::string(193, 'A'), 256, KXLIB_OK,
         std::string(193, 'A')},  // no zero byte: up to the reply's end
        {0, "<0012<", 1, KXLIB_OK, ""},
        {0x21, "ignored", 64, KX_ERR_DECODE, ""},
    };
    for (const Case& c : cases) {
        device->replies.push_back(CodelineReply(c.error, c.text));
        std::vector<char> buffer(static_cast<std::size_t>(c.size) + 8, '#');
        EXPECT_EQ(CMD_ReadMicr(2, buffer.data(), c.size, 1, 0, "XXXXX"), c.result);
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.size)], '#') << "nothing beyond the buffer";
    }
}

// The wait is 15000 ms for each attempt, the first one included: 15000 * (1 + retries). One retry
// gives 30000, and 12 is held to 9, giving 150000. A null pattern is accepted here.
TEST_F(ScriptedDevice, CodelineWaitGrowsWithTheClampedRetries) {
    struct Case {
        int retries;
        int wait_ms;
    } cases[] = {{0, 15000}, {1, 30000}, {9, 150000}, {12, 150000}, {-3, 15000}};
    for (const Case& c : cases) {
        device->replies.push_back(CodelineReply(0, "1"));
        char line[8];
        ASSERT_EQ(CMD_ReadMicr(1, line, sizeof line, 0, c.retries, nullptr), KXLIB_OK);
        EXPECT_EQ(link::testing::LastReplyWaitMs(), c.wait_ms);
    }
}

TEST_F(ScriptedDevice, ShortFastPatternsArePaddedNotOverread) {
    device->replies.push_back(CodelineReply(0, "1"));
    char line[8];
    ASSERT_EQ(CMD_ReadMicr(1, line, sizeof line, 0, 0, "AB"), KXLIB_OK);
    // The pattern frame is the last one written. "AB" is followed by three zeros to make up the
    // five pattern bytes.
    EXPECT_EQ(log.writes.back(),
              (Bytes{0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x50, 0x52, 'A', 'B', 0, 0, 0}));
}

// --- the scan parameter block ---

TEST(ScanBlock, ResolutionTable) {
    // In the 200 and 300 rows, colour doubles the vertical value. At 400, `real` also matters:
    // grey goes from 200 x 200 to 300 x 400, colour from 200 x 400 to 300 x 800. 500 breaks the
    // doubling, with 600 for real grey but 1000 for real colour. The unlisted 250 behaves like
    // 300.
    struct Case {
        int dpi;
        bool colour, real;
        int h, v;
    } cases[] = {
        {100, false, false, 200, 200}, {200, false, true, 200, 200}, {200, true, false, 200, 400},
        {300, false, false, 300, 300}, {300, true, true, 300, 600},  {400, false, false, 200, 200},
        {400, false, true, 300, 400},  {400, true, false, 200, 400}, {400, true, true, 300, 800},
        {500, false, true, 300, 600},  {500, true, false, 300, 600}, {500, true, true, 300, 1000},
        {600, false, false, 300, 600}, {600, true, true, 300, 1200}, {250, false, false, 300, 300},
        {250, true, true, 300, 600},
    };
    for (const Case& c : cases) {
        const ScanResolution r = ScanResolutionFor(c.dpi, c.colour, c.real);
        EXPECT_EQ(r.horizontal, c.h) << c.dpi << c.colour << c.real;
        EXPECT_EQ(r.vertical, c.v) << c.dpi << c.colour << c.real;
    }
    // The codes do not rise with the resolution: 600 has 4 and 500 has 5. Unlisted values give 0,
    // the same code as 100.
    const std::pair<int, int> codes[] = {{100, 0},  {200, 1}, {300, 2}, {400, 3},
                                         {600, 4},  {500, 5}, {800, 6}, {1000, 7},
                                         {1200, 8}, {250, 0}, {0, 0}};
    for (auto [dpi, code] : codes) EXPECT_EQ(ResolutionCode(dpi), code) << dpi;
}

// The last two bytes are the resolution codes of the values ScanResolutionFor picks, not of DPI
// itself: colour at 300 scans 300 x 600, hence 2 and 4. Byte 10 scales brightness so that 100
// becomes 128 and 50 becomes 64. In these rows the low two bits of byte 2 follow the cameras: 0
// for none, 1 for the front, 3 for both. The window row also shows a value too large for its byte:
// 295 is stored as 39.
TEST(ScanBlock, BytesFromTheSettings) {
    struct Case {
        const char* name;
        std::function<void(Params&)> set;
        Bytes block;
    } cases[] = {
        {"grey white light, front only",
         [](Params& p) { p.Cameras[FRONTIMAGE] = 1; },
         {0, 0, 0xC1, 0xF0, 0, 0, 0, 0, 0, 0, 128, 1, 1}},
        {"colour, both sides, fast eject, speed 1",
         [](Params& p) {
             p.COLOURS = 7, p.Cameras[FRONTIMAGE] = p.Cameras[REARIMAGE] = 1, p.FASTEJECT = 1,
             p.SPEED = 1;
             p.DPI = 300;
         },
         {0, 0xB9, 0xA3, 0, 0, 0, 0, 0, 0, 0, 128, 2, 4}},
        {"COLOURS 5, window",
         [](Params& p) { p.COLOURS = 5, p.XSTART = 10, p.YSTART = 25, p.XLEN = 200, p.YLEN = 500; },
         {0, 5, 0xC0, 0x70, 0, 0, 5, 14, 118, static_cast<uint8_t>(295), 128, 1, 1}},
        {"green light, brightness 50, 600 dpi real",
         [](Params& p) { p.COLOURS = 2, p.BRIGHTNESS = 50, p.DPI = 600, p.REALVERTICALDPI = 1; },
         {0, 2, 0xC0, 0, 0, 0, 0, 0, 0, 0, 64, 2, 4}},
    };
    for (const Case& c : cases) {
        // Common settings come first and the row's own changes after them, so a row can override
        // the resolution or brightness.
        Params p;
        p.DPI = 200;
        p.SPEED = 0;
        p.BRIGHTNESS = 100;
        c.set(p);
        uint8_t block[kScanBlockBytes];
        BuildScanBlock(p, block);
        EXPECT_EQ(Bytes(block, block + kScanBlockBytes), c.block) << c.name;
    }
}

TEST(ScanBlock, ImageTypesAndRawRoom) {
    // Values without a type of their own, negative ones included, end up as type 4, like 7.
    const std::pair<int, int> types[] = {{0, 0}, {1, 0}, {5, 0}, {2, 1},
                                         {3, 2}, {4, 4}, {7, 4}, {-1, 4}};
    for (auto [colours, type] : types) EXPECT_EQ(ImageTypeFor(colours), type) << colours;
    // The room grows with the resolution: 2586 / 300 and 1724 / 200 are both 8.62, and the line
    // counts are about 14.17 times the vertical value, rounded down. No colour setting is passed
    // in, so the factor 3 applies to grey scans too.
    EXPECT_EQ(RawSideCapacity({300, 600}), std::size_t{2586} * 8503 * 3);
    EXPECT_EQ(RawSideCapacity({200, 200}), std::size_t{1724} * 2834 * 3);
}

}  // namespace
}  // namespace kx72
